#!/usr/bin/env bash
# Builds the Debian package of a configured build folder and checks it as a
# user would get it: lintian over the whole package (no error, no warning),
# its file list, the desktop entry and metainfo, every manual page, the bash
# completion, and the programs run from the extracted package (--version,
# and --demo finding the packaged controller beside kx7sim).
#   scripts/check-package.sh BUILD_FOLDER
set -euo pipefail
build=${1:?usage: scripts/check-package.sh BUILD_FOLDER}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/kx7sim_*.deb | head -n 1)
echo "=== package: $deb" >&2

# Debian's own judge of a package: every error and warning fails the check
# (informational tags and overrides are not ours to hide here).
if ! command -v lintian >/dev/null; then
  echo "error: lintian is missing; scripts/install-deps.sh test installs it" >&2
  exit 1
fi
lintian_out=$(lintian --fail-on none --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true)
if grep -E '^(E|W): ' <<<"$lintian_out"; then
  echo "error: lintian found the errors and warnings above in $deb" >&2
  exit 1
fi

completions=$(pkg-config --variable=completionsdir bash-completion 2>/dev/null || echo /usr/share/bash-completion/completions)
expected=(
  ./usr/bin/kx7sim
  ./usr/bin/kx7-controller
  ./usr/bin/kx7-term
  ./usr/share/applications/org.kelvo.kx7sim.desktop
  ./usr/share/metainfo/org.kelvo.kx7sim.metainfo.xml
  ./usr/share/man/man1/kx7sim.1.gz
  ./usr/share/man/man1/kx7-controller.1.gz
  ./usr/share/man/man1/kx7-term.1.gz
  ./usr/share/man/man5/kx7-term-script.5.gz
  ".$completions/kx7sim"
  ".$completions/kx7-controller"
  ".$completions/kx7-term"
  ./usr/share/doc/kx7sim/copyright
  ./usr/share/doc/kx7sim/changelog.gz
  ./usr/bin/kx7-server
  ./usr/share/man/man1/kx7-server.1.gz
  ./usr/share/man/man5/kx7-server.yaml.5.gz
  ".$completions/kx7-server"
  ./usr/lib/systemd/system/kx7-server.service
  ./usr/lib/sysusers.d/kx7-server.conf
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
# One name: the window's title bar says "TVR-KX7 Simulation V<version>"; the
# desktop entry and the metainfo say the same, and the entry's Demo action
# starts the demo.
desktop="$root/usr/share/applications/org.kelvo.kx7sim.desktop"
metainfo="$root/usr/share/metainfo/org.kelvo.kx7sim.metainfo.xml"
grep -qx 'Name=TVR-KX7 Simulation' "$desktop" || { echo "error: the desktop entry's Name is not the window's" >&2; exit 1; }
grep -q '<name>TVR-KX7 Simulation</name>' "$metainfo" || { echo "error: the metainfo's name is not the window's" >&2; exit 1; }
grep -qx 'Exec=kx7sim --demo' <(sed -n '/^\[Desktop Action Demo\]/,$p' "$desktop") ||
  { echo "error: the desktop entry has no Demo action starting kx7sim --demo" >&2; exit 1; }
for binary in kx7sim kx7-controller kx7-term; do
  grep -q "<binary>$binary</binary>" "$metainfo" || { echo "error: the metainfo does not provide $binary" >&2; exit 1; }
done
# Every page renders without a warning of man's (groff's) own.
for page in "$root"/usr/share/man/man*/*; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "error: $page: $warnings" >&2; exit 1; }
done
# The README lists every page that ships.
for page in "$root"/usr/share/man/man*/*.gz; do
  name=$(basename "$page" .gz)
  ref="${name%.*}(${name##*.})"
  grep -qF "$ref" "$(dirname "$0")/../README.md" || { echo "error: the README does not list $ref" >&2; exit 1; }
done
bash -n "$root$completions/kx7sim" || { echo "error: the bash completion does not parse" >&2; exit 1; }

# kx7-server's unit as systemd reads it, run on the packaged program (the
# unit's /usr/bin path points into the extracted package for the check).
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
