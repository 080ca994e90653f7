#!/usr/bin/env bash
# The real ZentroveConfig.exe in a throwaway copy of the build's Wine prefix: a silent install
# from the distribution folder, a thumbnail through the installed library, an upgrade over the
# user's edits and a busy library, the uninstalls (one after a hand registration of a copy in
# another folder), and the exit codes of the command line.
# Usage: install-wine.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
dist=$(ls -d "$build"/dist/Zentrove-*/ | head -n 1)

. "$root/tests/support/throwaway-prefix.sh"
zv_throwaway_prefix "$build" "$root" install

log="$scratch/wine.log"
drive_c="$WINEPREFIX/drive_c"
# The unpacked archive lies on drive C:, never on Z: (which is the whole Linux file system).
mkdir -p "$drive_c/dist" "$drive_c/tests" "$drive_c/ffbin" "$drive_c/notours"
cp "$dist"/* "$drive_c/dist/"
cp "$build/tests/zv_install_probe.exe" "$drive_c/tests/"
# A stand-in ffmpeg.exe on the search path: the install only records where it is.
cp "$build/tests/zv_install_probe.exe" "$drive_c/ffbin/ffmpeg.exe"

run() { setarch "$(uname -m)" -R wine "$@" </dev/null >>"$log" 2>&1; }
fail() { echo "install test: $*"; cat "$log"; exit 1; }
expect_exit() {
    local want=$1; shift
    local rc=0
    run "$@" || rc=$?
    [ "$rc" = "$want" ] || fail "expected exit $want, got $rc: $*"
}
probe() { run 'C:\tests\zv_install_probe.exe' "$@" || fail "probe $*"; }

install_dir=$(setarch "$(uname -m)" -R wine 'C:\tests\zv_install_probe.exe' install-dir </dev/null 2>/dev/null | tr -d '\r')
case "$install_dir" in
    [Cc]:\\*\\Programs\\Zentrove) ;;
    *) fail "default install folder is '$install_dir'" ;;
esac
unix_dir=$(winepath -u "$install_dir" 2>/dev/null)
installed_exe="$install_dir\\ZentroveConfig.exe"

# 1. Silent install from the distribution folder, with ffmpeg on the search path.
WINEPATH='C:\ffbin' expect_exit 0 'C:\dist\ZentroveConfig.exe' /install /silent
probe installed 'C:\ffbin\ffmpeg.exe'
# The thumbnail checks get the longest time limit: they check the picture, not the speed.
sed -i '/^\[general\]/,/^\[/ s/^TimeoutMs = .*/TimeoutMs = 120000\r/' "$unix_dir/Zentrove.ini"
probe thumbnail

# 2. The user edits the installed INI; a second install upgrades in place and keeps the edit,
#    while the library is held loaded by another process.
sed -i 's/^MaxSize = .*/MaxSize = 512/' "$unix_dir/Zentrove.ini"
printf '; the user was here\r\n' >>"$unix_dir/Zentrove.ini"
hold="$drive_c/hold"
mkdir -p "$hold"
(setarch "$(uname -m)" -R wine 'C:\tests\zv_install_probe.exe' hold 'C:\hold' </dev/null >>"$log" 2>&1 &)
for _ in $(seq 1 1200); do [ -e "$hold/held" ] && break; sleep 0.1; done
[ -e "$hold/held" ] || fail "the library was not held"
expect_exit 0 'C:\dist\ZentroveConfig.exe' /install /silent
touch "$hold/release"
[ -e "$unix_dir/Zentrove.dll.old" ] || fail "busy Zentrove.dll was not moved to Zentrove.dll.old"
cmp -s "$dist/Zentrove.dll" "$unix_dir/Zentrove.dll" || fail "new Zentrove.dll not in place"
grep -q '^MaxSize = 512' "$unix_dir/Zentrove.ini" || fail "user's MaxSize lost"
grep -q '^; the user was here' "$unix_dir/Zentrove.ini" || fail "user's comment lost"
probe installed
probe thumbnail

for _ in $(seq 1 1200); do [ -e "$hold/released" ] && break; sleep 0.1; done
[ -e "$hold/released" ] || fail "the library was not let go"

# 3. The library is no longer held: the next install removes what was moved aside. Then an
#    uninstall keeping the settings (the window's choice): the settings and texts stay.
expect_exit 0 'C:\dist\ZentroveConfig.exe' /install /silent
[ ! -e "$unix_dir/Zentrove.dll.old" ] || fail "Zentrove.dll.old left after an install with nothing busy"
probe uninstall-keep
probe uninstalled
left=$(cd "$unix_dir" && ls | sort | tr '\n' ' ')
[ "$left" = "LICENSE.txt README.txt Zentrove.ini ZentroveConfig.exe " ] || fail "left after keeping the settings: $left"

# 4. Reinstall over the kept settings, then the registered silent uninstall, run from the install
#    folder itself: the clean-up copy removes the folder after the program has ended.
expect_exit 0 'C:\dist\ZentroveConfig.exe' /install /silent
grep -q '^MaxSize = 512' "$unix_dir/Zentrove.ini" || fail "kept settings not used by the reinstall"
expect_exit 0 "$installed_exe" /uninstall /silent
for _ in $(seq 1 1200); do [ -e "$unix_dir" ] || break; sleep 0.1; done
[ ! -e "$unix_dir" ] || fail "install folder still there: $(ls "$unix_dir")"
probe uninstalled

# 5. A flat copy of the archive unpacked beside the user's own files and registered by hand
#    (regsvr32) after the install: the installed program's silent uninstall removes the
#    registrations and its own folder, and leaves every file of the copy as it was.
expect_exit 0 'C:\dist\ZentroveConfig.exe' /install /silent
dl="$drive_c/dl"
mkdir -p "$dl/docs" "$dl/licenses/otherapp"
cp "$dist"/* "$dl/"
printf '# my own notes\r\n' >"$dl/docs/manual.md"
printf 'licence of another program\r\n' >"$dl/licenses/otherapp/LICENSE"
sed -i 's/^MaxSize = .*/MaxSize = 320/' "$dl/Zentrove.ini"
printf '; edited in C:\\dl\r\n' >>"$dl/Zentrove.ini"
cp -a "$dl" "$scratch/dl-before"
expect_exit 0 regsvr32 /s 'C:\dl\Zentrove.dll'
probe registered 'C:\dl\Zentrove.dll'
expect_exit 0 "$installed_exe" /uninstall /silent
diff -r "$scratch/dl-before" "$dl" >>"$log" 2>&1 || fail "C:\\dl changed by the uninstall"
for _ in $(seq 1 1200); do [ -e "$unix_dir" ] || break; sleep 0.1; done
[ ! -e "$unix_dir" ] || fail "install folder still there after a registration from C:\\dl: $(ls "$unix_dir")"
probe uninstalled

# 6. A file of the user's own in the install folder keeps the folder, and only that file stays.
expect_exit 0 'C:\dist\ZentroveConfig.exe' /install /silent
echo mine >"$unix_dir/notes.txt"
expect_exit 0 "$installed_exe" /uninstall /silent
for _ in $(seq 1 1200); do [ "$(ls "$unix_dir" | tr '\n' ' ')" = "notes.txt " ] && break; sleep 0.1; done
[ "$(ls "$unix_dir" | tr '\n' ' ')" = "notes.txt " ] || fail "left after uninstall: $(ls "$unix_dir")"
# The clean-up copy gives up after its tries when something else stays.
for _ in $(seq 1 1200); do pgrep -f ZentroveCleanup.exe >/dev/null || break; sleep 0.1; done
probe uninstalled

# 7. Exit codes of the command line.
expect_exit 1 'C:\dist\ZentroveConfig.exe' /finishuninstall
echo keep >"$drive_c/notours/file.txt"
expect_exit 1 'C:\dist\ZentroveConfig.exe' /finishuninstall 'C:\notours'
[ -e "$drive_c/notours/file.txt" ] || fail "/finishuninstall deleted a folder that is not an install"
expect_exit 0 'C:\dist\ZentroveConfig.exe' /finishuninstall 'C:\never-existed'
rm "$drive_c/dist/Zentrove.ini"
expect_exit 1 'C:\dist\ZentroveConfig.exe' /install /silent
[ ! -e "$unix_dir/Zentrove.dll" ] || fail "an incomplete distribution installed something"

echo "install test: ok"
