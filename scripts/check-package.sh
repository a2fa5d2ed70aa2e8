#!/usr/bin/env bash
# Builds the Debian package of a configured build folder and checks it as a
# user would get it: its file list, the desktop entry and metainfo, and the
# programs run from the extracted package (--version, and --demo finding the
# packaged controller beside kx7sim).
#   scripts/check-package.sh BUILD_FOLDER
set -euo pipefail
build=${1:?usage: scripts/check-package.sh BUILD_FOLDER}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/kx7sim_*.deb | head -n 1)
echo "=== package: $deb" >&2

expected=(
  ./usr/bin/kx7sim
  ./usr/bin/kx7-controller
  ./usr/share/applications/org.kelvo.kx7sim.desktop
  ./usr/share/metainfo/org.kelvo.kx7sim.metainfo.xml
  ./usr/share/man/man1/kx7sim.1
  ./usr/share/man/man1/kx7-controller.1
  ./usr/share/man/man1/kx7-term.1
  ./usr/bin/kx7-server
  ./usr/share/man/man1/kx7-server.1
  ./usr/share/man/man5/kx7-server.yaml.5
  ./usr/lib/systemd/system/kx7-server.service
  ./usr/lib/sysusers.d/kx7-server.conf
  ./usr/share/doc/kx7sim/LICENSE
  ./usr/share/doc/kx7sim/README.md
  ./usr/share/icons/hicolor/16x16/apps/kx7sim.png
  ./usr/share/icons/hicolor/48x48/apps/kx7sim.png
  ./usr/share/icons/hicolor/256x256/apps/kx7sim.png
)
files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in "${expected[@]}"; do
  grep -qxF "$file" <<<"$files" || { echo "error: the package lacks $file" >&2; exit 1; }
done
if grep -v -e '^./usr/' -e '^./$' <<<"$files"; then
  echo "error: the package puts files outside /usr (listed above)" >&2
  exit 1
fi
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || { echo "error: Depends lacks the Qt libraries" >&2; exit 1; }

dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/org.kelvo.kx7sim.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.kelvo.kx7sim.metainfo.xml" >/dev/null
man -l "$root/usr/share/man/man1/kx7sim.1" >/dev/null

# kx7-server's unit as systemd reads it, run on the packaged program (the
# unit's /usr/bin path points into the extracted package for the check).
man -l "$root/usr/share/man/man1/kx7-server.1" >/dev/null
man -l "$root/usr/share/man/man5/kx7-server.yaml.5" >/dev/null
grep -qx 'ExecStart=/usr/bin/kx7-server --config /etc/kx7/kx7-server.yaml' \
  "$root/usr/lib/systemd/system/kx7-server.service" || { echo "error: the unit does not start /usr/bin/kx7-server" >&2; exit 1; }
sed "s|=/usr/bin/kx7-server|=$root/usr/bin/kx7-server|" "$root/usr/lib/systemd/system/kx7-server.service" \
  >"$root/kx7-server.service"
systemd-analyze verify --man=no "$root/kx7-server.service"

version=$(sed -n 's/^project(kx7sim VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")
for program in kx7sim kx7-controller kx7-server; do
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/$program" --version)
  [ "$(head -n 1 <<<"$out")" = "$program $version" ] || { echo "error: $program --version said: $out" >&2; exit 1; }
done

# The demo must find the packaged controller beside kx7sim, not one from the
# build tree or the PATH: run it a few seconds on the offscreen platform.
config=$(mktemp -d -p "$root")
status=0
env -u KX7_CONTROLLER PATH=/usr/bin:/bin XDG_CONFIG_HOME="$config" QT_QPA_PLATFORM=offscreen \
  timeout -s TERM 4 "$root/usr/bin/kx7sim" --demo 2>"$root/demo.err" || status=$?
if [ "$status" -ne 124 ] && [ "$status" -ne 0 ]; then
  echo "error: the packaged kx7sim --demo ended with status $status:" >&2
  cat "$root/demo.err" >&2
  exit 1
fi
if grep -q 'kx7sim:' "$root/demo.err"; then
  echo "error: the packaged kx7sim --demo complained:" >&2
  cat "$root/demo.err" >&2
  exit 1
fi
echo "=== package checked" >&2
