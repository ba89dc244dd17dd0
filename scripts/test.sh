#!/bin/sh
# Builds everything and runs the whole test suite under Wine.
. "$(dirname "$0")/common.sh"
hp_build
trap hp_stop_wine EXIT
cd "$BUILD_DIR"
ctest --no-tests=error --output-on-failure --parallel "$HP_JOBS" --timeout 300 "$@"
