#!/bin/sh
# `make run`: plays from the run directory. When quarrytide-server is built
# beside the client, a local match on 127.0.0.1 (with bots when the server
# offers them) and the client connected to it; otherwise the client alone.
# Without a DISPLAY everything runs on a private Xvfb. The server and the
# Xvfb are stopped when the client exits.
set -u
source_dir=$(cd "$(dirname "$0")/.." && pwd)
run_dir=${1:-"$source_dir/build/run"}
port=32887

say() { echo "run.sh: $*" >&2; }

cd "$run_dir" 2>/dev/null || { say "no run directory $run_dir (build first: make build)"; exit 1; }
[ -x ./quarrytide ] || { say "$run_dir/quarrytide is missing (build first: make build)"; exit 1; }
if [ ! -f config.ini ]; then
    cp "$source_dir/data/config.ini" config.ini
    say "wrote a fresh config.ini"
fi
mkdir -p logs

xvfb_pid=""
server_pid=""
client_pid=""

stop_pid() {
    # Polite first; a process that does not end within 5 s is killed.
    kill -TERM "$1" 2>/dev/null || return 0
    tries=0
    while kill -0 "$1" 2>/dev/null && [ $tries -lt 50 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    kill -KILL "$1" 2>/dev/null
    wait "$1" 2>/dev/null
    return 0
}

cleanup() {
    [ -n "$client_pid" ] && stop_pid "$client_pid"
    [ -n "$server_pid" ] && stop_pid "$server_pid"
    [ -n "$xvfb_pid" ] && stop_pid "$xvfb_pid"
}
trap cleanup EXIT
# Ctrl-C and kill end the client, whose exit then ends everything else.
trap '[ -n "$client_pid" ] && kill -TERM "$client_pid" 2>/dev/null' INT TERM

start_xvfb() {
    fifo=$(mktemp -u /tmp/qt-run-xvfb.XXXXXX)
    mkfifo "$fifo"
    # Its own session: Ctrl-C must reach the client, not pull the display from under it.
    setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo" 2>/dev/null &
    xvfb_pid=$!
    display=$(head -n1 "$fifo")
    rm -f "$fifo"
    if [ -z "$display" ]; then
        say "DISPLAY is unset and Xvfb did not start"
        exit 1
    fi
    DISPLAY=":$display"
    export DISPLAY
    say "DISPLAY is unset: running on a private Xvfb at $DISPLAY (nothing is shown;"
    say "take a look with: DISPLAY=$DISPLAY import -window root shot.png)"
}

# True once a server on 127.0.0.1:$port answers "HELLO" with "HI".
server_ready() {
    python3 - "$port" <<'EOF' 2>/dev/null
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(0.2)
try:
    s.sendto(b"HELLO", ("127.0.0.1", int(sys.argv[1])))
    sys.exit(0 if s.recvfrom(64)[0].startswith(b"HI") else 1)
except OSError:
    sys.exit(1)
EOF
}

start_server() {
    help=$(./quarrytide-server --help 2>&1 || true)
    args="--port $port"
    case "$help" in *--bind*) args="$args --bind 127.0.0.1" ;; esac
    case "$help" in *--bots*) args="$args --bots 4" ;; esac
    # The console reads standard input: give it one that never ends.
    fifo=$(mktemp -u /tmp/qt-run-console.XXXXXX)
    mkfifo "$fifo"
    exec 4<>"$fifo"
    rm -f "$fifo"
    # shellcheck disable=SC2086
    # Its own session too: it is stopped after the client, not by Ctrl-C.
    setsid ./quarrytide-server $args <&4 >>logs/server.log 2>&1 &
    server_pid=$!
    say "started quarrytide-server $args (log: $run_dir/logs/server.log)"
    tries=0
    while ! server_ready; do
        if ! kill -0 "$server_pid" 2>/dev/null; then
            say "the server stopped (is port $port in use?); see logs/server.log. Starting the client alone."
            server_pid=""
            return 1
        fi
        tries=$((tries + 1))
        [ $tries -ge 25 ] && { say "the server does not answer pings yet; connecting anyway"; return 0; }
        sleep 0.2
    done
    return 0
}

[ -n "${DISPLAY:-}" ] || start_xvfb

set --
if [ -x ./quarrytide-server ] && start_server; then
    set -- "-zorv://127.0.0.1:$port"
fi

run_client() {
    ./quarrytide "$@" &
    client_pid=$!
    say "started quarrytide${*:+ $*} (close its window or press Ctrl-C to stop)"
    wait "$client_pid"
    status=$?
    # A signal interrupts wait before the client has finished shutting down.
    while kill -0 "$client_pid" 2>/dev/null; do
        wait "$client_pid"
        status=$?
    done
    client_pid=""
    return "$status"
}

status=0
run_client "$@" || status=$?
if [ "$status" -eq 1 ] && [ $# -gt 0 ]; then
    # The connection failed at start-up (exit code 1): the server browser still works.
    say "the client could not connect to the local server; starting it without an address"
    status=0
    run_client || status=$?
fi
exit "$status"
