#!/usr/bin/env bash
# Screenshots of the settings window for review (not compared): the main window, the handler
# editor and a preview, each written as BUILD_DIR/settings-window-<scene>.png.
# Usage: screenshots.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export ZV_BUILD_DIR=$build
display=${ZV_DISPLAY:-:87}
exe="$build/tests/zv_settings_window_tests.exe"
work=$(mktemp -d "$build/settings-shots.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The scene sees the folder as a Windows path on drive Z:.
windir="Z:${work//\//\\}"

for scene in MainWindow ChainEditor Preview; do
    rm -f "$work/ready" "$work/done"
    ZV_SHOT_DIR="$windir" "$root/tools/wine-run.sh" "$exe" --gtest_also_run_disabled_tests \
        --gtest_filter="SettingsScreenshot.DISABLED_$scene" >"$work/$scene.log" 2>&1 &
    pid=$!
    for _ in $(seq 1 3000); do
        [ -s "$work/ready" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ ! -s "$work/ready" ]; then
        echo "screenshots: scene $scene never became ready"
        kill "$pid" 2>/dev/null || true
        cat "$work/$scene.log"
        exit 1
    fi
    read -r x y w h <"$work/ready"
    out="$build/settings-window-$scene.png"
    /usr/bin/import-im6.q16 -display "$display" -window root -crop "${w}x${h}+${x}+${y}" +repage "$out"
    touch "$work/done"
    if ! wait "$pid"; then
        echo "screenshots: scene $scene failed"
        cat "$work/$scene.log"
        exit 1
    fi
    echo "screenshot: $out"
done
