#!/bin/sh
# Builds the module library and shows what it offers a daemon.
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

