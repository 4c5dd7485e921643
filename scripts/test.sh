#!/usr/bin/env bash
# Installs what the tests need, then builds and runs every test: first under AddressSanitizer and
# UndefinedBehaviorSanitizer, then under ThreadSanitizer (the tests labelled "tsan"), and last the
# Release build with the hosted plug-in binaries, whose ctest summary ends the output.
# The sanitizer build has JUCE's assertions and leak detector on; a report fails the test.
# --quick: only the sanitizer build and its unit tests, for the daily loop.
set -euo pipefail

quick=0
if [[ "${1:-}" == "--quick" ]]; then
    quick=1
fi

root=$(cd "$(dirname "$0")/.." && pwd)
# Cache hits across clones in other folders.
export CCACHE_BASEDIR="$root"
# Debug-info builds would otherwise hash the working folder and miss across clones.
export CCACHE_NOHASHDIR=1
jobs=$(nproc)

"$root/scripts/deps.sh" --test

run_ctest() {
    local build=$1
    shift
    (cd "$build" && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j "$jobs" "$@")
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S "$root" -B "$root/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSORV_SANITIZE=address,undefined -DSORV_JUCE_ASSERTIONS=ON -DSORV_BUILD_PLUGIN_FORMATS=OFF \
    -DSORV_BUILD_BENCHMARKS=OFF
cmake --build "$root/build/asan" --parallel "$jobs" --target SorvTests
run_ctest "$root/build/asan" -LE "hosting|tsan"

if ((quick)); then
    exit 0
fi

echo "== ThreadSanitizer"
cmake -S "$root" -B "$root/build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSORV_SANITIZE=thread -DSORV_BUILD_PLUGIN_FORMATS=OFF -DSORV_BUILD_BENCHMARKS=OFF
cmake --build "$root/build/tsan" --parallel "$jobs" --target SorvTests
run_ctest "$root/build/tsan" -L tsan

echo "== Release"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DSORV_BUILD_PLUGIN_FORMATS=ON -DSORV_BUILD_TESTS=ON -DSORV_BUILD_BENCHMARKS=ON
cmake --build "$root/build/release" --parallel "$jobs"
# Every control painted once, at three scales, into PNG files to look at.
xvfb-run -a -s "-screen 0 1280x1024x24" "$root/build/release/tools/SorvGallery" "$root/build/release/gallery"
xvfb-run -a -s "-screen 0 2048x1600x24" "$root/build/release/tools/SorvEditorScreenshots" "$root/build/release/screenshots"
run_ctest "$root/build/release" -LE "tsan"
