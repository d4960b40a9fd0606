#!/usr/bin/env bash
# ./run.sh started again while the client it started runs, for real (the client and the local service of
# a built tree, on the display the test is given): the second start brings the client to the front and
# leaves the live service and its log alone; with the service gone, it says so and starts nothing.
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
first="" client=""
fail() {
    echo "FAILED: $*" >&2
    for out in "$work"/*.out; do
        echo "--- $out" >&2
        cat "$out" >&2
    done
    exit 1
}
cleanup() {
    if [[ -n "$first" ]]; then
        kill -TERM "${client:-$first}" 2>/dev/null || true
        wait "$first" 2>/dev/null || true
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

# The service gone while the client runs: a start says so, starts no service and leaves the client be.
kill -KILL "$service"
wait_for eval '! alive "$service"' || fail "the service did not end"
size=$(stat -c %s "$log")
status=0
timeout 120 "$source_dir/run.sh" >"$work/third.out" 2>&1 || status=$?
((status == 1)) || fail "a start with the service gone ended with $status"
grep -q "local service it was started with has" "$work/third.out" || fail "the start did not say the service ended"
alive "$client" || fail "the client ended"
[[ "$(stat -c %s "$log")" == "$size" ]] || fail "a start with the client running wrote to the log"

# The client quits: the first start ends, its records with it.
kill -TERM "$client"
status=0
wait "$first" || status=$?
first=""
((status == 0)) || fail "the first start ended with $status"
[[ ! -e "$state/client.pid" && ! -e "$state/service.pid" ]] || fail "the first start left its records"
echo "run.sh started again: passed"
