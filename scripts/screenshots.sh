#!/usr/bin/env bash
# Screenshots of the four windows in English and German under Xvfb, for looking at the
# layout: build/screenshots/<language>-<window>.png. Uses fresh settings each time.
set -euo pipefail
cd "$(dirname "$0")/.."
program=$PWD/build/release/src/harvel
out=$PWD/build/screenshots
mkdir -p "$out"

shoot() {  # language, keys of the Options menu entries: interface time column
    local language=$1 keys=($2)
    local scratch
    scratch=$(mktemp -d)
    mkdir -p "$scratch/config/harvel" "$scratch/home" "$scratch/tmp"
    local lng=${PWD//\\/\\\\}/build/release/src/$language.lng
    printf '[HKEY_CURRENT_USER\\Software\\PELK-RAREZE\\Vora\\Harvel\\Files]\n"Load Language File"="%s"\n\n[HKEY_CURRENT_USER\\Software\\PELK-RAREZE\\Vora\\Harvel\\Settings]\n"Com Port"=dword:ffffffff\n"Window Width"=dword:00000320\n"Window Height"=dword:00000258\n' \
        "$lng" >"$scratch/config/harvel/settings.reg"
    HOME=$scratch/home XDG_CONFIG_HOME=$scratch/config TMPDIR=$scratch/tmp \
        xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
        set -u
        "$0" & pid=$!
        for _ in $(seq 50); do
            window=$(xdotool search --name "Vora Harvel" 2>/dev/null | head -1) && [ -n "$window" ] && break
            sleep 0.2
        done
        sleep 1
        import -window root "$1-main.png"
        i=0
        for name in interface time column; do
            key=$(echo "$2" | cut -d" " -f$((i + 1)))
            xdotool windowfocus --sync "$window" key alt+o; sleep 0.5; xdotool key "$key"; sleep 1
            import -window root "$1-$name.png"
            xdotool key Escape; sleep 0.5
            i=$((i + 1))
        done
        kill -9 $pid' "$program" "$out/$language" "${keys[*]}"
    rm -rf "$scratch"
}

shoot English "i t c"
shoot Deutsch "s z p"
ls "$out"
