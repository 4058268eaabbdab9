#!/usr/bin/env bash
# Builds both packages from a clean clone into build-packages/ (or $1):
#   varnox_<version>_amd64.deb   Linux: /usr/bin/varnox, its man page, README
#   varnox-<version>-win64.zip   Windows: varnox.exe (standing alone), README, LICENSE.txt and
#                                the licences of libdeflate and ISA-L, which it holds
# checks that the man page renders without a warning, and has lintian check
# the .deb: any error or warning fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build-packages
out=$(mkdir -p "${1:-$work}" && cd "${1:-$work}" && pwd)
"$root/scripts/install-deps.sh" build
"$root/scripts/install-deps.sh" windows
"$root/scripts/install-deps.sh" package

warnings=$(MANWIDTH=80 man --warnings -l "$root/doc/varnox.1" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  echo "package: doc/varnox.1 does not render cleanly:" >&2
  echo "$warnings" >&2
  exit 1
fi

# The .deb's program is built with Debian's hardening flags (fortified libc
# calls, stack protector, read-only relocations bound at start).
buildflags() { (cd "$root" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"); }
VARNOX_BUILD_DIR=$work/linux "$root/scripts/build.sh" -DVARNOX_BUILD_TESTS=OFF -DVARNOX_BUILD_TOOLS=OFF \
  -DCMAKE_CXX_FLAGS="$(buildflags CPPFLAGS) $(buildflags CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(buildflags LDFLAGS)"
VARNOX_WINDOWS_BUILD_DIR=$work/windows "$root/scripts/build-windows.sh"
# The changelog the .deb ships must open with the project's version.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$work/linux/CMakeCache.txt")
changelog_version=$(dpkg-parsechangelog -l "$root/packaging/changelog" -S Version)
if [ "$version" != "$changelog_version" ]; then
  echo "package: packaging/changelog opens with $changelog_version, CMakeLists.txt's project() says $version" >&2
  exit 1
fi
(cd "$work/linux" && cpack -G DEB -B "$out" >/dev/null)
(cd "$work/windows" && cpack -G ZIP -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
deb=$out/varnox_${version}_$(dpkg --print-architecture).deb
ls -l "$deb" "$out/varnox-${version}-win64.zip"

if ! command -v lintian >/dev/null; then
  echo "package: lintian is not installed, $deb not checked (scripts/install-deps.sh package installs it)" >&2
  exit 0
fi
# Warnings that can't be avoided, one tag a line with the reason. None at the
# moment; a tag listed here is still printed, it just doesn't fail the run.
allowed_warnings=(
)
echo "lintian --pedantic $(basename "$deb"):"
report=$(lintian --info --display-info --pedantic --fail-on none "$deb")
if [ -n "$report" ]; then echo "$report"; fi
failing=$(awk '/^[EW]: / {print $3}' <<<"$report" | sort -u |
  grep -vxF -f <(printf '%s\n' "${allowed_warnings[@]}" | grep .) | tr '\n' ' ' || true)
if [ -n "$failing" ]; then
  echo "package: lintian finds errors or warnings in $deb: $failing" >&2
  exit 1
fi
echo "lintian: no errors, no warnings"
