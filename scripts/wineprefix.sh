#!/bin/sh
# Creates (once) and starts the private Wine prefix given as $1, with a persistent wineserver.
#   wineprefix.sh PREFIX          create if missing, start the server
#   wineprefix.sh PREFIX --stop   stop the server of that prefix only
set -eu
prefix=$1
loader=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver64
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='

if [ "${2:-}" = "--stop" ]; then
  [ -d "$prefix" ] && "$server" -k 2>/dev/null || true
  exit 0
fi

mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
if [ ! -f "$prefix/.hp-ready" ]; then
  echo "Creating Wine prefix $prefix" >&2
  "$loader" wineboot -i 9>&- </dev/null >/dev/null 2>&1 || true
  # Windows and a foreground window without an X server.
  "$loader" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f 9>&- </dev/null >/dev/null 2>&1
  # A crashing program ends at once instead of waiting in the crash debugger.
  aedebug='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
  "$loader" reg add "$aedebug" /v Debugger /d hp-no-debugger.exe /f 9>&- </dev/null >/dev/null 2>&1
  "$loader" reg add "$aedebug" /v Auto /d 1 /f 9>&- </dev/null >/dev/null 2>&1
  "$server" -w 9>&-
  touch "$prefix/.hp-ready"
fi
# A persistent server saves every Wine process the server's start-up. The
# prefix's system processes are started here too, with no descriptor of ours:
# started later by a test, they would hold its output pipe open and CTest would
# wait for them.
"$server" -p 9>&- </dev/null >/dev/null 2>&1 || true
"$loader" cmd /c exit 9>&- </dev/null >/dev/null 2>&1 || true
# The desktop process, for the same reason: the first window a test makes would
# start it. Asking for the desktop window waits until it exists.
"$loader" rundll32 user32.dll,GetDesktopWindow 9>&- </dev/null >/dev/null 2>&1 || true
