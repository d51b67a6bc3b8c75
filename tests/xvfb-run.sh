#!/bin/sh
# Runs a command under a private Xvfb on a free display and always stops it.
# -displayfd reports the display only once the server accepts clients, so
# several of these can start in parallel without lock-file races.
set -u
fifo=$(mktemp -u /tmp/qt-xvfb.XXXXXX)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo" 2>/dev/null &
xvfb_pid=$!
display=$(head -n1 "$fifo")
rm -f "$fifo"
trap 'kill $xvfb_pid 2>/dev/null; wait $xvfb_pid 2>/dev/null' EXIT INT TERM
if [ -z "$display" ]; then
    echo "xvfb-run.sh: Xvfb did not start" >&2
    exit 1
fi
DISPLAY=":$display" "$@"
