#!/bin/sh
# Builds the module library and lets the stand-in daemon load it and drive its
# module through a whole Init, Start, Stop, Uninit cycle.
. "$(dirname "$0")/common.sh"
hp_build
trap hp_stop_wine EXIT
dll="$BUILD_DIR/HalvornProfile.dll"
echo "== $dll"
x86_64-w64-mingw32-objdump -p "$dll" | awk '
  /DLL Name:/ { print "imports " $3 }
  /\[Ordinal\/Name Pointer\] Table/ { exports = 1; next }
  exports && /^\t\[/ { print "exports " $NF; count++ }
  exports && /^$/ { exports = 0 }
  END { if (!count) print "exports nothing yet" }'
echo "== stand-in daemon"
"$BUILD_DIR/wine-run" "$BUILD_DIR/standin_daemon.exe" "$dll"
