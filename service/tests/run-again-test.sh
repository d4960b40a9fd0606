#!/usr/bin/env bash
# ./run.sh started again while the client it started runs, for real (the client and the local service of
# a built tree, on the display the test is given, under a window manager): the second start brings the
# client to the front and leaves the live service and its log alone; with the service gone, a start
# brings the service back on the same ports with the same certificates, and a refresh clicked in the
# running client reaches it.
#
#   run-again-test.sh SOURCE_DIR TREE
set -euo pipefail
source_dir=$1
tree=$(realpath "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/corvo-run-again.XXXXXX")
export HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CONFIG_HOME=$work/home/config
export XDG_CACHE_HOME=$work/home/cache XDG_MUSIC_DIR=$work/home/Music XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
export CORVO_RUN_TREE=$tree
# A sanitizer build's client loads its browser engine at run time: its leak check leaves that engine's
# thread-local storage out and ignores what only it holds, as the end-to-end suite runs it.
cat "$source_dir/cmake/lsan.supp" "$source_dir/shell/tests/display/runtime-loaded.lsan.supp" \
    "$source_dir/shell/tests/e2e/program.lsan.supp" >"$work/lsan.supp"
export LSAN_OPTIONS="suppressions=$work/lsan.supp:print_suppressions=0:use_tls=0"
state=$tree/run
log=$tree/local-service.log
first="" client="" third="" manager="" holder=""
fail() {
    echo "FAILED: $*" >&2
    for out in "$work"/*.out; do
        echo "--- $out" >&2
        cat "$out" >&2
    done
    echo "--- $log, from this test's first start" >&2
    tail -c "+${from:-1}" "$log" >&2
    exit 1
}
cleanup() {
    if [[ -n "$first" ]]; then
        kill -TERM "${client:-$first}" 2>/dev/null || true
        wait "$first" 2>/dev/null || true
    fi
    if [[ -n "$third" ]]; then
        kill -TERM "$third" 2>/dev/null || true
        wait "$third" 2>/dev/null || true
    fi
    if [[ -n "$holder" ]]; then
        kill -TERM "$holder" 2>/dev/null || true
        wait "$holder" 2>/dev/null || true
    fi
    if [[ -n "$manager" ]]; then
        kill -TERM "$manager" 2>/dev/null || true
        wait "$manager" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
# Waits for a condition (a command) within a bound of 60 s.
wait_for() {
    local i
    for ((i = 0; i < 600; i++)); do
        if "$@"; then return 0; fi
        sleep 0.1
    done
    return 1
}
alive() { kill -0 "$1" 2>/dev/null; }
logged() { grep -qa "$1" "$log"; }
# The window manager the user has (the end-to-end suite's).
if command -v openbox >/dev/null; then
    openbox --sm-disable >/dev/null 2>&1 &
    manager=$!
fi

rm -f "$state/client.pid" "$state/service.pid"
# A log with a line of an earlier start, to stay.
echo "a line of an earlier start" >"$log"
from=$(($(stat -c %s "$log") + 1))

"$source_dir/run.sh" >"$work/first.out" 2>&1 &
first=$!
# The first start's client and service: its children.
child() { ps -o pid=,comm= --ppid "$first" | awk -v name="$1" '$2 == name { print $1 }'; }
service=""
found() {
    client=$(child CorvoPC)
    service=$(child corvo_local_ser)
    [[ -n "$client" && -n "$service" ]]
}
wait_for found || fail "the first start runs no client and service"
# The client showed its first page: its window is up.
wait_for logged 'page GET /pc/discover.html' || fail "the client loaded no page"
cp "$log" "$work/log-before"

# Again, while the client runs: its window comes to the front; the service and its log are untouched.
status=0
timeout 120 "$source_dir/run.sh" >"$work/second.out" 2>&1 || status=$?
cmp -s -n "$(stat -c %s "$work/log-before")" "$work/log-before" "$log" || fail "the live service's log was rewritten"
tr -d '\000' <"$log" | cmp -s - "$log" || fail "the log holds NUL bytes"
[[ "$(tail -c "+$from" "$log" | grep -c '^CORVO_SERVICE_OVERRIDE=')" == 1 ]] || fail "a second service started"
head -c "$from" "$log" | grep -q "a line of an earlier start" || fail "the earlier start's lines are gone"
((status == 0)) || fail "the second start ended with $status"
grep -qa "already runs (process $client)" "$work/second.out" || fail "the second start did not find the client"
grep -qa "brought to the front" "$work/second.out" || fail "the client's window was not brought forward"
alive "$service" || fail "the live service was stopped"
alive "$client" || fail "the client ended"

# The service gone while the client runs: a start says so, starts it again where the client expects it
# (the same ports, the same CA file and certificates) appending to the log, brings the client forward and
# keeps the service until the client ends.
kill -KILL "$service"
wait_for eval '! alive "$service"' || fail "the service did not end"
override() { tail -c "+$1" "$log" | grep -m1 -a '^CORVO_SERVICE_OVERRIDE=' || true; }

# One of its ports taken meanwhile: a start says so and listens nowhere else, the client runs on, and a
# later start can still bring the service back.
port=$(override "$from" | sed -n 's|.*pages=https://127\.0\.0\.1:\([0-9]*\).*|\1|p')
[[ -n "$port" ]] || fail "no page port in the first start's address"
python3 -c 'import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen()
print("held", flush=True)
time.sleep(600)' "$port" >"$work/holder.out" 2>&1 &
holder=$!
wait_for grep -q held "$work/holder.out" || fail "the test could not take port $port"
status=0
timeout 120 "$source_dir/run.sh" >"$work/taken.out" 2>&1 || status=$?
kill "$holder"
wait "$holder" 2>/dev/null || true
holder=""
((status == 1)) || fail "a start with a port of the service taken ended with $status"
grep -qa "port $port: the port is taken" "$work/taken.out" || fail "the start did not name the port taken"
grep -qa "quit the client and run ./run.sh again" "$work/taken.out" || fail "the start gave no way on"
alive "$client" || fail "the client ended"
[[ -s "$state/service.pid" ]] || fail "the failed start took the record of the client's service with it"

cp "$log" "$work/log-at-kill"
size=$(stat -c %s "$log")
"$source_dir/run.sh" >"$work/third.out" 2>&1 &
third=$!
again=""
restarted() {
    again=$(ps -o pid=,comm= --ppid "$third" | awk '$2 == "corvo_local_ser" { print $1 }')
    [[ -n "$again" ]] && grep -qa "started again" "$work/third.out"
}
wait_for restarted || fail "the start with the service gone did not start it again"
wait_for grep -qa "brought to the front" "$work/third.out" || fail "the client's window was not brought forward"
grep -qa "ended; starting it again" "$work/third.out" || fail "the start did not say the service had ended"
cmp -s -n "$size" "$work/log-at-kill" "$log" || fail "the log was rewritten"
[[ -n "$(override "$((size + 1))")" ]] || fail "the service started again printed no address"
[[ "$(override "$((size + 1))")" == "$(override "$from")" ]] ||
    fail "the service started again elsewhere: $(override "$((size + 1))") after $(override "$from")"
alive "$client" || fail "the client ended"

# The user refreshes the client's page (its title bar's button): the page and its gateway call reach the
# service started again, over TLS the client trusts since its start, and the gateway takes the call.
reached() {
    tail -c "+$((size + 1))" "$log" | grep -qax 'page GET /pc/discover.html' &&
        tail -c "+$((size + 1))" "$log" |
        grep -qax 'gateway gatu.ruvarira.cuser.facade.corvouserservice.getsignedinuser '
}
refreshed=0
for _ in 1 2; do
    "$source_dir/service/tests/click-title-button.py" "$source_dir/res/xml/main.xml" "$client" refresh \
        >>"$work/click.out" 2>&1 || fail "the client's window could not be clicked"
    if wait_for reached; then
        refreshed=1
        break
    fi
done
((refreshed)) || fail "a refresh in the client did not reach the service started again"
if tail -c "+$((size + 1))" "$log" | grep -qa '^gateway .*refused'; then
    fail "the service started again refused the client's calls"
fi

# The client quits: the first start ends, and the start that brought the service back ends with its
# service; their records go with them.
kill -TERM "$client"
status=0
wait "$first" || status=$?
first=""
((status == 0)) || fail "the first start ended with $status"
status=0
wait "$third" || status=$?
third=""
((status == 0)) || fail "the start that brought the service back ended with $status"
wait_for eval '! alive "$again"' || fail "the service started again outlived the client"
[[ ! -e "$state/client.pid" && ! -e "$state/service.pid" ]] || fail "the starts left their records"
echo "run.sh started again: passed"
