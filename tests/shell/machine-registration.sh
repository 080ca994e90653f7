#!/usr/bin/env bash
# Per-machine registration through regsvr32, in a throwaway copy of the build's Wine prefix so
# the prefix that the other tests share never sees a machine-wide class.
# Usage: machine-registration.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# Make sure the shared prefix exists and is booted before copying it.
ZV_BUILD_DIR=$build "$root/tools/wine-run.sh" cmd /c exit </dev/null >/dev/null 2>&1 || true

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zv-machine-XXXXXX")
export WINEPREFIX="$scratch/prefix"
export HOME="$scratch/home"
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
export WINEDEBUG=-all
export WINEARCH=win64
export DISPLAY="${ZV_DISPLAY:-:87}"
cleanup() {
    wineserver -k </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true
    rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$HOME"
# A copy of the prefix as it was set up, taken while no server was writing to it.
tar -C "$build/wine/template" -cf - prefix | tar -C "$scratch" -xf -
# Our own server for the copy; nothing Wine starts may hold ctest's output pipe.
setarch "$(uname -m)" -R wineserver -p </dev/null >/dev/null 2>&1

# The library and its configuration live inside the copy, as an install would put them.
mkdir -p "$WINEPREFIX/drive_c/zv"
cp "$build/Zentrove.dll" "$build/Zentrove.ini" "$WINEPREFIX/drive_c/zv/"
# The shipped file leaves BMP to Windows; the check binds and thumbnails a BMP.
printf '\r\n[extensions]\r\n.bmp = wic\r\n' >>"$WINEPREFIX/drive_c/zv/Zentrove.ini"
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
