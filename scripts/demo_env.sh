# Sourced by run.sh --demo (and the demo's end-to-end test): settings, journal, debug log
# and workbooks of the demo's own under the folder given, so a demo never mixes with a
# real race: one that ends badly never offers the simulator's times to your next race.
demo_root=$1
export XDG_CONFIG_HOME=$demo_root/config
export XDG_STATE_HOME=$demo_root/state
export TMPDIR=$demo_root/tmp
mkdir -p "$XDG_CONFIG_HOME/harvel" "$TMPDIR" "$demo_root/documents"
printf 'XDG_DOCUMENTS_DIR="%s"\n' "$demo_root/documents" >"$XDG_CONFIG_HOME/user-dirs.dirs"
if [ ! -f "$XDG_CONFIG_HOME/harvel/settings.reg" ]; then
    printf '[HKEY_CURRENT_USER\\Software\\PELK-RAREZE\\Vora\\Harvel\\Settings]\n"Com Port"=dword:00000001\n"Baud"=dword:0001c200\n' \
        >"$XDG_CONFIG_HOME/harvel/settings.reg"
fi
