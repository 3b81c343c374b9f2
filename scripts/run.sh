#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it (arguments are passed on).
#   scripts/run.sh           the program with your own settings
#   scripts/run.sh --demo    the program with demo settings (build/demo) and the simulated
#                            device on COM1, sending a race's impulses twice a second
set -euo pipefail
cd "$(dirname "$0")/.."

demo=false
if [ "${1:-}" = --demo ]; then
    demo=true
    shift
fi

scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only what it runs: the program, its workbook reader and the simulator (the language files
# are copied at configure time). The test command builds the rest.
cmake --build build/release --parallel "$(nproc)" --target harvel harvel-xlsread vora-sim

if ! $demo; then
    exec build/release/src/harvel "$@"
fi

# Settings, journal, debug log and workbooks of the demo's own (build/demo).
# shellcheck source=scripts/demo_env.sh
source scripts/demo_env.sh "$PWD/build/demo"
build/release/src/vora-sim serial --link 1 --rate 2 --clock-offset 0 &
sim=$!
trap 'kill "$sim" 2>/dev/null || true' EXIT
sleep 0.5  # the link is in place before the program looks for COM1
build/release/src/harvel "$@"
