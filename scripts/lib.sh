# Shared by scripts/test, scripts/run and scripts/wine-env. Source it; do not run it.
# shellcheck shell=bash

ORV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Debian packages the build, the Wine rig and the outside checking tools need.
ORV_PACKAGES=(
  cmake ninja-build ccache python3
  gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  # widl builds the main program's type library.
  mingw-w64-tools
  wine wine64 xvfb xauth x11-apps imagemagick googletest
  genisoimage xorriso 7zip p7zip-full udftools dumpet python3-pycdlib libcdio-dev libburn-dev g++ sox
  # The audio rig: Wine's decoders run on GStreamer; ffmpeg writes and checks the MP3/WMA fixtures.
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly gstreamer1.0-libav ffmpeg
  # The language runs start the program under each language's LC_ALL (Wine takes the code page
  # and UI language from it).
  locales
  # The dialog font's Latin face and the only CJK face the resource layout tests can measure with.
  fonts-liberation fonts-droid-fallback
)

# The locales of the language runs (LC_ALL=<locale>.UTF-8), generated when absent.
ORV_LOCALES=(en_US de_DE de_AT fr_FR ja_JP zh_CN)

orv_log() { printf '== %s\n' "$*" >&2; }

orv_install_deps() {
  local missing=() p
  for p in "${ORV_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    orv_log "installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
  orv_install_locales
}

# Generates only the missing ones, straight with localedef (no locale.gen edit, no full
# locale-gen run), so a machine that has them all spends one `locale -a` here.
orv_install_locales() {
  local have l sudo=""
  have=$(locale -a 2>/dev/null | tr 'A-Z' 'a-z')
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  for l in "${ORV_LOCALES[@]}"; do
    grep -qx "${l,,}.utf8" <<<"$have" && continue
    orv_log "generating locale $l.UTF-8"
    $sudo localedef -i "$l" -f UTF-8 "$l.UTF-8"
  done
}

# Only the 64-bit loader works on this kernel; the `wine` wrapper would pick the 32-bit one.
orv_find_wine() {
  ORV_WINE64=$(dpkg -L wine64 2>/dev/null | grep -E '/wine64$' | head -n1)
  [ -x "$ORV_WINE64" ] || ORV_WINE64=/usr/lib/wine/wine64
  ORV_WINESERVER=$(dirname "$ORV_WINE64")/wineserver
  [ -x "$ORV_WINESERVER" ] || ORV_WINESERVER=$(dirname "$ORV_WINE64")/wineserver64
  export ORV_WINE64 ORV_WINESERVER
}

orv_wine_env() {
  export WINEPREFIX="$1"
  export HOME="$2"
  export WINEARCH=win64
  export WINEDEBUG=${WINEDEBUG:--all}
  export WINEDLLOVERRIDES="mscoree,mshtml=,winedbg.exe=d"
}

# One Xvfb for the whole run; Wine ties its desktop to the display of the prefix's first process.
orv_start_xvfb() {
  local fifo pidfile="$1"
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  echo $! >"$pidfile"
  local num
  read -r -t 20 num <"$fifo" || { rm -f "$fifo"; orv_log "Xvfb did not start"; return 1; }
  rm -f "$fifo"
  export DISPLAY=":$num"
}

# A fresh private prefix: own HOME, no Z: drive, null sound, S: = sources, T: = test work folder
# (the third argument, else BUILD/testwork), Y: = the x86_64 build folder (a program started from a
# Unix path cannot start another).
orv_make_prefix() {
  local base="$1" build="$2" work="${3:-$2/testwork}"
  rm -rf "$base"
  mkdir -p "$base/home" "$work"
  orv_wine_env "$base/prefix" "$base/home"
  printf 'pcm.!default { type null }\nctl.!default { type null }\n' >"$HOME/.asoundrc"
  "$ORV_WINE64" wineboot -i >/dev/null 2>&1 || true
  "$ORV_WINESERVER" -w
  rm -f "$WINEPREFIX/dosdevices/z:"
  ln -sfn "$ORV_ROOT" "$WINEPREFIX/dosdevices/s:"
  ln -sfn "$work" "$WINEPREFIX/dosdevices/t:"
  ln -sfn "$build" "$WINEPREFIX/dosdevices/y:"
  # A: is a floppy: the folder for file access, the image for raw reads of \\.\A:.
  mkdir -p "$work/floppy-a"
  ln -sfn "$work/floppy-a" "$WINEPREFIX/dosdevices/a:"
  ln -sfn "$work/floppy-a.img" "$WINEPREFIX/dosdevices/a::"
  "$ORV_WINE64" reg add 'HKLM\Software\Wine\Drives' /v a: /t REG_SZ /d floppy /f >/dev/null 2>&1
  # Wine puts the Unix root on the desktop as "/"; Windows has no such item.
  "$ORV_WINE64" reg delete 'HKLM\Software\Microsoft\Windows\CurrentVersion\Explorer\Desktop\Namespace\{9D20AAE8-0625-44B0-9CA7-71889C2254D9}' /f >/dev/null 2>&1 || true
  # A crash must end the program at once: by default Wine starts winedbg (off here) and the
  # crashed process then stays frozen for good. A debugger that cannot start lets it end.
  "$ORV_WINE64" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ \
    /d 'orv-no-debugger' /f >/dev/null 2>&1
  # R:, U: and V: are folder-backed CD-ROM drives for tests that need GetDriveTypeW to report
  # them; the drive controller's tests put virtual drives behind some of them and leave the
  # others answering no MMC at all.
  orv_add_cjk_font_link
  orv_add_test_cdaudio "$build"
  orv_add_cdrom_letter r "$work/cdrom-r" u "$work/cdrom-u" v "$work/cdrom-v"
}

# Wine finds no Tahoma here: "MS Shell Dlg" becomes fontconfig's Liberation Sans, which has no CJK
# glyphs, and under a Japanese or Chinese locale Wine maps it to "MS UI Gothic"/"SimSun", absent too,
# so it falls to Droid Sans Fallback, which has no Latin glyphs. Either way half of a translated text
# would be drawn and measured as boxes. Keep the Latin face in every locale and link the CJK one to it.
# Not to "Tahoma": Wine links that missing face to Liberation Sans itself, and a link of ours would
# come first and make the whole text Droid's.
# Wine looks the link up by the chosen face's full name, so bold text needs its own entries
# ("Liberation Sans Bold"); Droid has no bold face and is emboldened by Wine.
orv_add_cjk_font_link() {
  local f link='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink'
  local subst='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes'
  for f in 'Liberation Sans' 'Liberation Sans Bold' 'DejaVu Sans' 'DejaVu Sans Bold'; do
    "$ORV_WINE64" reg add "$link" /v "$f" /t REG_MULTI_SZ /d 'DroidSansFallbackFull.ttf,Droid Sans Fallback' /f \
      >/dev/null 2>&1
  done
  for f in 'MS UI Gothic' 'SimSun'; do
    "$ORV_WINE64" reg add "$subst" /v "$f" /t REG_SZ /d 'Liberation Sans' /f >/dev/null 2>&1
  done
}

# Puts the test MCI CD-audio driver in place of Wine's: winmm takes the "CDAudio" driver from
# HKLM\Software\Microsoft\Windows NT\CurrentVersion\MCI (not MCI32). Without a built driver the
# prefix keeps Wine's own. Runs before the letters' wineserver restart, which ends the server it starts.
orv_add_test_cdaudio() {
  local dll="$1/testing/fakecda/fakecda.dll"
  [ -f "$dll" ] || return 0
  mkdir -p "$WINEPREFIX/drive_c/orvrig"
  cp "$dll" "$WINEPREFIX/drive_c/orvrig/fakecda.dll"
  "$ORV_WINE64" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\MCI' /v CDAudio /t REG_SZ \
    /d 'C:\orvrig\fakecda.dll' /f >/dev/null 2>&1
}

# Adds folder-backed CD-ROM drive letters to the prefix:
#   orv_add_cdrom_letter d /path/to/folder [e /other/folder ...]
# GetDriveTypeW then reports DRIVE_CDROM for each. Restarts the wineserver once (Wine takes a new
# letter only at its start).
orv_add_cdrom_letter() {
  local letter folder try missing letters=()
  while [ $# -ge 2 ]; do
    letter="${1,,}" folder="$2"
    shift 2
    mkdir -p "$folder"
    ln -sfn "$folder" "$WINEPREFIX/dosdevices/${letter}:"
    letters+=("$letter")
  done
  # On a loaded machine a letter's value was once missing after the restart (the drive then
  # counts as a fixed disk): each is read back after it and written again where it is missing.
  missing=("${letters[@]}")
  for try in 1 2 3; do
    for letter in "${missing[@]}"; do
      "$ORV_WINE64" reg add 'HKLM\Software\Wine\Drives' /v "${letter}:" /t REG_SZ /d cdrom /f >/dev/null 2>&1
    done
    "$ORV_WINESERVER" -k || true
    "$ORV_WINESERVER" -w || true
    # Through a file: Wine's own processes would hold a pipe open.
    "$ORV_WINE64" reg query 'HKLM\Software\Wine\Drives' >"$WINEPREFIX/drives.txt" 2>/dev/null
    "$ORV_WINESERVER" -k || true
    "$ORV_WINESERVER" -w || true
    missing=()
    for letter in "${letters[@]}"; do
      grep -qi "^ *${letter}:.*cdrom" "$WINEPREFIX/drives.txt" || missing+=("$letter")
    done
    rm -f "$WINEPREFIX/drives.txt"
    [ ${#missing[@]} -eq 0 ] && return 0
    orv_log "CD letters ${missing[*]} missing from the prefix's drives; adding them again"
  done
  return 0
}
