# Shared by the project's scripts: installs what is missing, configures and builds.
# Sourced, not run. Honours BUILD_DIR (default: build), HP_JOBS (how many
# jobs the build and the tests run at once; default: all cores) and HP_WERROR
# (ON or OFF; default: the build's own, ON).
set -eu
HP_ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$HP_ROOT/build}
HP_JOBS=${HP_JOBS:-$(nproc)}
HP_PACKAGES="g++-mingw-w64-x86-64-posix wine64 cmake googletest clang-format"

hp_install_missing() {
  missing=""
  for p in $HP_PACKAGES; do
    dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
  done
  [ -z "$missing" ] && return 0
  echo "Installing:$missing" >&2
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
}

hp_build() {
  hp_install_missing
  cmake -S "$HP_ROOT" -B "$BUILD_DIR" \
    -DCMAKE_TOOLCHAIN_FILE="$HP_ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo ${HP_WERROR:+-DHP_WERROR="$HP_WERROR"} >/dev/null
  cmake --build "$BUILD_DIR" --parallel "$HP_JOBS"
  "$HP_ROOT/scripts/wineprefix.sh" "$BUILD_DIR/wineprefix"
}

hp_stop_wine() {
  "$HP_ROOT/scripts/wineprefix.sh" "$BUILD_DIR/wineprefix" --stop
}
