# Sourced by the scripts that build one program and run it.
# zv_build_target ROOT TARGET: installs what is missing, configures the build folder and builds
# TARGET there; sets and exports build and ZV_BUILD_DIR, and leaves the shell in ROOT.
zv_build_target() {
    local root=$1 target=$2
    cd "$root"
    bash tools/setup.sh

    build=${ZV_BUILD_DIR:-$root/build}
    export ZV_BUILD_DIR=$build
    # A fresh folder skips the tests; an existing one keeps its settings, so that tools/test.sh
    # in the same folder still finds its tests.
    local tests=()
    [ -f "$build/CMakeCache.txt" ] || tests=(-DZV_TESTS=OFF)
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${tests[@]}" \
          -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" >/dev/null
    cmake --build "$build" -j "$(nproc)" --target "$target" >/dev/null
}
