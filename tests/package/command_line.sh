#!/usr/bin/env bash
# harvel --help and --version print and end without a window: no display is there to
# open one, so a program that tried would fail instead.
# Usage: command_line.sh HARVEL VERSION
set -uo pipefail
harvel=$1
version=$2
fail() { echo "$*" >&2; exit 1; }
run() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 10 "$harvel" "$@"; }

for word in --version -v; do
    out=$(run "$word") || fail "harvel $word ended with $?"
    [ "$out" = "harvel $version" ] || fail "harvel $word printed: $out"
done
for word in --help -h; do
    out=$(run "$word") || fail "harvel $word ended with $?"
    grep -q '^Usage: harvel' <<<"$out" || fail "harvel $word printed: $out"
    grep -q -- '--version' <<<"$out" || fail "harvel $word does not name --version"
done
echo "harvel --help and --version print and end without a display"
