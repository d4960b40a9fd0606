#!/usr/bin/env bash
# ./run.sh ended by a signal sent to its own process alone (a process manager's stop, a kill of its id):
# for SIGTERM, SIGHUP and SIGINT in turn, with this tree's client and service on the display the test is
# given, under a window manager, the script passes the signal on to the client, which quits as from its
# tray menu (and says so), and then the service stops; the script ends with the client's status and the
# records of both go.
#
#   run-signal-test.sh SOURCE_DIR TREE
set -euo pipefail
source_dir=$1
tree=$(realpath "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/corvo-run-signal.XXXXXX")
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
script="" client="" service="" manager=""
cleanup() {
    local pid
    for pid in "$client" "$script" "$service" "$manager"; do
        [[ -n "$pid" ]] && kill -KILL "$pid" 2>/dev/null || true
    done
    [[ -n "$manager" ]] && wait "$manager" 2>/dev/null || true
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
gone() { ! alive "$1"; }
# The window manager the user has (the end-to-end suite's).
if command -v openbox >/dev/null; then
    openbox --sm-disable >/dev/null 2>&1 &
    manager=$!
fi

# One case: the script started, its client's page up, the signal sent to the script alone. Answers 1
# with the fault in `fault` when the script, its client or its service misbehaves.
try_signal() {
    local signal=$1 out=$work/$1.out status
    rm -f "$state/client.pid" "$state/service.pid"
    from=$(($(stat -c %s "$log" 2>/dev/null || echo 0) + 1))
    # As a terminal or a process manager starts it: no signal ignored (a background job of this script
    # would ignore SIGINT).
    env --default-signal=INT "$source_dir/run.sh" >"$out" 2>&1 &
    script=$!
    child() { ps -o pid=,comm= --ppid "$script" | awk -v name="$1" '$2 == name { print $1 }'; }
    found() {
        client=$(child CorvoPC)
        service=$(child corvo_local_ser)
        [[ -n "$client" && -n "$service" ]]
    }
    wait_for found || { fault="the start runs no client and service"; return 1; }
    # The client showed its first page: its window is up and its quit signals go to its main loop.
    wait_for eval 'tail -c "+$from" "$log" | grep -qa "page GET /pc/discover.html"' ||
        { fault="the client loaded no page"; return 1; }

    kill -"$signal" "$script"
    wait_for gone "$client" || { fault="the client runs on after the script was sent SIG$signal"; return 1; }
    wait_for gone "$script" || { fault="the script runs on after its client ended"; return 1; }
    status=0
    wait "$script" || status=$?
    script=""
    ((status == 0)) || { fault="the script ended with $status"; return 1; }
    grep -qa "CorvoPC: quitting" "$out" || { fault="the client did not quit as from its tray menu"; return 1; }
    ! grep -qa "quitting at once" "$out" || { fault="the signal reached the client twice"; return 1; }
    wait_for gone "$service" || { fault="the service outlived the client"; return 1; }
    [[ ! -e "$state/client.pid" && ! -e "$state/service.pid" ]] || { fault="the start left its records"; return 1; }
}

failed=()
for signal in TERM HUP INT; do
    fault=""
    if ! try_signal "$signal"; then
        failed+=("SIG$signal: $fault")
        echo "--- SIG$signal: $fault; the script's output:" >&2
        cat "$work/$signal.out" >&2
        echo "--- $log, from this case's start" >&2
        tail -c "+$from" "$log" >&2
    fi
    # What a failed case left runs no longer, for the next.
    for pid in "$client" "$script" "$service"; do
        [[ -n "$pid" ]] && kill -KILL "$pid" 2>/dev/null || true
    done
    [[ -n "$script" ]] && wait "$script" 2>/dev/null || true
    client="" script="" service=""
done
if ((${#failed[@]})); then
    printf 'FAILED: %s\n' "${failed[@]}" >&2
    exit 1
fi
echo "run.sh ended by a signal: passed"
