#!/usr/bin/env bash
# Configures the project afresh, with the build's compiler and toolchain, and checks what
# configure decided.
# Usage: configure_checks.sh CHECK CMAKE SOURCE_DIR CXX_COMPILER [TOOLCHAIN_FILE]
set -u

check=$1
cmake=$2
source_dir=$3
compiler=$4
toolchain=${5:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

fresh=(-DCMAKE_CXX_COMPILER="$compiler")
[ -z "$toolchain" ] || fresh+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
no_parts=(-DARRAYS_VS_CLASSES_TESTS=OFF -DARRAYS_VS_CLASSES_COMPANION=OFF -DARRAYS_VS_CLASSES_REPORT=OFF)
report_alone=(-DARRAYS_VS_CLASSES_TESTS=OFF -DARRAYS_VS_CLASSES_COMPANION=ON -DARRAYS_VS_CLASSES_REPORT=ON)

# Configures into $work/NAME in the background, four at a time (about a second each), with
# the options given: its output goes to NAME.out and NAME.err, its exit status to
# NAME.status. `wait` for them all.
configure() {
    local name=$1
    shift
    while [ "$(jobs -rp | wc -l)" -ge 4 ]; do
        wait -n
    done
    {
        "$cmake" -S "$source_dir" -B "$work/$name" "${fresh[@]}" "$@" > "$work/$name.out" 2> "$work/$name.err"
        echo $? > "$work/$name.status"
    } &
}

status() { cat "$work/$1.status"; }
output() { cat "$work/$1.out" "$work/$1.err"; }
cached() { sed -n "s/^$2:[A-Z]*=//p" "$work/$1/CMakeCache.txt"; }

case $check in
optimisation_warning)
    # No build type's flags: only CMAKE_CXX_FLAGS decide whether configure warns of a build
    # without optimisation. Flags, and whether configure warns; the last optimisation flag
    # given is the one that holds.
    cases=(
        "-O:no" "-O1:no" "-O2:no" "-O3:no" "-Os:no" "-Oz:no" "-Og:no" "-Ofast:no"
        "-O0:yes" ":yes" "-O2 -O0:yes" "-O0 -O2:no" "-g -O3 -Wall:no"
    )
    for index in "${!cases[@]}"; do
        configure "$index" -DCMAKE_BUILD_TYPE=None "${no_parts[@]}" -DCMAKE_CXX_FLAGS="${cases[$index]%:*}"
    done
    wait
    for index in "${!cases[@]}"; do
        flags=${cases[$index]%:*}
        warns=${cases[$index]##*:}
        [ "$(status "$index")" -eq 0 ] || fail "'$flags': configure failed: $(cat "$work/$index.err")"
        warned=no
        output "$index" | grep -q 'without optimisation' && warned=yes
        [ "$warned" = "$warns" ] || fail "'$flags': warned: $warned; output: $(output "$index")"
    done
    ;;
link_warnings)
    # GCC warns at the link of what link-time optimisation finds: the link has the warnings
    # too, and as errors where compiling has them so.
    configure as_errors -G "Unix Makefiles" "${no_parts[@]}" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
    configure plain -G "Unix Makefiles" "${no_parts[@]}" -DCMAKE_COMPILE_WARNING_AS_ERROR=OFF
    wait
    for name in as_errors plain; do
        [ "$(status "$name")" -eq 0 ] || fail "$name: configure failed: $(output "$name")"
    done
    link() { cat "$work/$1/CMakeFiles/arrays_vs_classes.dir/link.txt"; }
    link as_errors | grep -q -- ' -Wall -Wextra -Wpedantic -Werror ' || fail "as errors: $(link as_errors)"
    { link plain | grep -q -- ' -Wall -Wextra -Wpedantic ' && ! link plain | grep -q -- -Werror; } ||
        fail "plain: $(link plain)"
    ;;
report_settings)
    # The report target's settings: processes from 2 to 50, repetitions from 1 to 100, in
    # plain digits. Any other value stops configure in one line naming the setting, the value
    # and its bounds; a leading zero too, though CMake reads 03 as 3.
    # Processes, repetitions, and the error or nothing.
    processes_error="ARRAYS_VS_CLASSES_REPORT_PROCESSES is '%s'; use a whole number from 2 to 50, without leading zeros"
    repetitions_error="ARRAYS_VS_CLASSES_REPORT_REPETITIONS is '%s'; use a whole number from 1 to 100, without leading zeros"
    cases=("50|1|" "2|100|")
    for processes in 1 51 -1 abc 1e9 2.5 '' 123456789012345678901234567890 03 +3; do
        # shellcheck disable=SC2059 # the format is the error's
        cases+=("$processes|3|$(printf "$processes_error" "$processes")")
    done
    for repetitions in 0 101 x3 '' 010; do
        # shellcheck disable=SC2059
        cases+=("2|$repetitions|$(printf "$repetitions_error" "$repetitions")")
    done
    for index in "${!cases[@]}"; do
        IFS='|' read -r processes repetitions error <<< "${cases[$index]}"
        configure "$index" "${report_alone[@]}" -DARRAYS_VS_CLASSES_REPORT_PROCESSES="$processes" \
            -DARRAYS_VS_CLASSES_REPORT_REPETITIONS="$repetitions"
    done
    wait
    for index in "${!cases[@]}"; do
        IFS='|' read -r processes repetitions error <<< "${cases[$index]}"
        given="processes '$processes', repetitions '$repetitions'"
        if [ -z "$error" ]; then
            [ "$(status "$index")" -eq 0 ] || fail "$given: configure failed: $(output "$index")"
            continue
        fi
        [ "$(status "$index")" -ne 0 ] || fail "$given: configure passed"
        # CMake indents the message's line.
        { [ "$(grep -c 'use a whole number' "$work/$index.err")" -eq 1 ] &&
            sed 's/^ *//' "$work/$index.err" | grep -qxF "arrays_vs_classes: $error"; } ||
            fail "$given: stderr: $(cat "$work/$index.err")"
    done
    ;;
report_python)
    # A python3 without the report's modules first on PATH is tried and passed over for
    # Debian's own, and the report is still built.
    mkdir "$work/stub"
    printf '#!/bin/sh\necho "$@" >> "%s"\nexit 1\n' "$work/stub_calls" > "$work/stub/python3"
    chmod +x "$work/stub/python3"
    PATH="$work/stub:/usr/bin:/bin" configure stub "${report_alone[@]}"
    wait
    [ "$(status stub)" -eq 0 ] || fail "configure failed: $(output stub)"
    [ -s "$work/stub_calls" ] || fail "the python3 first on PATH was not tried"
    [ "$(cached stub ARRAYS_VS_CLASSES_PYTHON)" = /usr/bin/python3 ] ||
        fail "ARRAYS_VS_CLASSES_PYTHON is '$(cached stub ARRAYS_VS_CLASSES_PYTHON)'"
    grep -qxF -- "-- arrays_vs_classes: the report: built" "$work/stub.out" || fail "output: $(output stub)"
    ;;
report_without_modules)
    # An interpreter without the report's modules, the only one tried: the report is skipped
    # where it is AUTO and stops configure where it is ON, each naming the modules' packages.
    printf '#!/bin/sh\nexit 1\n' > "$work/python3"
    chmod +x "$work/python3"
    lacks="python3-matplotlib python3-scipy python3-jinja2 python3-statsmodels"
    for mode in AUTO ON; do
        configure "$mode" -DARRAYS_VS_CLASSES_TESTS=OFF -DARRAYS_VS_CLASSES_COMPANION=ON \
            -DARRAYS_VS_CLASSES_REPORT="$mode" -DARRAYS_VS_CLASSES_PYTHON="$work/python3"
    done
    wait
    [ "$(status AUTO)" -eq 0 ] || fail "AUTO: configure failed: $(output AUTO)"
    grep -qxF -- "-- arrays_vs_classes: the report: skipped (apt-get install $lacks to build it)" \
        "$work/AUTO.out" || fail "AUTO: output: $(output AUTO)"
    [ "$(status ON)" -ne 0 ] || fail "ON: configure passed: $(output ON)"
    grep -qF "arrays_vs_classes: the report cannot be built without Debian's $lacks: " \
        "$work/ON.err" || fail "ON: stderr: $(cat "$work/ON.err")"
    ;;
default_build_type)
    # A configure given no build type builds Release.
    env -u CMAKE_BUILD_TYPE "$cmake" -S "$source_dir" -B "$work/plain" "${fresh[@]}" "${no_parts[@]}" \
        > "$work/plain.out" 2> "$work/plain.err" || fail "configure failed: $(output plain)"
    [ "$(cached plain CMAKE_BUILD_TYPE)" = Release ] ||
        fail "CMAKE_BUILD_TYPE is '$(cached plain CMAKE_BUILD_TYPE)'"
    ;;
default_preset)
    # The README's first command builds the program alone, whichever optional packages are
    # installed: its preset leaves the tests off, and without them the companion, its layouts
    # and the report wait for their targets. The object files the build made, by target.
    (cd "$source_dir" && "$cmake" --preset default -B "$work/default" "${fresh[@]}") \
        > "$work/default.out" 2> "$work/default.err" || fail "configure failed: $(output default)"
    "$cmake" --build "$work/default" --parallel 2 > "$work/build.out" 2>&1 ||
        fail "build failed: $(cat "$work/build.out")"
    built=$(cd "$work/default" && find . -path ./CMakeFiles/_CMakeLTOTest-CXX -prune -o -name '*.o' -print |
        sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
    program="CMakeFiles/arrays_vs_classes.dir/src/main.cpp.o"
    for unit in elapsed_clock fill output run seeded_random xyz; do
        program+=" CMakeFiles/arrays_vs_classes_core.dir/src/$unit.cpp.o"
    done
    [ "$built" = "$program " ] || fail "built: $built; expected: $program"
    # Configure says so, and names the targets of the parts this build has.
    on_request=arrays_vs_classes_bench
    grep -qxF -- "-- arrays_vs_classes: the report: built" "$work/default.out" && on_request+=" and --target report"
    for line in "-- arrays_vs_classes: the tests: off (ARRAYS_VS_CLASSES_TESTS=OFF)" \
        "-- arrays_vs_classes: without the tests the build is the program alone; the other parts are built with --target $on_request"; do
        grep -qxF -- "$line" "$work/default.out" || fail "no line '$line' in: $(output default)"
    done
    ;;
report_targets)
    # The report target builds what the runner reads, from a fresh configure: `layouts` builds
    # every executable layouts.json names, the program among them, and `report` depends on it.
    # Each target's dependencies and artifacts as CMake's file API gives them.
    mkdir -p "$work/fresh/.cmake/api/v1/query"
    : > "$work/fresh/.cmake/api/v1/query/codemodel-v2"
    configure fresh "${report_alone[@]}"
    wait
    [ "$(status fresh)" -eq 0 ] || fail "configure failed: $(output fresh)"
    python3 - "$work/fresh" << 'EOF_PYTHON' || fail "the report's targets"
import json
import pathlib
import sys

build = pathlib.Path(sys.argv[1])
reply = build / ".cmake/api/v1/reply"
index = json.loads(next(reply.glob("index-*.json")).read_text())
codemodel = json.loads((reply / index["reply"]["codemodel-v2"]["jsonFile"]).read_text())
targets = {}
for entry in codemodel["configurations"][0]["targets"]:
    targets[entry["name"]] = json.loads((reply / entry["jsonFile"]).read_text())
ids = {target["id"]: name for name, target in targets.items()}


def dependencies(name):
    return {ids[dependency["id"]] for dependency in targets[name].get("dependencies", [])}


built = set()
for name in dependencies("layouts"):
    for artifact in targets[name].get("artifacts", []):
        built.add(str((build / artifact["path"]).resolve()))
listed = json.loads(next(build.glob("bench/*/layouts.json")).read_text())
read = {listed["program"]} | {layout["executable"] for layout in listed["layouts"]}
read = {str(pathlib.Path(path).resolve()) for path in read}
if "layouts" not in dependencies("report") or read - built:
    print("report depends on:", sorted(dependencies("report")))
    print("read but not built by layouts:", sorted(read - built), "of", len(read))
    sys.exit(1)
EOF_PYTHON
    ;;
report_defaults)
    # A fresh configure's report target runs 3 processes of each layout, with the cache's
    # default repetitions.
    configure fresh "${report_alone[@]}"
    wait
    [ "$(status fresh)" -eq 0 ] || fail "configure failed: $(output fresh)"
    repetitions=$(cached fresh ARRAYS_VS_CLASSES_REPORT_REPETITIONS)
    [[ $repetitions =~ ^[0-9]+$ ]] || fail "ARRAYS_VS_CLASSES_REPORT_REPETITIONS is '$repetitions'"
    # The build files, whichever the generator.
    grep -rqF -- "-m layouts --processes 3 --repetitions $repetitions " "$work/fresh" ||
        fail "the report target: $(grep -rh -- '-m layouts' "$work/fresh")"
    ;;
*)
    fail "unknown check $check"
    ;;
esac
echo "PASS: $check"
