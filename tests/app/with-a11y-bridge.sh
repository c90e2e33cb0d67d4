#!/usr/bin/env bash
# Runs the given test program with a screen reader's bus listening: an X server of its own, a
# session bus and the accessibility bus. Qt hands its accessibility events and names on only
# while such a bridge is active, which the offscreen platform never has.
# Exits 77 (skipped) when one of the programs is not installed.
set -u
launcher=""
for p in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
  if [ -x "$p" ]; then launcher="$p"; break; fi
done
for tool in Xvfb dbus-run-session; do
  if ! command -v "$tool" >/dev/null; then echo "skipped: $tool is not installed"; exit 77; fi
done
if [ -z "$launcher" ]; then echo "skipped: at-spi-bus-launcher is not installed"; exit 77; fi

work=$(mktemp -d)
trap 'kill "$xpid" 2>/dev/null; rm -rf "$work"' EXIT
# The X server picks a free display and says which.
Xvfb -displayfd 3 -screen 0 1440x960x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xpid=$!
for _ in $(seq 1 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
if [ ! -s "$work/display" ]; then echo "the X server did not start"; exit 1; fi
display=":$(cat "$work/display")"

export KESTRIX_A11Y_LAUNCHER="$launcher"
# Not exec'd: the X server is ended and the folder removed when the tests are over.
dbus-run-session -- bash -c '
  "$KESTRIX_A11Y_LAUNCHER" --launch-immediately >/dev/null 2>&1 &
  launcher=$!
  # The accessibility bus must answer before the tests start; a machine where it cannot come up
  # skips them rather than failing them.
  up=0
  for _ in $(seq 1 50); do
    if dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1; then
      up=1
      break
    fi
    sleep 0.1
  done
  if [ "$up" != 1 ]; then
    echo "skipped: the accessibility bus did not come up"
    kill $launcher 2>/dev/null
    exit 77
  fi
  "$@"
  rc=$?
  kill $launcher 2>/dev/null
  exit $rc
' bridge env DISPLAY="$display" QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    KESTRIX_A11Y_BRIDGE=1 XDG_RUNTIME_DIR="$work" "$@"
