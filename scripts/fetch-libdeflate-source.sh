#!/usr/bin/env bash
# Fetches Debian's source package of libdeflate into DEST (a build folder),
# for the Windows build, which links it in: Debian has no mingw-w64 package
# of it. The source comes from the same suites as this machine's own
# packages, through a private apt configuration kept in DEST, so that
# nothing in /etc/apt changes. Nothing of it is committed.
#   scripts/fetch-libdeflate-source.sh DEST
# Prints the unpacked source folder (DEST/libdeflate-VERSION).
set -euo pipefail
dest=$(mkdir -p "$1" && cd "$1" && pwd)

found=$(find "$dest" -maxdepth 2 -name libdeflate.h -path '*/libdeflate-*/*' -print -quit)
if [ -n "$found" ]; then
  dirname "$found"
  exit 0
fi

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
(cd "$dest" && apt-get "${apt_options[@]}" source -qq libdeflate >&2)
found=$(find "$dest" -maxdepth 2 -name libdeflate.h -path '*/libdeflate-*/*' -print -quit)
if [ -z "$found" ]; then
  echo "fetch-libdeflate-source: no libdeflate source unpacked in $dest" >&2
  exit 1
fi
dirname "$found"
