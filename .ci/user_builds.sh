#!/usr/bin/env bash
# What a user with nothing but CMake and a compiler sees, on a machine that has
# every package: the optional packages are hidden from configure.
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
hidden=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
        -DARRAYS_VS_CLASSES_PYTHON="$work/no-python3" -DARRAYS_VS_CLASSES_VALGRIND="$work/no-valgrind"
        -DARRAYS_VS_CLASSES_CHROMIUM="$work/no-chromium"
        -DARRAYS_VS_CLASSES_COMPARE_PY="$work/no-compare.py")

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

expect_line() {
    grep -qxF -- "$1" "$2" || { cat "$2"; fail "no line '$1' in $2"; }
}

# A plain configure with no build type builds the program, Release, names what
# each skipped part would need, and last the one command for them all, the
# report's tests' packages included.
cmake -S . -B "$work/plain" "${hidden[@]}" > "$work/plain.log"
for line in \
    "-- arrays_vs_classes: link-time optimisation: ON" \
    "-- arrays_vs_classes: the companion benchmark: skipped (apt-get install libbenchmark-dev to build it)" \
    "-- arrays_vs_classes: the report: skipped (apt-get install libbenchmark-dev python3-matplotlib python3-scipy python3-jinja2 python3-statsmodels to build it)" \
    "-- arrays_vs_classes: the tests: skipped (apt-get install libgtest-dev valgrind to build it)"; do
    expect_line "$line" "$work/plain.log"
done
every="-- arrays_vs_classes: to build every skipped part: apt-get install libbenchmark-dev \
python3-matplotlib python3-scipy python3-jinja2 python3-statsmodels libgtest-dev valgrind chromium libbenchmark-tools"
[ "$(grep -B1 -- '-- Configuring done' "$work/plain.log" | head -n 1)" = "$every" ] ||
    { cat "$work/plain.log"; fail "configure's last line is not '$every'"; }
# The test command installs what that line names and the build's own packages, no other.
named=$(sed -n 's/^-- arrays_vs_classes: to build every skipped part: apt-get install //p' "$work/plain.log" |
    tr ' ' '\n' | sort)
listed=$(grep -vxE 'cmake|make|g\+\+' scripts/test-packages.txt | sort)
[ "$named" = "$listed" ] || fail "scripts/test-packages.txt lists ${listed//$'\n'/ }; configure names ${named//$'\n'/ }"
grep -q 'without optimisation' "$work/plain.log" && fail "a Release build warned of no optimisation"
cmake --build "$work/plain" --parallel > /dev/null
"$work/plain/arrays_vs_classes" > "$work/report" 2> "$work/err"
[ ! -s "$work/err" ] || fail "stderr: $(cat "$work/err")"
tests/shell/check_report_shape.sh "$work/report" || fail "report shape"

# A part that is asked for but cannot be built stops configure, naming the package.
if cmake -S . -B "$work/required" "${hidden[@]}" -DARRAYS_VS_CLASSES_TESTS=ON \
    > "$work/required.log" 2>&1; then
    fail "configure passed without GoogleTest"
fi
grep -q "the tests cannot be built without Debian's libgtest-dev valgrind: apt-get install libgtest-dev valgrind" \
    "$work/required.log" ||
    { cat "$work/required.log"; fail "the missing package is not named"; }

# Debug: configure warns, and the program and the companion say so on stderr.
cmake -S . -B "$work/debug" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DARRAYS_VS_CLASSES_REPORT=OFF \
    -DCMAKE_BUILD_TYPE=Debug > "$work/debug.log" 2>&1
grep -q 'the measured code is built without optimisation' "$work/debug.log" ||
    { cat "$work/debug.log"; fail "no warning for a Debug build"; }
expect_line "-- arrays_vs_classes: link-time optimisation: off for this build type (Debug)" "$work/debug.log"
cmake --build "$work/debug" --parallel --target arrays_vs_classes arrays_vs_classes_bench > /dev/null
"$work/debug/arrays_vs_classes" > "$work/report" 2> "$work/err"
expect_line "arrays_vs_classes: built without optimisation; its times say little" "$work/err"
[ "$(wc -l < "$work/err")" -eq 1 ] || fail "stderr: $(cat "$work/err")"
tests/shell/check_report_shape.sh "$work/report" || fail "Debug report shape"
"$work/debug/bench/arrays_vs_classes_bench" --benchmark_filter=none > /dev/null 2> "$work/err"
grep -qxF "arrays_vs_classes_bench: the measured code is built without optimisation; its times say little" \
    "$work/err" || fail "companion stderr: $(cat "$work/err")"

# A multi-config generator: the Debug configuration warns, and link-time
# optimisation is named for the configurations it is on for.
cmake -S . -B "$work/multi" -G "Ninja Multi-Config" "${hidden[@]}" \
    -DCMAKE_CONFIGURATION_TYPES="Debug;Release;RelWithDebInfo;MinSizeRel" > "$work/multi.log"
for line in \
    "-- arrays_vs_classes: the Debug configuration builds the measured code without optimisation; its times say little" \
    "-- arrays_vs_classes: link-time optimisation: ON for the optimised configurations (Release, RelWithDebInfo, MinSizeRel)"; do
    expect_line "$line" "$work/multi.log"
done
echo "PASS: user builds"
