#!/usr/bin/env bash
# Cross-builds the Windows program, build-windows/varnox.exe (or
# $VARNOX_WINDOWS_BUILD_DIR), with mingw-w64, statically linked so that the
# .exe needs no DLL beside it; warnings as errors. Its decoders, libdeflate
# for small items and ISA-L for streamed ones, are built from Debian's
# source packages fetched into the build folder. The tests and tools need
# GoogleTest and run on the build machine, so they stay out of this build.
#   scripts/build-windows.sh [extra cmake options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VARNOX_WINDOWS_BUILD_DIR:-$root/build-windows}
jobs=$(nproc)
"$root/scripts/install-deps.sh" windows
sources=$("$root/scripts/fetch-debian-source.sh" "$build/debian-sources" libdeflate libisal)
libdeflate_source=$(sed -n 1p <<<"$sources")
isal_source=$(sed -n 2p <<<"$sources")

# ISA-L, with its own makefile, which knows mingw-w64 (its assembly goes
# through nasm as win64 objects). Its headers are staged as Debian installs
# them, isa-l.h beside isa-l/, which is how the program includes them;
# copied with their times, so that an unchanged header rebuilds nothing.
# have_threads=n skips a probe for its own programs' pthreads, which only
# prints errors under a mingw-w64 compiler.
make -C "$isal_source" -f Makefile.unx -j "$jobs" arch=mingw AS=nasm have_threads=n lib isa-l.h >/dev/null
isal_include=$build/isal/include
mkdir -p "$isal_include/isa-l"
cp -p "$isal_source/isa-l.h" "$isal_include/"
cp -p "$isal_source"/include/*.h "$isal_include/isa-l/"

# libdeflate is built by CMake from its source folder. A later
# -DVARNOX_DECODER=zlib among the options builds with zlib alone instead.
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVARNOX_WERROR=ON -DVARNOX_DECODER=libdeflate \
  -DVARNOX_LIBDEFLATE_SOURCE_DIR="$libdeflate_source" \
  -DISAL_INCLUDE_DIR="$isal_include" -DISAL_LIBRARY="$isal_source/bin/isa-l.a" \
  -DVARNOX_ISAL_LICENSE="$isal_source/LICENSE" \
  -DVARNOX_BUILD_TESTS=OFF -DVARNOX_BUILD_TOOLS=OFF "$@" >/dev/null
cmake --build "$build" -j "$jobs"
