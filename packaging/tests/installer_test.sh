#!/usr/bin/env bash
# The Windows installer under Wine, as a user runs it: a silent install into a chosen folder, the
# installed programs, the uninstaller, and nothing of it left afterwards.
#   installer_test.sh WORK_DIR VERSION MAKENSIS ARGUMENT... (the script last)
set -uo pipefail
work=$1 version=$2 makensis=$3
shift 3
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work" && mkdir -p "$work" || exit 1
setup=$work/kestrel-$version-setup.exe
"$makensis" -DOUTFILE="$setup" "$@" >"$work/makensis.log" 2>&1 || { cat "$work/makensis.log"; fail "makensis"; }

# The installed programs find their DLLs and the board's firmware in their own folders, not
# through the build's WINEPATH; Wine makes no desktop entries of the shortcuts on this machine.
unset WINEPATH
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-};winemenubuilder.exe=d"
drive=$WINEPREFIX/drive_c
folder="Program Files/Kestrel Test"
menu="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Kestrel"
# Everything on drive C named like the product or the uninstaller's temporary copy, but the
# updater's state (kestrel-update), which the programs keep, not the installer. Other tests share
# this prefix: what it holds is compared before and after.
ours() { find "$drive" -iname 'kestrel-update' -prune -o \( -iname '*kestrel*' -o -iname '~nsu*' \) -print | sort; }
registry() {
  wine regedit /E "$work\\$1" >/dev/null 2>&1 && iconv -f UTF-16 -t UTF-8 "$work/$1" | { grep -i 'kestrel\|~nsu' || true; } | sort
}
# What a run that failed halfway left.
rm -rf "${drive:?}/$folder" "$menu"
before=$(ours)
registry_before=$(registry registry-before.reg) || fail "regedit /E"

# /D takes the rest of the command line, spaces and all: the words are joined again.
# shellcheck disable=SC2086
wine "$setup" /S /D=C:\\${folder//\//\\} || fail "setup.exe /S exited $?"
for f in x86/Kestrel.dll x86/TamarackIa32.dll x86/Halvek.dll x86/Brisol.dll x86/kestrel.exe x86/update.exe \
  x64/TamarackX64.dll x64/Halvek.dll x64/update.exe rom/board.rom uninstall.exe; do
  [ -f "$drive/$folder/$f" ] || fail "not installed: $f"
done
for f in "Kestrel dashboard.lnk" "Uninstall Kestrel.lnk"; do
  [ -f "$menu/$f" ] || fail "no Start menu entry $f"
done

cd "$work" || exit 1
windows="C:\\${folder//\//\\}"
wine "$windows\\x86\\kestrel.exe" list --group boot >list.out 2>&1 || { cat list.out; fail "kestrel.exe list"; }
grep -q '^10080003  Fast Boot' list.out || { cat list.out; fail "kestrel.exe list shows no Fast Boot"; }
wine "$windows\\x86\\kestrel.exe" --version | grep -q "^kestrel $version" || fail "kestrel.exe --version"
for bits in x86 x64; do
  wine "$windows\\$bits\\update.exe" info >"info-$bits.out" 2>&1 || { cat "info-$bits.out"; fail "$bits update.exe info"; }
  grep -Eq '^version +[0-9]{2}\.[0-9]{2} ' "info-$bits.out" || { cat "info-$bits.out"; fail "$bits update.exe info: no version"; }
done

# The uninstaller hands over to a copy of itself in the temporary folder and returns at once.
wine "$windows\\uninstall.exe" /S || fail "uninstall.exe /S exited $?"
for _ in $(seq 1 60); do
  [ -e "$drive/$folder" ] || break
  sleep 0.5
done
[ ! -e "$drive/$folder" ] || fail "left in the installation folder: $(find "$drive/$folder")"
[ ! -e "$menu" ] || fail "left in the Start menu: $(find "$menu")"
# That copy, which cannot delete itself, goes at the next restart.
wineboot -r || fail "wineboot -r"
after=$(ours)
[ "$after" = "$before" ] || fail "left after uninstalling and a restart: $(diff <(echo "$before") <(echo "$after"))"
after=$(registry registry-after.reg)
[ "$after" = "$registry_before" ] || fail "left in the registry: $(diff <(echo "$registry_before") <(echo "$after"))"
echo "installer $(basename "$setup"): installed, ran, uninstalled; nothing left"
