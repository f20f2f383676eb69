#!/usr/bin/env bash
# Builds every part and runs every test (the dev workflow, in build/dev), first
# installing whichever Debian packages of scripts/test-packages.txt are
# missing: the build's own and those configure names for the optional parts.
# Installs nothing when all are there, or where there is no dpkg to ask.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t packages < scripts/test-packages.txt
missing=()
if command -v dpkg-query > /dev/null; then
    for package in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2> /dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
fi
if [ "${#missing[@]}" -gt 0 ]; then
    echo "installing: ${missing[*]}"
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends "${missing[@]}" > /dev/null
fi
exec cmake --workflow --preset dev
