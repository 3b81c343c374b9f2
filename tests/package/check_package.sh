#!/usr/bin/env bash
# Builds the Debian package from a build folder, unpacks it into a scratch root and starts
# the unpacked program there: the files are where the program looks for them and the
# package names what it needs.
#   check_package.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
# Only the program started here: "kill 0" would end the whole process group, the test
# runner with it, when a check fails before the start.
trap 'if [ -n "${pid:-}" ]; then kill -9 "$pid" 2>/dev/null || true; fi; rm -rf "$scratch"' EXIT

(cd "$build" && cpack -G DEB -B "$scratch/out" >/dev/null)
deb=$(ls "$scratch"/out/harvel_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for needed in qt6-qpa-plugins libqt6widgets6 libqt6network6 libgsf-1-114; do
    [[ $depends == *"$needed"* ]] || { echo "Depends lacks $needed: $depends" >&2; exit 1; }
done
# Workbooks are read by our own reader; libfreexl is at most a benchmark's yardstick.
[[ $depends != *libfreexl* ]] || { echo "Depends names libfreexl: $depends" >&2; exit 1; }

root=$scratch/root
dpkg-deb -x "$deb" "$root"
for file in usr/bin/harvel usr/bin/vora-sim usr/lib/harvel/harvel usr/lib/harvel/harvel-xlsread \
            usr/lib/harvel/English.lng usr/lib/harvel/Deutsch.lng \
            usr/share/applications/harvel.desktop usr/share/icons/hicolor/scalable/apps/harvel.svg \
            usr/share/harvel/harvel.sql usr/share/man/man1/harvel.1.gz \
            usr/share/man/man1/vora-sim.1.gz; do
    [ -e "$root/$file" ] || { echo "missing in the package: /$file" >&2; exit 1; }
done
[ "$(readlink "$root/usr/bin/harvel")" = ../lib/harvel/harvel ] || { echo "bad link" >&2; exit 1; }
# Stripped, the debug information in the -dbgsym package.
for program in usr/lib/harvel/harvel usr/lib/harvel/harvel-xlsread usr/bin/vora-sim; do
    file "$root/$program" | grep -q ', stripped' || { echo "/$program is not stripped" >&2; exit 1; }
done
ls "$scratch"/out/harvel-dbgsym_*.ddeb >/dev/null 2>&1 || { echo "no -dbgsym package" >&2; exit 1; }
for page in harvel vora-sim; do
    MANWIDTH=80 man -l "$root/usr/share/man/man1/$page.1.gz" 2>/dev/null | grep -q "^NAME" ||
        { echo "man $page does not read" >&2; exit 1; }
done
grep -q '^Exec=harvel$' "$root/usr/share/applications/harvel.desktop"
for language in English Deutsch; do
    cmp -s "$root/usr/lib/harvel/$language.lng" "$(dirname "$0")/../../languages/$language.lng" ||
        { echo "$language.lng differs from the shipped file" >&2; exit 1; }
done
# The race office runs the schema from here as postgres, not root: it must be the one built
# into the program, and readable by everyone.
cmp -s "$root/usr/share/harvel/harvel.sql" "$(dirname "$0")/../../docs/harvel.sql" ||
    { echo "harvel.sql differs from docs/harvel.sql" >&2; exit 1; }
listing=$(dpkg-deb -c "$deb")
grep -Eq '^-rw-r--r-- root/root .* \./usr/share/harvel/harvel\.sql$' <<<"$listing" ||
    { echo "harvel.sql is not a root-owned 0644 file in the package" >&2; exit 1; }
# Qt's own texts in the chosen language come from Debian's translations.
[[ $(dpkg-deb -f "$deb" Recommends) == *qt6-translations-l10n* ]] ||
    { echo "Recommends lacks qt6-translations-l10n" >&2; exit 1; }

# Started through the command link, with a fresh user and no serial port.
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/config TMPDIR=$scratch/tmp
export QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$TMPDIR" "$XDG_CONFIG_HOME/harvel"
printf '[HKEY_CURRENT_USER\\Software\\PELK-RAREZE\\Vora\\Harvel\\Settings]\n"Com Port"=dword:ffffffff\n' \
    >"$XDG_CONFIG_HOME/harvel/settings.reg"
"$root/usr/bin/harvel" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 100); do
    grep -q "End FormCreate" "$TMPDIR/DebugFileharvel.log" 2>/dev/null && break
    sleep 0.1
done
grep -q "End FormCreate" "$TMPDIR/DebugFileharvel.log"
grep -q "Program:$root/usr/lib/harvel/harvel" "$TMPDIR/DebugFileharvel.log"
sleep 1
kill -0 "$pid"
echo "package $(basename "$deb"): files in place, started from the unpacked root"
