#!/usr/bin/env bash
# Installs what the tests need, then builds and runs every test: first under AddressSanitizer and
# UndefinedBehaviorSanitizer, then under ThreadSanitizer (the tests labelled "tsan"), and last the
# Release build with the hosted plug-in binaries. The wall time of every stage ends the output.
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
# Tests run at half the cores (at least two): they are memory-bound, and eight at once on eight cores cost
# about 1.6 times the CPU time of four at once for the same work (page faults and memory bandwidth), while
# the compilers scale.
test_jobs=$((jobs / 2 > 2 ? jobs / 2 : 2))

run_ctest() {
    local build=$1
    shift
    # -noreset: the server otherwise resets whenever its last client leaves, and a test connecting at that
    # moment loses its connection.
    (cd "$build" && xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --output-on-failure -j "$test_jobs" "$@")
}

# Each stage's wall time, and the CPU time (user + system) of what it ran, printed at the end (also when a
# stage fails) so a slow stage shows at once.
times_file=$(mktemp)
# Sets cpu_ms to the user + system time of the finished child processes (the second line of `times`);
# it runs in this shell, as a subshell would count only its own children.
read_children_cpu() {
    times > "$times_file"
    local user system t minutes seconds
    { read -r _ && read -r user system; } < "$times_file"
    cpu_ms=0
    for t in "$user" "$system"; do
        minutes=${t%%m*}
        seconds=${t#*m}
        seconds=${seconds%s}
        cpu_ms=$((cpu_ms + minutes * 60000 + 10#${seconds%.*} * 1000 + 10#${seconds#*.}))
    done
}
stage_names=()
stage_walls=()
stage_cpus=()
stage_start=0
stage_cpu_start=0
stage() {
    stage_names+=("$1")
    shift
    stage_start=$SECONDS
    read_children_cpu
    stage_cpu_start=$cpu_ms
    "$@"
    stage_walls+=($((SECONDS - stage_start)))
    read_children_cpu
    stage_cpus+=($(((cpu_ms - stage_cpu_start) / 1000)))
}
print_stage_times() {
    local status=$?
    ((${#stage_names[@]})) || return "$status"
    echo "== Time per stage (seconds: wall, CPU user + system)"
    local i
    for i in "${!stage_names[@]}"; do
        if ((i < ${#stage_walls[@]})); then
            printf '   %-22s %6s %7s\n' "${stage_names[$i]}" "${stage_walls[$i]}" "${stage_cpus[$i]}"
        else
            read_children_cpu
            printf '   %-22s %6s %7s  (failed)\n' "${stage_names[$i]}" $((SECONDS - stage_start)) \
                $(((cpu_ms - stage_cpu_start) / 1000))
        fi
    done
    read_children_cpu
    printf '   %-22s %6s %7s\n' "total" "$SECONDS" $((cpu_ms / 1000))
    rm -f "$times_file"
    return "$status"
}
trap print_stage_times EXIT

stage "dependencies" "$root/scripts/deps.sh" --test
stage "format" "$root/scripts/check-format.sh"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
stage "asan configure" cmake -S "$root" -B "$root/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSORV_SANITIZE=address,undefined -DSORV_JUCE_ASSERTIONS=ON -DSORV_BUILD_PLUGIN_FORMATS=OFF \
    -DSORV_BUILD_BENCHMARKS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
stage "asan build" cmake --build "$root/build/asan" --parallel "$jobs" --target SorvTests
# The batches above would hide a file that uses a header it does not include: every file compiled on its own.
stage "include check" python3 "$root/scripts/check-includes.py" "$root/build/asan"
stage "asan test" run_ctest "$root/build/asan" -LE "hosting|tsan"

if ((quick)); then
    exit 0
fi

# Only the thread tests and what they run are built here (tests/CMakeLists.txt).
echo "== ThreadSanitizer"
stage "tsan configure" cmake -S "$root" -B "$root/build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSORV_SANITIZE=thread -DSORV_BUILD_PLUGIN_FORMATS=OFF -DSORV_BUILD_BENCHMARKS=OFF
stage "tsan build" cmake --build "$root/build/tsan" --parallel "$jobs" --target SorvTests
stage "tsan test" run_ctest "$root/build/tsan" -L tsan

echo "== Release"
# The unit tests ran under the sanitizers above. Here: the hosting tests, and the tests whose checks only a plain
# build makes (the lock counter replaces the C library's mutex lock, which the sanitizers' runtimes own; the long
# delay soak; the OpenGL editor, whose driver leaks under the leak checker). Only the files that define them are
# built.
release_only_tests="^(SwitchFades|Robustness|RobustnessThreads|ReverbLoaderThreads)\\.|^PitchShiftDelay\\.NoiseSoak|OpenGLSetting"
# The benchmarks are built by hand (bench/README.md): here they would cost about 3 CPU-minutes and run nothing.
stage "release configure" cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DSORV_BUILD_PLUGIN_FORMATS=ON -DSORV_BUILD_TESTS=ON -DSORV_BUILD_BENCHMARKS=OFF \
    "-DSORV_TESTS_ONLY=$release_only_tests"
stage "release build" cmake --build "$root/build/release" --parallel "$jobs"
# Every control painted once, at three scales, into PNG files to look at.
stage "release gallery" xvfb-run -a -s "-screen 0 1280x1024x24" "$root/build/release/tools/SorvGallery" \
    "$root/build/release/gallery"
stage "release screenshots" xvfb-run -a -s "-screen 0 2048x1600x24" \
    "$root/build/release/tools/SorvEditorScreenshots" "$root/build/release/screenshots"
stage "release hosting test" run_ctest "$root/build/release" -L "hosting"
stage "release plain test" run_ctest "$root/build/release" -LE "tsan|hosting"
