#!/usr/bin/env bash
# Opens the settings window ZentroveConfig under Wine, started from the distribution folder a
# user unpacks (build/dist/Zentrove-<version>/), so that installing from it works as on Windows
# (into the Wine prefix under build/wine/, never into your home folder).
# The window shows on the X display ZV_DISPLAY (default :87, a private Xvfb that this starts
# when nothing runs there; see it with `import -display :87 -window root shot.png`).
# Arguments go to ZentroveConfig unchanged (/install, /uninstall, /? ...).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/tools/build-target.sh"
zv_build_target "$root" dist

exe=$(ls "$build"/dist/Zentrove-*/ZentroveConfig.exe | head -n 1)
exec tools/wine-run.sh "$exe" "$@"
