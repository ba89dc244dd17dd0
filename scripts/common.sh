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

# Runs one step of the build with its output appended to the build's log. A
# failing step shows the whole log and ends the script with the step's status.
hp_logged() {
  status=0
  "$@" >>"$HP_BUILD_LOG" 2>&1 </dev/null || status=$?
  [ "$status" = 0 ] && return 0
  cat "$HP_BUILD_LOG" >&2
  echo "The build failed (status $status); its output is in $HP_BUILD_LOG" >&2
  exit "$status"
}

# Configures and builds into $BUILD_DIR and sets up its Wine prefix; what they
# print goes to $BUILD_DIR/build.log and is shown only when a step fails.
hp_build() {
  hp_install_missing
  mkdir -p "$BUILD_DIR"
  HP_BUILD_LOG=$BUILD_DIR/build.log
  : >"$HP_BUILD_LOG"
  hp_logged cmake -S "$HP_ROOT" -B "$BUILD_DIR" \
    -DCMAKE_TOOLCHAIN_FILE="$HP_ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo ${HP_WERROR:+-DHP_WERROR="$HP_WERROR"}
  hp_logged cmake --build "$BUILD_DIR" --parallel "$HP_JOBS"
  hp_logged "$HP_ROOT/scripts/wineprefix.sh" "$BUILD_DIR/wineprefix"
  echo "== built in $BUILD_DIR (its output: $HP_BUILD_LOG)"
}

hp_stop_wine() {
  "$HP_ROOT/scripts/wineprefix.sh" "$BUILD_DIR/wineprefix" --stop
}
