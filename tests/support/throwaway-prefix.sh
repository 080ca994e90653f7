# Sourced by tests that run programs in a throwaway copy of the build's Wine prefix, so the
# prefix that the other tests share never sees what they register or install.
# zv_throwaway_prefix BUILD_DIR ROOT_DIR NAME: sets scratch, WINEPREFIX, HOME and the rest of the
# contained Wine environment, copies the prefix, starts a server for it and removes it all when
# the shell exits.
zv_throwaway_prefix() {
    local build=$1 root=$2 name=$3
    # Make sure the shared prefix exists and is booted before copying it.
    ZV_BUILD_DIR=$build "$root/tools/wine-run.sh" cmd /c exit </dev/null >/dev/null 2>&1 || true

    scratch=$(mktemp -d "${TMPDIR:-/tmp}/zv-$name-XXXXXX")
    export WINEPREFIX="$scratch/prefix"
    export HOME="$scratch/home"
    export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
    export WINEDEBUG=-all
    export WINEARCH=win64
    export DISPLAY="${ZV_DISPLAY:-:87}"
    trap zv_throwaway_cleanup EXIT
    mkdir -p "$HOME"
    # A copy of the prefix as it was set up, taken while no server was writing to it.
    tar -C "$build/wine/template" -cf - prefix | tar -C "$scratch" -xf -
    # Our own server for the copy; nothing Wine starts may hold ctest's output pipe.
    setarch "$(uname -m)" -R wineserver -p </dev/null >/dev/null 2>&1
}

zv_throwaway_cleanup() {
    wineserver -k </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true
    rm -rf "$scratch"
}
