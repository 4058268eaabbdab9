#!/usr/bin/env bash
# Installs the Debian packages a task needs, skipping those already there.
#   scripts/install-deps.sh [build|test|sanitize|fuzz|bench|windows|wine|package]   (default: test)
# Every install step of the project lives here, so that a fresh machine
# needs nothing but this script.
set -euo pipefail

group=${1:-test}
packages=(cmake make g++ zlib1g-dev libdeflate-dev libisal-dev libunistring-dev)
case "$group" in
  build) ;;
  # exFAT through FUSE (exfat-fuse, fuse3) in an image made by exfatprogs:
  # a file system that takes names of either letter case for one.
  test) packages+=(libgtest-dev exfat-fuse exfatprogs fuse3) ;;
  sanitize) packages+=(libgtest-dev clang libclang-rt-14-dev exfat-fuse exfatprogs fuse3) ;;
  fuzz) packages+=(clang libclang-rt-14-dev) ;;
  bench) packages+=(zip unzip libarchive-tools p7zip-full tar time diffutils gzip pigz isal) ;;
  # varnox.exe: the mingw-w64 cross compilers and zlib, linked in
  # statically; dpkg-dev unpacks the source packages of libdeflate and
  # ISA-L for it, and nasm assembles ISA-L.
  windows) packages+=(g++-mingw-w64-x86-64 gcc-mingw-w64-x86-64 libz-mingw-w64-dev dpkg-dev nasm) ;;
  # The end-to-end tests (built natively, with GoogleTest) run against
  # varnox.exe under Wine.
  wine) packages+=(libgtest-dev wine64 locales) ;;
  # The .deb (dpkg-shlibdeps finds its dependencies, dpkg-buildflags the
  # hardening flags, dpkg-parsechangelog its date), a look at the man page,
  # lintian to check the .deb, and python3 to read the Windows zip and the
  # version resource of the varnox.exe in it.
  package) packages+=(dpkg-dev file man-db groff-base lintian python3) ;;
  *) echo "install-deps: unknown group '$group'" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
