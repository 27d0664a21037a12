#!/usr/bin/env bash
# Starts the real tavrin program in a real X server (Xvfb), waits for its
# window, closes it as a user would, and checks that the program ends at once
# with exit code 0.
set -euo pipefail
TAVRIN="$1"
CLOSER="$2"

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"; [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true' EXIT
cd "$WORK"

for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then DISPLAY_NUMBER=$n; break; fi
done
Xvfb ":$DISPLAY_NUMBER" -screen 0 1280x1024x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
export DISPLAY=":$DISPLAY_NUMBER"
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$DISPLAY_NUMBER" ] && break; sleep 0.1; done

unset QT_QPA_PLATFORM
"$TAVRIN" >"$WORK/tavrin.out" 2>&1 &
APP_PID=$!
"$CLOSER" Tavrin
for _ in $(seq 1 100); do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$APP_PID" 2>/dev/null; then
  echo "smoke: tavrin is still running 10 s after its window was closed" >&2
  kill -9 "$APP_PID"
  exit 1
fi
wait "$APP_PID"
rc=$?
cat "$WORK/tavrin.out"
echo "smoke: tavrin exited with $rc"
exit "$rc"
