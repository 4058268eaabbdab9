#!/usr/bin/env bash
# Builds everything with ThreadSanitizer into build-tsan/ (or
# $VARNOX_TSAN_BUILD_DIR) and runs the whole test suite on that build, the
# end-to-end tests with eight worker threads, more than the machines it
# runs on have cores, so that the threads' work overlaps in every way it
# can. A data race or a lock-order problem reported by the sanitized
# varnox fails the test that ran it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VARNOX_TSAN_BUILD_DIR:-$root/build-tsan}
"$root/scripts/install-deps.sh" sanitize

CXX=clang++ VARNOX_BUILD_DIR=$build "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVARNOX_SANITIZE_THREAD=ON -DVARNOX_BUILD_TESTS=ON

# Exit status 66 is none of varnox's own, so a report can't pass for an
# expected status; options already in the environment come last and win.
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
export VARNOX_TEST_THREADS=8
cd "$build"
ctest --output-on-failure -j "$(nproc)"
