#!/usr/bin/env bash
# Installs the dependencies, builds Release and installs the plug-in for the current user.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# Cache hits across clones in other folders.
export CCACHE_BASEDIR="$root"
# A folder of its own: its options (no tests, no benchmarks) never reach other builds.
build="$root/build/install"
jobs=$(nproc)

"$root/scripts/deps.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSORV_BUILD_PLUGIN_FORMATS=ON \
    -DSORV_BUILD_TESTS=OFF -DSORV_BUILD_BENCHMARKS=OFF
cmake --build "$build" --parallel "$jobs" --target Sorv_VST3 Sorv_LV2 Sorv_Standalone SorvFactoryLibrary

artefacts="$build/Sorv_artefacts/Release"

mkdir -p "$HOME/.vst3" "$HOME/.lv2" "$HOME/.local/bin"
rm -rf "$HOME/.vst3/Sorv.vst3" "$HOME/.lv2/Sorv.lv2"
cp -R "$artefacts/VST3/Sorv.vst3" "$HOME/.vst3/"
cp -R "$artefacts/LV2/Sorv.lv2" "$HOME/.lv2/"
install -m 755 "$artefacts/Standalone/Sorv" "$HOME/.local/bin/Sorv"

# Factory content: generated into a staging folder, then put in place of the previous one.
data_home="${XDG_DATA_HOME:-}"
[[ "$data_home" == /* ]] || data_home="$HOME/.local/share"
factory_root="${SORV_FACTORY_ROOT:-$data_home/Kallowen/Sorv}"
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
"$build/tools/SorvFactoryLibrary" "$staging"
mkdir -p "$factory_root"
rm -rf "$factory_root/Presets" "$factory_root/Impulse Responses"
cp -R "$staging/Presets" "$staging/Impulse Responses" "$factory_root/"

# The user guide (USER-GUIDE.md) where the main menu's "Show Documentation" looks: the user
# documents folder as the framework finds it (the first XDG_DOCUMENTS_DIR of ~/.config/user-dirs.dirs that is a
# folder, else ~/Documents), then Kallowen/Sorv.
documents="$HOME/Documents"
if [[ -f "$HOME/.config/user-dirs.dirs" ]]; then
    while IFS= read -r line; do
        line="${line#"${line%%[![:space:]]*}"}"
        [[ "$line" == XDG_DOCUMENTS_DIR* ]] || continue
        value="${line//\$HOME/$HOME}"
        value="${value#*=}"
        value="${value#"${value%%[![:space:]]*}"}"
        value="${value%"${value##*[![:space:]]}"}"
        value="${value#\"}"
        value="${value%\"}"
        if [[ -d "$value" ]]; then
            documents="$value"
            break
        fi
    done <"$HOME/.config/user-dirs.dirs"
fi
guide_folder="$documents/Kallowen/Sorv"
mkdir -p "$guide_folder"
cp "$root/USER-GUIDE.md" "$guide_folder/Sorv User Guide.md"

echo
echo "Installed:"
echo "  VST3        $HOME/.vst3/Sorv.vst3"
echo "  LV2         $HOME/.lv2/Sorv.lv2"
echo "  Standalone  $HOME/.local/bin/Sorv"
echo "  Factory     $factory_root"
echo "  User guide  $guide_folder/Sorv User Guide.md"
