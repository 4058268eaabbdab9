#!/usr/bin/env bash
# Fetches Debian source packages into DEST (a build folder), for the
# Windows build, which links them in: Debian has no mingw-w64 package of
# libdeflate or ISA-L. The sources come from the same suites as this
# machine's own packages, through a private apt configuration kept in DEST,
# so that nothing in /etc/apt changes. Nothing of it is committed.
#   scripts/fetch-debian-source.sh DEST PACKAGE...
# Prints each package's unpacked source folder (DEST/PACKAGE-VERSION), one
# a line, in the order given.
set -euo pipefail
dest=$(mkdir -p "$1" && cd "$1" && pwd)
shift

# A package counts as fetched once apt-get source returned for it: an
# unpack that was cut short leaves no stamp and is done again.
unpacked() {
  [ -f "$dest/.fetched-$1" ] || return 1
  find "$dest" -mindepth 1 -maxdepth 1 -type d -name "$1-[0-9]*" -print -quit | grep .
}

missing=()
for package in "$@"; do
  unpacked "$package" >/dev/null || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
  apt_dir=$dest/apt
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  # deb-src twins of the machine's Debian entries, in either format apt
  # reads; other repositories (which may publish no sources) are left out.
  : >"$apt_dir/sources.list"
  for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$list" ] || continue
    grep -E '^[[:space:]]*deb[[:space:]].*debian' "$list" | sed 's/^[[:space:]]*deb[[:space:]]/deb-src /' \
      >>"$apt_dir/sources.list" || true
  done
  for sources in /etc/apt/sources.list.d/*.sources; do
    [ -f "$sources" ] && grep -q '^URIs:.*debian' "$sources" || continue
    sed 's/^Types:.*\bdeb\b.*$/Types: deb-src/' "$sources" >"$apt_dir/sources.list.d/$(basename "$sources")"
  done

  apt_options=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
    -o "Debug::NoLocking=1"
    -o "APT::Sandbox::User=$(id -un)"
  )
  apt-get "${apt_options[@]}" update -qq >&2
  for package in "${missing[@]}"; do
    # What an earlier, cut-short unpack left goes first.
    find "$dest" -mindepth 1 -maxdepth 1 -type d -name "$package-[0-9]*" -exec rm -rf {} +
    (cd "$dest" && apt-get "${apt_options[@]}" source -qq "$package" >&2)
    touch "$dest/.fetched-$package"
  done
fi

for package in "$@"; do
  if ! unpacked "$package"; then
    echo "fetch-debian-source: no $package source unpacked in $dest" >&2
    exit 1
  fi
done
