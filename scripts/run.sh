#!/bin/sh
# `make run`: plays from the run directory. When quarrytide-master is built
# beside the client, a master list on 127.0.0.1 that config.ini's
# master_list_url and version_check_url point at while the client runs
# (their old values come back afterwards). When quarrytide-server is built,
# a local match on 127.0.0.1 (with bots when the server offers them),
# announced to that master; otherwise the client alone. Without a DISPLAY
# everything runs on a private Xvfb. The server, the master and the Xvfb are
# stopped when the client exits.
set -u
source_dir=$(cd "$(dirname "$0")/.." && pwd)
run_dir=${1:-"$source_dir/build/run"}
# QT_RUN_PORT=0 (the tests) lets the server pick a free port from the start.
port=${QT_RUN_PORT:-32887}
# 1: the client opens on the server browser, which lists the local server
# through the master; 0: it connects straight to the local server.
start_on_browser=1

say() { echo "run.sh: $*" >&2; }

cd "$run_dir" 2>/dev/null || { say "no run directory $run_dir (build first: make build)"; exit 1; }
[ -x ./quarrytide ] || { say "$run_dir/quarrytide is missing (build first: make build)"; exit 1; }
if [ ! -f config.ini ]; then
    cp "$source_dir/data/config.ini" config.ini
    say "wrote a fresh config.ini"
fi
mkdir -p logs

xvfb_pid=""
master_pid=""
master_url=""
server_pid=""
client_pid=""
config_saved=""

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
    [ -n "$master_pid" ] && stop_pid "$master_pid"
    [ -n "$xvfb_pid" ] && stop_pid "$xvfb_pid"
    [ -n "$config_saved" ] && config_endpoints restore "$config_saved"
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

# config.ini's endpoint lines. "point URL" sets the two endpoints to the
# master at URL (leaves them for an empty URL) and lan_broadcast to loopback,
# and prints "key<TAB>old value<TAB>new value" lines; "restore SAVED" puts the
# old values back, except in a line the client has changed since. Every
# other byte of the file stays as it is.
config_endpoints() {
    python3 - "$@" <<'EOF'
import sys
paths = {"master_list_url": "/serverlist.json", "version_check_url": "/quarrytide/version/"}
# LAN discovery stays on this machine while the local match runs.
fixed = {"lan_broadcast": "127.255.255.255"}
action, arg = sys.argv[1], sys.argv[2]
with open("config.ini", "rb") as f:
    lines = f.read().split(b"\n")
saved = dict((l.split("\t")[0], l.split("\t")[1:]) for l in arg.split("\n") if l.count("\t") == 2)
report = []
for i, line in enumerate(lines):
    name, eq, value = line.partition(b"=")
    key = name.strip().decode("latin-1")
    if not eq or (key not in paths and key not in fixed) or (key in paths and action == "point" and not arg):
        continue
    current = value.strip().decode("latin-1")
    if action == "point":
        new = fixed[key] if key in fixed else arg + paths[key]
        report.append("%s\t%s\t%s" % (key, current, new))
    elif key in saved and current == saved[key][1]:
        new = saved[key][0]
    else:
        continue
    end = b"\r" if line.endswith(b"\r") else b""
    lines[i] = name + b"= " + new.encode("latin-1") + end
with open("config.ini", "wb") as f:
    f.write(b"\n".join(lines))
print("\n".join(report))
EOF
}

start_master() {
    # A fresh log each run, read for the port it picked (port 0: no clashes).
    : >logs/master.log
    setsid ./quarrytide-master --bind 127.0.0.1 --port 0 >>logs/master.log 2>&1 &
    master_pid=$!
    tries=0
    while :; do
        master_port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' logs/master.log | head -n1)
        [ -n "$master_port" ] && break
        tries=$((tries + 1))
        if [ $tries -ge 50 ] || ! kill -0 "$master_pid" 2>/dev/null; then
            say "the master did not start (see logs/master.log); going on without it"
            stop_pid "$master_pid"
            master_pid=""
            return 1
        fi
        sleep 0.1
    done
    master_url="http://127.0.0.1:$master_port"
    config_saved=$(config_endpoints point "$master_url")
    say "started quarrytide-master on $master_url (log: $run_dir/logs/master.log);"
    say "config.ini's master_list_url and version_check_url point at it until the client exits"
}

# True once the master lists the local server (the server has answered its check).
master_lists_server() {
    python3 - "$master_url" "$port" <<'EOF' 2>/dev/null
import sys, urllib.request
body = urllib.request.urlopen(sys.argv[1] + "/serverlist.json", timeout=1).read()
sys.exit(0 if ("zorv://127.0.0.1:%s" % sys.argv[2]).encode() in body else 1)
EOF
}

# Starts the server on $port (the arguments in $1); true once it has logged
# the port it listens on, which becomes $port.
launch_server() {
    log_start=$( (wc -c <logs/server.log) 2>/dev/null || echo 0)
    # shellcheck disable=SC2086
    # Its own session too: it is stopped after the client, not by Ctrl-C.
    setsid ./quarrytide-server --port "$port" $1 <&4 >>logs/server.log 2>&1 &
    server_pid=$!
    tries=0
    while :; do
        # Only this start's lines: another server answering pings on the port proves nothing.
        listening=$(tail -c +$((log_start + 1)) logs/server.log |
            sed -n 's/.*listening on 127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' | head -n1)
        if [ -n "$listening" ]; then
            port=$listening
            return 0
        fi
        if ! kill -0 "$server_pid" 2>/dev/null; then
            server_pid=""
            return 1
        fi
        tries=$((tries + 1))
        [ $tries -ge 100 ] && return 0
        sleep 0.1
    done
}

start_server() {
    help=$(./quarrytide-server --help 2>&1 || true)
    args=""
    case "$help" in *--bind*) args="$args --bind 127.0.0.1" ;; esac
    case "$help" in *--bots*) args="$args --bots 4" ;; esac
    case "$help" in *--master*) [ -n "$master_url" ] && args="$args --master $master_url" ;; esac
    # The console reads standard input: give it one that never ends.
    fifo=$(mktemp -u /tmp/qt-run-console.XXXXXX)
    mkfifo "$fifo"
    exec 4<>"$fifo"
    rm -f "$fifo"
    if ! launch_server "$args"; then
        case "$help" in
            *"0: any free port"*)
                say "the server could not take port $port (in use?); trying a free port"
                port=0
                launch_server "$args" ;;
        esac
    fi
    if [ -z "$server_pid" ]; then
        say "the server stopped; see logs/server.log. Starting the client alone."
        return 1
    fi
    say "started quarrytide-server on 127.0.0.1:$port with$args (log: $run_dir/logs/server.log)"
    tries=0
    while ! server_ready; do
        if ! kill -0 "$server_pid" 2>/dev/null; then
            say "the server stopped; see logs/server.log. Starting the client alone."
            server_pid=""
            return 1
        fi
        tries=$((tries + 1))
        [ $tries -ge 25 ] && { say "the server does not answer pings yet; going on anyway"; return 0; }
        sleep 0.2
    done
    # The browser fetches the list once as it opens: wait until the server is on it.
    if [ -n "$master_url" ]; then
        tries=0
        while ! master_lists_server; do
            tries=$((tries + 1))
            [ $tries -ge 25 ] && { say "the master does not list the server yet (see logs/master.log)"; break; }
            sleep 0.2
        done
    fi
    return 0
}

[ -n "${DISPLAY:-}" ] || start_xvfb

[ -x ./quarrytide-master ] && start_master
# Without a master, LAN discovery is still kept on loopback for the session.
[ -z "$config_saved" ] && config_saved=$(config_endpoints point "")
set --
if [ -x ./quarrytide-server ] && start_server && [ "$start_on_browser" = 0 ]; then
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
