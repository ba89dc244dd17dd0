#!/bin/sh
# The main job: builds the module library, sets up a small sample machine in
# the build's Wine prefix and lets the stand-in daemon drive the module through
# Init, Start, a program brought to the foreground, another one reported by the
# companion module, Stop and Uninit. Then prints the "Profiles" store as the
# registry holds it. The white list names four applications, each installed
# where one of the finder's sources finds it: an Uninstall entry, a Steam
# library, an Epic manifest and a UWP package. Run it again: nothing is added
# twice. The machine-wide keys of the sample go at the end of the run.
. "$(dirname "$0")/common.sh"
hp_build
run="$BUILD_DIR/wine-run"
windows_path() { echo "Z:$1" | tr / '\\'; }

uninstall='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\HalvornSampleEditor'
steam='HKLM\SOFTWARE\Valve\Steam'
epic='HKLM\SOFTWARE\Epic Games\EpicGamesLauncher'
package='HKLM\SOFTWARE\Classes\Local Settings\Software\Microsoft\Windows\CurrentVersion\AppModel\Repository\Packages\HalvornSampleNotes_1.0.0.0_x64__h4lv0rn'
finish() {
  for key in "$uninstall" "$package"; do "$run" reg delete "$key" /f >/dev/null 2>&1 || true; done
  for key in "$steam" "$epic"; do "$run" reg delete "$key" /reg:32 /f >/dev/null 2>&1 || true; done
  hp_stop_wine
}
trap finish EXIT

sample="$BUILD_DIR/sample"
mkdir -p "$sample/Daemon" "$sample/Configurator"
for f in HalvornProfile.dll ProductInfo.dll standin_daemon.exe; do cp "$BUILD_DIR/$f" "$sample/Daemon/"; done
# Every program of the sample is the same small windowed helper under another name.
program() { mkdir -p "$(dirname "$sample/$1")"; cp "$BUILD_DIR/hp_window_child.exe" "$sample/$1"; }
program "Apps/Sample Editor/bin/editor.exe"
program "Steam/steamapps/common/Sample Racer/racer.exe"
program "Epic Games/Sample Quest/Binaries/quest.exe"
program "WindowsApps/Sample Notes/notes.exe"
program "Apps/Sketch Pad/sketchpad.exe"
program "Apps/Tile Viewer/viewer.exe"

cat > "$sample/Configurator/WhiteApps.dat" <<'LIST'
Sample Editor|editor.exe|0|HalvornSampleEditor
Sample Racer|racer.exe|48151|HalvornSampleRacer
Sample Quest|quest.exe|0|HalvornSampleQuest
Sample Notes|notes.exe|0|HalvornSampleNotes
LIST

"$run" reg add "$uninstall" /v DisplayName /d "Sample Editor" /f >/dev/null
"$run" reg add "$uninstall" /v InstallLocation /d "$(windows_path "$sample/Apps/Sample Editor")" /f >/dev/null

"$run" reg add "$steam" /reg:32 /v InstallPath /d "$(windows_path "$sample/Steam")" /f >/dev/null
printf '"AppState"\n{\n\t"appid"\t\t"48151"\n\t"name"\t\t"Sample Racer"\n\t"installdir"\t\t"Sample Racer"\n}\n' \
  > "$sample/Steam/steamapps/appmanifest_48151.acf"

mkdir -p "$sample/Epic/Data/Manifests"
"$run" reg add "$epic" /reg:32 /v AppDataPath /d "$(windows_path "$sample/Epic/Data/")" /f >/dev/null
printf '{\n\t"AppName": "HalvornSampleQuest",\n\t"DisplayName": "Sample Quest",\n\t"InstallLocation": "%s"\n}\n' \
  "$(windows_path "$sample/Epic Games/Sample Quest" | sed 's/\\/\\\\/g')" > "$sample/Epic/Data/Manifests/SampleQuest.item"

"$run" reg add "$package" /v DisplayName /d "Sample Notes" /f >/dev/null
"$run" reg add "$package" /v PackageRootFolder /d "$(windows_path "$sample/WindowsApps/Sample Notes")" /f >/dev/null

# The stand-in product-information library names the sample's product.
export HP_PRODUCT_INFO_QUERY=HalvornSample
echo "== white list (name|executable|Steam id|key)"
cat "$sample/Configurator/WhiteApps.dat"
echo "== stand-in daemon"
"$run" "$sample/Daemon/standin_daemon.exe" --foreground "$(windows_path "$sample/Apps/Sketch Pad/sketchpad.exe")" \
  --report "$(windows_path "$sample/Apps/Tile Viewer/viewer.exe")" |
  tr -d '\r' | grep -v '^  notice\|^GetExtension\|^ReleaseModule'

echo "== Profiles (name | path | state)"
"$run" reg query 'HKLM\Software\Tolvane\HalvornSample' /s 2>/dev/null | tr -d '\r' | awk '
  /^HKEY_/ { if (key != "" && path != "") rows = rows name " | " path " | " state "\n"; key = $0; name = ""; path = ""; state = "" }
  /\{5B6749F1-B86D-11E5-A837-0800200C9A66\}/ { sub(/.*REG_SZ */, ""); name = $0 }
  /\{5B677100-B86D-11E5-A837-0800200C9A66\}/ { sub(/.*REG_SZ */, ""); path = $0 }
  /\{5B6749F2-B86D-11E5-A837-0800200C9A66\}/ { state = ($NF == "0x1") ? "on" : "off" }
  END { if (key != "" && path != "") rows = rows name " | " path " | " state "\n"; printf "%s", rows }'
