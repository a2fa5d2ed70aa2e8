#!/usr/bin/env bash
# Runs a command on a desktop that has a screen reader listening, as far as
# a Qt program can tell: a private D-Bus session, a virtual X server
# (Xvfb), the AT-SPI bus with accessibility switched on, and the AT-SPI
# registry. Nothing outside this run's own buses and display is touched.
#   with_atspi.sh COMMAND [ARGUMENT]...
set -euo pipefail
if [ -z "${KX7_IN_ATSPI_SESSION:-}" ]; then
  for tool in dbus-run-session xvfb-run /usr/libexec/at-spi-bus-launcher; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (at-spi2-core, xvfb, dbus)"; exit 77; }
  done
  export KX7_IN_ATSPI_SESSION=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1200x24" "$0" "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
fi
/usr/libexec/at-spi-bus-launcher --launch-immediately &
launcher=$!
trap 'kill $launcher 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
  sleep 0.1
done
# What a screen reader does when it starts: accessibility on.
for property in IsEnabled ScreenReaderEnabled; do
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
    org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:$property variant:boolean:true >/dev/null
done
export QT_QPA_PLATFORM=xcb KX7_TEST_PLATFORM=xcb QT_ACCESSIBILITY=1
"$@"
