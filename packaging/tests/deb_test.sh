#!/usr/bin/env bash
# The Debian package as a user gets it: built by CPack, clean for lintian, unpacked into a
# temporary root and run from there with nothing of the build tree in reach; its service units
# are what systemd-analyze accepts.
#   deb_test.sh BUILD_DIR SOURCE_DIR VERSION WORK_DIR
set -uo pipefail
build=$1 source=$2 version=$3 work=$4
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work" && mkdir -p "$work/home" "$work/state" || exit 1
cpack --config "$build/CPackConfig.cmake" -B "$work/cpack" -D CPACK_OUTPUT_FILE_PREFIX="$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/kestrel_*.deb) || fail "no package"
[ "$(dpkg-deb -f "$deb" Version)" = "$version-1" ] || fail "package version $(dpkg-deb -f "$deb" Version), not $version-1"
lintian --fail-on error,warning "$deb" 2>/dev/null || fail "lintian"

root=$work/root
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x"
bin=$root/usr/bin
for f in kestrel update romtool board usr/share/kestrel/board.rom usr/share/man/man1/kestrel.1.gz \
  usr/share/man/man1/update.1.gz usr/share/bash-completion/completions/kestrel usr/share/doc/kestrel/copyright; do
  case $f in usr/*) path=$root/$f ;; *) path=$bin/$f ;; esac
  [ -e "$path" ] || fail "the package has no ${path#"$root"}"
done
# Optimised programs without sanitizers, and no file naming the source or build tree.
for t in kestrel update romtool board; do
  readelf -d "$bin/$t" | grep -q 'NEEDED.*lib[at]san\|NEEDED.*libubsan' && fail "$t links a sanitizer"
done
hits=$(grep -rlF "$source" "$root") && fail "files that name the source tree: $hits"

# Run from elsewhere, with a bare environment: what the tools need comes from the package.
cd "$work" || exit 1
bare=(env -i PATH=/usr/bin:/bin HOME="$work/home" BOARD_STATE_DIR="$work/state")
run() { "${bare[@]}" "$@"; }
for t in kestrel update romtool board; do
  got=$(run "$bin/$t" --version | head -1)
  [[ $got == "$t $version"* ]] || fail "$t --version printed '$got'"
done
run "$bin/kestrel" list --group boot >"$work/list.out" 2>&1 || { cat "$work/list.out"; fail "kestrel list"; }
grep -q '^10080003  Fast Boot' "$work/list.out" || { cat "$work/list.out"; fail "kestrel list shows no Fast Boot"; }
run "$bin/update" info >"$work/info.out" 2>&1 || { cat "$work/info.out"; fail "update info"; }
# The installed firmware is the image the package carries: the board read it from share/kestrel.
grep -Eq '^version +[0-9]{2}\.[0-9]{2} ' "$work/info.out" || { cat "$work/info.out"; fail "update info shows no firmware version"; }

# Started without the function's subshell, so that $! is the server itself.
"${bare[@]}" "$bin/kestrel" serve --port 0 >"$work/serve.out" 2>&1 &
serve=$!
trap 'kill $serve 2>/dev/null; wait $serve 2>/dev/null' EXIT
url=
for _ in $(seq 1 100); do
  url=$(head -1 "$work/serve.out" | grep '^http://') && break
  kill -0 $serve 2>/dev/null || { cat "$work/serve.out"; fail "kestrel serve exited"; }
  sleep 0.1
done
[ -n "$url" ] || fail "kestrel serve printed no URL"
base=${url%%/\?*}
curl -sf "$base/api/v1/items" | grep -q '"Fast Boot"' || fail "the dashboard's API lists no Fast Boot"

# The units, against the package's own files (ExecStart, the man page) and this machine's targets.
units=$root/usr/lib/systemd/system
cp /lib/systemd/system/*.target "$units/" || exit 1
report=$(MANPATH=$root/usr/share/man systemd-analyze verify --root="$root" \
  kestrel-dashboard.service kestrel-metrics.service kestrel-metrics.timer 2>&1)
[ -z "$report" ] || fail "systemd-analyze verify: $report"
echo "package $(basename "$deb"): lintian clean, runs unpacked, units verified"
