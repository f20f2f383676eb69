#!/usr/bin/env bash
# Configures the project afresh, the optional parts off, with no build type's flags: only
# CMAKE_CXX_FLAGS decide whether configure warns of a build without optimisation.
# Usage: configure_checks.sh CMAKE SOURCE_DIR CXX_COMPILER [TOOLCHAIN_FILE]
set -u

cmake=$1
source_dir=$2
compiler=$3
toolchain=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Flags, and whether configure warns; the last optimisation flag given is the one that holds.
cases=(
    "-O:no" "-O1:no" "-O2:no" "-O3:no" "-Os:no" "-Oz:no" "-Og:no" "-Ofast:no"
    "-O0:yes" ":yes" "-O2 -O0:yes" "-O0 -O2:no" "-g -O3 -Wall:no"
)
options=(-DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_COMPILER="$compiler"
         -DARRAYS_VS_CLASSES_TESTS=OFF -DARRAYS_VS_CLASSES_COMPANION=OFF
         -DARRAYS_VS_CLASSES_REPORT=OFF)
[ -z "$toolchain" ] || options+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")

# About a second each: four at a time.
for index in "${!cases[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge 4 ]; do
        wait -n
    done
    flags=${cases[$index]%:*}
    {
        "$cmake" -S "$source_dir" -B "$work/$index" "${options[@]}" -DCMAKE_CXX_FLAGS="$flags" \
            > "$work/$index.out" 2> "$work/$index.err"
        echo $? > "$work/$index.status"
    } &
done
wait
for index in "${!cases[@]}"; do
    flags=${cases[$index]%:*}
    warns=${cases[$index]##*:}
    [ "$(cat "$work/$index.status")" -eq 0 ] || fail "'$flags': configure failed: $(cat "$work/$index.err")"
    warned=no
    cat "$work/$index.out" "$work/$index.err" | grep -q 'without optimisation' && warned=yes
    [ "$warned" = "$warns" ] ||
        fail "'$flags': warned: $warned; stdout: $(cat "$work/$index.out"); stderr: $(cat "$work/$index.err")"
done
echo "PASS: optimisation warning"
