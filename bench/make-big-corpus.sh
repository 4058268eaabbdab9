#!/usr/bin/env bash
# Builds the big-item corpus: one file of SIZE_MB MiB (default 1024) of
# real content, the regular files of this machine's libraries, programs
# and documentation concatenated in sorted order and cut to the size. The
# content is deterministic for a given machine.
#   bench/make-big-corpus.sh DEST [SIZE_MB]
set -eu
dest=$1
size_mb=${2:-1024}
rm -rf "$dest"
mkdir -p "$dest/big"
bytes=$((size_mb * 1024 * 1024))
for src in /usr/lib/x86_64-linux-gnu /usr/bin /usr/share/doc /usr/include /usr/share/locale; do
  [ -d "$src" ] && find "$src" -type f -printf '%p\n' 2>/dev/null
done | LC_ALL=C sort | xargs -d '\n' cat 2>/dev/null | head -c "$bytes" >"$dest/big/content.bin" || true
have=$(stat -c %s "$dest/big/content.bin")
if [ "$have" -lt "$bytes" ]; then
  echo "make-big-corpus: this machine's files give only $have bytes, not $bytes" >&2
  exit 1
fi
echo "corpus: 1 file, $((have / 1048576)) MiB in $dest"
