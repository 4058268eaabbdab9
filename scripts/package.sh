#!/usr/bin/env bash
# Builds the packages from a clean clone into build-packages/ (or OUT):
#   varnox_<version>_amd64.deb   Linux: /usr/bin/varnox, its man page, and in
#                                /usr/share/doc/varnox the user README, copyright
#                                and changelog.gz
#   varnox-<version>-win64.zip   Windows: varnox.exe (standing alone), README.txt,
#                                LICENSE.txt and the licences of libdeflate and
#                                ISA-L, which it holds
#   scripts/package.sh [--linux | --windows] [OUT]   (default: both)
# --linux installs only what the .deb needs: no cross compiler, no Debian
# source package. The man page must render without a warning; lintian
# --pedantic checks the .deb, and any error or warning fails the run;
# scripts/check-windows-package.py checks the zip and varnox.exe's version
# resource.
#
# The .deb is the same file, byte for byte, from every build of one commit
# (scripts/check-reproducible-deb.sh shows it): times are the date of the
# changelog's top entry (SOURCE_DATE_EPOCH), entries are sorted and owned
# by root, modes don't depend on the umask, and no build path reaches the
# program. $VARNOX_PACKAGE_BUILD_DIR moves the build folders (default
# build-packages/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
linux=1 windows=1
case "${1:-}" in
  --linux) windows=0; shift ;;
  --windows) linux=0; shift ;;
  -*) echo "usage: scripts/package.sh [--linux | --windows] [OUT]" >&2; exit 2 ;;
esac
work=${VARNOX_PACKAGE_BUILD_DIR:-$root/build-packages}
mkdir -p "$work"
work=$(cd "$work" && pwd)
out=$(mkdir -p "${1:-$work}" && cd "${1:-$work}" && pwd)
"$root/scripts/install-deps.sh" build
if [ "$windows" = 1 ]; then "$root/scripts/install-deps.sh" windows; fi
"$root/scripts/install-deps.sh" package

# Files and folders made from here on get the modes Debian wants.
umask 022
# Every time stamp of the packages: the date of the changelog's top entry.
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$root/packaging/changelog" -S Timestamp)
export SOURCE_DATE_EPOCH

warnings=$(MANWIDTH=80 man --warnings -l "$root/doc/varnox.1" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  echo "package: doc/varnox.1 does not render cleanly:" >&2
  echo "$warnings" >&2
  exit 1
fi

# The changelog the packages ship must open with the project's version.
version=$(sed -n 's/^project(varnox VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
if [ -z "$version" ]; then
  echo "package: no 'project(varnox VERSION x.y.z ...)' line in CMakeLists.txt" >&2
  exit 1
fi
changelog_version=$(dpkg-parsechangelog -l "$root/packaging/changelog" -S Version)
if [ "$version" != "$changelog_version" ]; then
  echo "package: packaging/changelog opens with $changelog_version, CMakeLists.txt's project() says $version" >&2
  exit 1
fi

# A program that ships has no test hooks: it reads no VARNOX_TEST_*
# variable and exports no test symbol.
check_no_test_hooks() {
  if grep -a -q -e VARNOX_TEST_ -e varnox_test_ "$1"; then
    echo "package: $1 holds a test hook" >&2
    exit 1
  fi
}

if [ "$linux" = 1 ]; then
  # The .deb's program is built with Debian's hardening flags (fortified
  # libc calls, stack protector, read-only relocations bound at start).
  # Debian's flags map the source folder to '.' in the debugging data; the
  # build folder is mapped too, so that the build ID, which sums up that
  # data, is the same wherever the build runs.
  buildflags() { (cd "$root" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"); }
  VARNOX_BUILD_DIR=$work/linux "$root/scripts/build.sh" -DVARNOX_BUILD_TESTS=OFF -DVARNOX_BUILD_TOOLS=OFF \
    -DVARNOX_TEST_HOOKS=OFF \
    -DCMAKE_CXX_FLAGS="$(buildflags CPPFLAGS) $(buildflags CXXFLAGS) -ffile-prefix-map=$work/linux=." \
    -DCMAKE_EXE_LINKER_FLAGS="$(buildflags LDFLAGS)"
  check_no_test_hooks "$work/linux/varnox"
  built_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$work/linux/CMakeCache.txt")
  if [ "$built_version" != "$version" ]; then
    echo "package: $work/linux was configured as $built_version, not $version" >&2
    exit 1
  fi
  deb=$out/varnox_${version}_$(dpkg --print-architecture).deb
  cpack_out=$work/deb-cpack
  rm -rf "$cpack_out"
  (cd "$work/linux" && cpack -G DEB -B "$cpack_out" >/dev/null)
  # CPack writes the control data (Depends from dpkg-shlibdeps, md5sums);
  # dpkg-deb packs it again, so that the .deb doesn't hang on how CPack
  # orders, dates and owns entries: dpkg-deb sorts them and owns them to
  # root:root. It only clamps times to SOURCE_DATE_EPOCH, which leaves an
  # earlier one (the folders it unpacks to) as it is: every entry gets that
  # time here.
  tree=$work/deb-tree
  rm -rf "$tree"
  dpkg-deb --raw-extract "$cpack_out/$(basename "$deb")" "$tree"
  chmod -R u=rwX,go=rX "$tree"
  find "$tree" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +
  dpkg-deb --root-owner-group -Zxz --build "$tree" "$deb" >/dev/null
  rm -rf "$cpack_out" "$tree"
fi

if [ "$windows" = 1 ]; then
  VARNOX_WINDOWS_BUILD_DIR=$work/windows "$root/scripts/build-windows.sh" -DVARNOX_TEST_HOOKS=OFF
  check_no_test_hooks "$work/windows/varnox.exe"
  zip=$out/varnox-${version}-win64.zip
  (cd "$work/windows" && cpack -G ZIP -B "$out" >/dev/null)
  rm -rf "$out/_CPack_Packages"
  # README.txt with CRLF line ends, the licences, and a version resource
  # that names this version.
  python3 "$root/scripts/check-windows-package.py" "$zip" "$version"
  echo "$(basename "$zip"): README.txt with CRLF line ends, varnox.exe's version resource says $version"
fi

if [ "$linux" = 0 ]; then
  ls -l "$zip"
  exit 0
fi
ls -l "$deb" ${zip:+"$zip"}
sha256sum "$deb"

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
