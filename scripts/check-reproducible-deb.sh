#!/usr/bin/env bash
# Shows that the .deb is reproducible: builds it twice from scratch, with
# scripts/package.sh --linux, and fails unless both files have the same
# SHA-256. The second build differs in every way that must not matter: it
# compiles a copy of the sources (the files git knows, changed or not) in
# another folder, into other build folders, later, with umask 077.
#   scripts/check-reproducible-deb.sh   (works in build-reproducible/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build-reproducible
rm -rf "$work"
mkdir -p "$work/first" "$work/second/source"

VARNOX_PACKAGE_BUILD_DIR=$work/first/build "$root/scripts/package.sh" --linux "$work/first" >"$work/first.log" 2>&1 ||
  { cat "$work/first.log" >&2; exit 1; }
(
  umask 077
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
    tar --null -T - -cf -) | tar --no-same-permissions -xf - -C "$work/second/source"
  VARNOX_PACKAGE_BUILD_DIR=$work/second/build-elsewhere \
    "$work/second/source/scripts/package.sh" --linux "$work/second"
) >"$work/second.log" 2>&1 || { cat "$work/second.log" >&2; exit 1; }

first=$(ls "$work"/first/varnox_*.deb)
second=$(ls "$work"/second/varnox_*.deb)
sha256sum "$first" "$second"
if [ "$(sha256sum <"$first")" != "$(sha256sum <"$second")" ]; then
  echo "check-reproducible-deb: two builds of one source give two different .deb files; what differs:" >&2
  diff <(dpkg-deb --info "$first"; dpkg-deb --contents "$first") \
       <(dpkg-deb --info "$second"; dpkg-deb --contents "$second") >&2 || true
  for deb in "$first" "$second"; do
    mkdir -p "$deb.d" && dpkg-deb --extract "$deb" "$deb.d"
  done
  diff -r "$first.d" "$second.d" >&2 || true
  exit 1
fi
echo "check-reproducible-deb: both builds give the same .deb"
