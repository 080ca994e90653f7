#!/usr/bin/env bash
# Runs one Windows program under Wine, contained: its own prefix under the build folder, a
# scratch HOME, no menu/desktop integration, and an X display started before the prefix's
# wineserver (windows cannot be created in a prefix whose server started without one).
# Usage: wine-run.sh PROGRAM.exe [args...]
set -euo pipefail

# Now and then Wine fails to start ("failed to map the shared user data") when address-space
# randomisation has put something where Windows expects a fixed mapping: run without it.
if [ -z "${ZV_NO_ASLR:-}" ] && command -v setarch >/dev/null 2>&1; then
    export ZV_NO_ASLR=1
    exec setarch "$(uname -m)" -R "$0" "$@"
fi

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")

: "${ZV_WINE_ROOT:=${ZV_BUILD_DIR:-$root/build}/wine}"
export WINEPREFIX="$ZV_WINE_ROOT/prefix"
export HOME="$ZV_WINE_ROOT/home"
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEARCH=win64
: "${ZV_DISPLAY:=:87}"
export DISPLAY="$ZV_DISPLAY"
mkdir -p "$HOME"

start_display() {
    local n=${DISPLAY#:}
    if [ -e "/tmp/.X11-unix/X$n" ] && kill -0 "$(cat "/tmp/.X$n-lock" 2>/dev/null | tr -d ' ')" 2>/dev/null; then
        return
    fi
    rm -f "/tmp/.X$n-lock" "/tmp/.X11-unix/X$n"
    # Large enough for the settings window at 144 DPI (1470x1050 with its frame): Wine clamps a
    # new window to the largest size the screen allows.
    (setsid Xvfb "$DISPLAY" -screen 0 1920x1200x24 -nolisten tcp </dev/null >/dev/null 2>&1 9>&- &)
    for _ in $(seq 1 300); do [ -e "/tmp/.X11-unix/X$n" ] && return; sleep 0.1; done
    echo "wine-run: Xvfb did not start on $DISPLAY" >&2
}

# Whether this prefix's desktop process runs (Wine starts it on demand otherwise, and then it
# inherits the output pipe of whichever test happened to need it, and ctest waits on that test
# until the desktop ends).
desktop_running() {
    local p
    for p in $(pgrep -f 'explorer.exe /desktop' 2>/dev/null); do
        # The error redirection comes first: the process can end before its environ is opened.
        tr '\0' '\n' 2>/dev/null <"/proc/$p/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX" && return 0
    done
    return 1
}

init_prefix() {
    start_display
    if [ ! -e "$WINEPREFIX/.zv-ready" ] || [ ! -d "$ZV_WINE_ROOT/template/prefix" ]; then
        # A server left by an interrupted set-up would never exit by itself.
        wineserver -k </dev/null >/dev/null 2>&1 || true
        wine cmd /c exit </dev/null >/dev/null 2>&1 || true
        wine winecfg -v win10 </dev/null >/dev/null 2>&1 || true
        local fonts='HKCU\Software\Wine\Fonts\Replacements'
        for f in "Tahoma" "MS Shell Dlg" "MS Shell Dlg 2"; do
            wine reg add "$fonts" /v "$f" /t REG_SZ /d IPAGothic /f </dev/null >/dev/null 2>&1 || true
        done
        # The first server is not persistent: once idle it exits and writes the registry out,
        # which makes a consistent copy possible. Tests that need a throwaway prefix copy this
        # one (a live prefix's registry files change under a copy).
        timeout 120 wineserver -w </dev/null >/dev/null 2>&1 || wineserver -k </dev/null >/dev/null 2>&1 || true
        rm -rf "$ZV_WINE_ROOT/template"
        mkdir -p "$ZV_WINE_ROOT/template"
        tar -C "$ZV_WINE_ROOT" -cf - prefix | tar -C "$ZV_WINE_ROOT/template" -xf -
        touch "$WINEPREFIX/.zv-ready"
    fi
    # A persistent wineserver keeps program start-up fast; services Wine starts must not
    # inherit our stdout, or ctest waits on the pipe until its time-out.
    wineserver -p </dev/null >/dev/null 2>&1 || true
    if ! desktop_running; then
        (setsid wine explorer.exe /desktop </dev/null >/dev/null 2>&1 9>&- &)
        for _ in $(seq 1 300); do desktop_running && break; sleep 0.1; done
    fi
}

mkdir -p "$ZV_WINE_ROOT"
exec 9>"$ZV_WINE_ROOT/.lock"
flock 9
init_prefix
flock -u 9
exec 9>&-

exec wine "$@"
