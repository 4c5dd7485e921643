#!/usr/bin/env bash
# Starts the Standalone with a temporary HOME and checks that it is still running after a few seconds.
set -uo pipefail

program=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" timeout 5 "$program"
status=$?
echo "exit status after 5 s: $status (124: still running)"
[[ $status -eq 124 ]]
