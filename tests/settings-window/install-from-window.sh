#!/usr/bin/env bash
# The settings window's own install, in a throwaway copy of the build's Wine prefix: the window
# test program is copied into the distribution folder (so that it installs from there) and runs
# its install scene there.
# Usage: install-from-window.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
dist=$(ls -d "$build"/dist/Zentrove-*/ | head -n 1)

. "$root/tests/support/throwaway-prefix.sh"
zv_throwaway_prefix "$build" "$root" window-install

log="$scratch/wine.log"
# The unpacked archive lies on drive C:, never on Z: (which is the whole Linux file system).
mkdir -p "$WINEPREFIX/drive_c/dist"
cp "$dist"/* "$WINEPREFIX/drive_c/dist/"
cp "$build/tests/zv_settings_window_tests.exe" "$WINEPREFIX/drive_c/dist/"

# Windows need the prefix's desktop process; started detached so it holds no output pipe.
(setsid setarch "$(uname -m)" -R wine explorer.exe /desktop </dev/null >/dev/null 2>&1 9>&- &)
sleep 1

if ! setarch "$(uname -m)" -R wine 'C:\dist\zv_settings_window_tests.exe' --gtest_also_run_disabled_tests \
        --gtest_filter='SettingsInstallFromWindow.*' </dev/null >"$log" 2>&1; then
    echo "install from the window failed"
    cat "$log"
    exit 1
fi
grep -q '\[  PASSED  \] 1 test' "$log" || { echo "the install scene did not run"; cat "$log"; exit 1; }
cat "$log"
