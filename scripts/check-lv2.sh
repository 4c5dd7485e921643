#!/usr/bin/env bash
# Checks that the built LV2 bundle is listed and has 4 audio inputs and 2 audio outputs.
set -euo pipefail

bundle_dir=$1
uri=$2

export LV2_PATH="$bundle_dir"
lv2ls | grep -Fx "$uri"

info=$(lv2info "$uri")
inputs=$(grep -c -E 'Type: +.*(AudioPort.*InputPort|InputPort.*AudioPort)' <<<"$info" || true)
outputs=$(grep -c -E 'Type: +.*(AudioPort.*OutputPort|OutputPort.*AudioPort)' <<<"$info" || true)
echo "audio inputs: $inputs, audio outputs: $outputs"
[[ "$inputs" -eq 4 && "$outputs" -eq 2 ]]
