#!/usr/bin/env bash
# Per-machine registration through regsvr32, in a throwaway copy of the build's Wine prefix so
# the prefix that the other tests share never sees a machine-wide class.
# Usage: machine-registration.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

. "$root/tests/support/throwaway-prefix.sh"
zv_throwaway_prefix "$build" "$root" machine

# The library and its configuration live inside the copy, as an install would put them.
mkdir -p "$WINEPREFIX/drive_c/zv"
cp "$build/Zentrove.dll" "$build/Zentrove.ini" "$WINEPREFIX/drive_c/zv/"
# The shipped file leaves BMP to Windows; the check binds and thumbnails a BMP, with the longest
# time limit (it checks the picture, not the speed).
printf '\r\n[extensions]\r\n.bmp = wic\r\n' >>"$WINEPREFIX/drive_c/zv/Zentrove.ini"
sed -i '/^\[general\]/,/^\[/ s/^TimeoutMs = .*/TimeoutMs = 120000\r/' "$WINEPREFIX/drive_c/zv/Zentrove.ini"
log="$scratch/wine.log"
# Without address-space randomisation: it now and then keeps Wine from starting at all.
run() { setarch "$(uname -m)" -R wine "$@" </dev/null >>"$log" 2>&1; }
check() {
    if ! run "$build/tests/zv_shell_machine_cocreate.exe" "$1"; then
        echo "machine registration: expected $1"; cat "$log"; exit 1
    fi
}

check unregistered
run regsvr32 /s /n /i:machine 'C:\zv\Zentrove.dll' || { echo "regsvr32 /i:machine failed"; cat "$log"; exit 1; }
check registered
run regsvr32 /s /u /n /i:machine 'C:\zv\Zentrove.dll' || { echo "regsvr32 /u /i:machine failed"; cat "$log"; exit 1; }
check unregistered
cat "$log"
echo "machine registration: ok"
