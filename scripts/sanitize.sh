#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into
# ./build-asan and runs the whole test suite there (slow: not part of CI).
#
#   scripts/sanitize.sh [ctest arguments...]     e.g. -R tst_rhiframegpu
#
# Undefined behaviour stops a test; leaks are checked at every test's exit
# against scripts/lsan.supp. The GPU tests get the graphics drivers preloaded:
# otherwise the Vulkan loader and GLX unload a driver before the leak check,
# and what the driver keeps for the process's lifetime shows up as leaks from
# "<unknown module>". Options already in the environment are kept.
# JOBS sets the build's parallel jobs (3), CTEST_JOBS the tests' (2).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-asan"
"$root/scripts/deps.sh"
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVOLIX_SANITIZE=address,undefined
fi
cmake --build "$build" -j "${JOBS:-3}"

# The sanitizer runtime must come first among preloaded libraries.
runtime="$(${CXX:-c++} -print-file-name=libasan.so)"
preload="$runtime"
for driver in /usr/lib/x86_64-linux-gnu/dri/swrast_dri.so /usr/lib/x86_64-linux-gnu/libvulkan_lvp.so; do
    [ -f "$driver" ] && preload="$preload:$driver"
done
export TAVOLIX_GPU_TEST_PRELOAD="$preload"

# Frame-pointer stacks: unwinding every allocation in full makes the software
# rasteriser's shader compiler so slow that the GPU tests time out. For the
# full origin of one report, run that test alone with
# LSAN_OPTIONS=fast_unwind_on_malloc=0 (fine for tests that draw nothing).
# Allocations that fail must come back empty, as they do without the
# sanitizer: tests check that a picture too large to allocate is refused.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:strict_init_order=1:allocator_may_return_null=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-malloc_context_size=40:report_objects=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

cd "$build"
exec ctest --output-on-failure --timeout 1800 -j "${CTEST_JOBS:-2}" "$@"
