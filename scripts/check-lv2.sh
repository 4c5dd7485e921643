#!/usr/bin/env bash
# Checks that the LV2 folder lists the plug-in, that it has 4 audio inputs and 2 audio outputs, and that
# its metadata carries no empty or placeholder author links.
set -euo pipefail

lv2_folder=$1
uri=$2

export LV2_PATH="$lv2_folder"
lv2ls | grep -Fx "$uri"

if grep -E 'foaf:(homepage|mbox)' "$lv2_folder"/*/*.ttl; then
    echo "author links left in the metadata"
    exit 1
fi

info=$(lv2info "$uri")
# Each port's two type lines are joined before counting.
ports=$(awk '/^\tPort [0-9]+:/ { if (p) print p; p = "" } /#(AudioPort|InputPort|OutputPort|AtomPort|ControlPort)/ { p = p " " $NF } END { if (p) print p }' <<<"$info")
inputs=$(grep -c 'AudioPort' <<<"$(grep 'InputPort' <<<"$ports")" || true)
outputs=$(grep -c 'AudioPort' <<<"$(grep 'OutputPort' <<<"$ports")" || true)
echo "audio inputs: $inputs, audio outputs: $outputs"
[[ "$inputs" -eq 4 && "$outputs" -eq 2 ]]
