#!/bin/sh
# The main job: builds the module library, sets up a small sample machine in
# the build's Wine prefix (a white list beside the library, an installed
# application named in it) and lets the stand-in daemon drive the module
# through Init, Start, a process reported by the companion module, Stop and
# Uninit. Then prints the "Profiles" store as the registry holds it. Run it
# again: nothing is added twice.
. "$(dirname "$0")/common.sh"
hp_build
trap hp_stop_wine EXIT
run="$BUILD_DIR/wine-run"
windows_path() { echo "Z:$1" | tr / '\\'; }

sample="$BUILD_DIR/sample"
mkdir -p "$sample/Daemon" "$sample/Configurator" "$sample/Apps/Sample Editor/bin"
for f in HalvornProfile.dll ProductInfo.dll standin_daemon.exe; do cp "$BUILD_DIR/$f" "$sample/Daemon/"; done
cp "$BUILD_DIR/hp_window_child.exe" "$sample/Apps/Sample Editor/bin/editor.exe"
printf 'Sample Editor|editor.exe|0|HalvornSampleEditor\n' > "$sample/Configurator/WhiteApps.dat"
uninstall='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\HalvornSampleEditor'
"$run" reg add "$uninstall" /v DisplayName /d "Sample Editor" /f >/dev/null
"$run" reg add "$uninstall" /v InstallLocation /d "$(windows_path "$sample/Apps/Sample Editor")" /f >/dev/null

# The stand-in product-information library names the sample's product.
export HP_PRODUCT_INFO_QUERY=HalvornSample
echo "== white list: $(cat "$sample/Configurator/WhiteApps.dat")"
echo "== stand-in daemon"
"$run" "$sample/Daemon/standin_daemon.exe" | tr -d '\r' | grep -v '^  notice\|^GetExtension\|^ReleaseModule'

echo "== Profiles (name | path | state)"
"$run" reg query 'HKLM\Software\Tolvane\HalvornSample' /s 2>/dev/null | tr -d '\r' | awk '
  /^HKEY_/ { if (key != "" && path != "") rows = rows name " | " path " | " state "\n"; key = $0; name = ""; path = ""; state = "" }
  /\{5B6749F1-B86D-11E5-A837-0800200C9A66\}/ { sub(/.*REG_SZ */, ""); name = $0 }
  /\{5B677100-B86D-11E5-A837-0800200C9A66\}/ { sub(/.*REG_SZ */, ""); path = $0 }
  /\{5B6749F2-B86D-11E5-A837-0800200C9A66\}/ { state = ($NF == "0x1") ? "on" : "off" }
  END { if (key != "" && path != "") rows = rows name " | " path " | " state "\n"; printf "%s", rows }'
