#!/usr/bin/env bash
# Installs the Debian packages needed to build (and, with --test, to test) the plug-in.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config ccache
    juce-modules-source lv2-dev
    libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev
    libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev libxrender-dev libgl-dev
    libflac-dev libvorbis-dev libogg-dev libcurl4-gnutls-dev
    libfftw3-dev librubberband-dev zlib1g-dev
    fonts-roboto-unhinted
)

if [[ "${1:-}" == "--test" ]]; then
    packages+=(clang-format git libgtest-dev python3 xvfb xauth libxtst-dev lilv-utils sox jalv jackd2 jack-tools openbox)
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if ((${#missing[@]} > 0)); then
    sudo_cmd=()
    [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
    echo "Installing: ${missing[*]}"
    # Quiet unless it fails: then the package manager's output is shown.
    log=$(mktemp)
    if ! { "${sudo_cmd[@]}" apt-get update -qq &&
        DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
            "${missing[@]}"; } >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        exit 1
    fi
    rm -f "$log"
else
    echo "All build dependencies are installed."
fi
