#!/usr/bin/env bash
# Builds the many-tiny-files corpus: about 40,000 files of 0 to 4 KiB of
# text in about 2,000 folders nested 1 to 4 levels deep, the shape of a
# game's scripts and configuration. The same every time.
#   bench/make-tiny-corpus.sh DEST [FILES]
set -eu
dest=$1
files=${2:-40000}
rm -rf "$dest"
mkdir -p "$dest"
cd "$dest"

# 20 areas of 10 zones of 9 sets, the first set of each zone one deeper:
# 2,020 folders.
folders() {
  for a in $(seq -w 0 19); do
    echo "area$a"
    for z in $(seq 0 9); do
      echo "area$a/zone$z"
      for s in $(seq 0 8); do echo "area$a/zone$z/set$s"; done
      echo "area$a/zone$z/set0/deep"
    done
  done
}
folders >"$dest/.folders"
xargs mkdir -p <"$dest/.folders"

# Files go round the folders in turn; sizes lean towards the small end.
awk -v files="$files" '
  { folder[n++] = $0 }
  END {
    srand(20261212)
    letters = "etaoinshrdlucmfwypvbgkqjxz"
    for (f = 0; f < files; f++) {
      path = folder[f % n] "/file" f ".txt"
      size = int(rand() * rand() * 4097)
      text = ""
      while (length(text) < size) {
        len = 2 + int(rand() * 8)
        for (i = 0; i < len; i++) text = text substr(letters, 1 + int(rand() * rand() * 26), 1)
        text = text (rand() < 0.1 ? "\n" : " ")
      }
      printf "%s", substr(text, 1, size) > path
      close(path)
    }
  }' "$dest/.folders"
rm "$dest/.folders"
echo "tiny corpus: $(find "$dest" -type f | wc -l) files in $(find "$dest" -type d | wc -l) folders," \
  "$(du -s --apparent-size --block-size=1K "$dest" | cut -f1) KiB in $dest"
