#!/usr/bin/env bash
# Installs what is missing, builds the release tree into build/ and runs the client.
#
#   ./run.sh                        the client against the bundled local service, started here and
#                                   stopped when the client ends (its log: build/local-service.log,
#                                   appended to by every start; its certificates and ports: build/run/service)
#   ./run.sh --service 'VALUE'      the client against another service; nothing local starts
#   CORVO_SERVICE_OVERRIDE='VALUE' ./run.sh      the same
#   ./run.sh --build-only           build, run nothing
#
# A SIGTERM, SIGHUP or SIGINT sent to this script alone (a process manager's stop, a kill of its id) is
# passed on to the client it started, which quits as from its tray menu; then the service stops.
#
# Run again while the client runs, it builds nothing, brings the client's window to the front and leaves
# its service and that service's log alone. When that service has ended, it starts it again on the same
# ports with the same certificates, so that the client's next call (a page refreshed) finds it; it then
# runs until the client ends.
#
# VALUE has the form of CORVO_SERVICE_OVERRIDE ("gateway=host:port;ca=/path/ca.pem;pages=https://host:port",
# see README.md). Any other argument goes to the client. CORVO_RUN_TREE names a tree built already to run
# from instead of build/ (nothing is built then).
set -euo pipefail
cd "$(dirname "$0")"

service="${CORVO_SERVICE_OVERRIDE:-}"
build_only=0
client_args=()
while (($#)); do
    case "$1" in
        --build-only) build_only=1 ;;
        --service)
            if (($# < 2)) || [[ -z "$2" ]]; then
                echo "run.sh: --service needs the service's value" >&2
                exit 2
            fi
            service="$2"
            shift
            ;;
        --service=*) service="${1#--service=}" ;;
        *) client_args+=("$1") ;;
    esac
    shift
done

tree="${CORVO_RUN_TREE:-build}"
client="$tree/bin/CorvoPC"
service_program="$tree/bin/corvo_local_service"
# What a start of this script runs, by process id, for the next start to find.
state="$tree/run"

# The process recorded in the file, when it still runs the program (not a later process given its id;
# the program's file may have been built again since it started).
running() {
    local pid exe
    pid=$(cat "$1" 2>/dev/null || true)
    [[ "$pid" =~ ^[0-9]+$ ]] || return 1
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || return 1
    [[ "${exe% (deleted)}" == "$(realpath -m "$2")" ]] || return 1
    echo "$pid"
}

log="$tree/local-service.log"
# The service keeps its certificates, CA file and ports here, to start again where a running client
# expects it.
kept="$(realpath -m "$state/service")"

# Starts the local service (its arguments follow the words for the log), which reads its standard input from
# this script: when the script ends, however it ends, the service sees the end of its input and stops.
# Its log is only ever appended to: a service still writing to it (from a start whose client went) keeps
# its lines. Sets service_pid, override (the value pointing the client at it), pages and from (where
# this start's lines begin in the log); ends the script when the service does not start.
start_service() {
    from=$(($(stat -c %s "$log" 2>/dev/null || echo 0) + 1))
    printf '\n==== %s: ./run.sh %s\n' "$(date '+%F %T')" "$1" >>"$log"
    shift
    exec 3> >(exec "$service_program" --state "$kept" "$@" >>"$log" 2>&1)
    service_pid=$!
    echo "$service_pid" >"$state/service.pid"
    trap stop_service EXIT

    # The service prints the value that points the client at it once it listens.
    override=""
    for _ in $(seq 1 300); do
        line=$(tail -c "+$from" "$log" | grep -m1 '^CORVO_SERVICE_OVERRIDE=' || true)
        if [[ -n "$line" ]]; then
            override=${line#CORVO_SERVICE_OVERRIDE=\'}
            override=${override%\'}
            break
        fi
        if ! kill -0 "$service_pid" 2>/dev/null; then
            break
        fi
        sleep 0.1
    done
    if [[ -z "$override" ]]; then
        echo "run.sh: the local service did not start; its log:" >&2
        tail -c "+$from" "$log" >&2 || true
        if [[ " $* " == *" --same-ports "* ]]; then
            echo "run.sh: quit the client and run ./run.sh again." >&2
        fi
        exit 1
    fi
    pages=${override##*pages=}
    pages=${pages%%;*}
}
stop_service() {
    exec 3>&- || true
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
    # This start's records go with the client (a later start may have written its own). While the client
    # runs on, the record of its service stays, for a later start to find the service gone.
    if ! running "$state/client.pid" "$client" >/dev/null; then
        if [[ "$(cat "$state/service.pid" 2>/dev/null)" == "$service_pid" ]]; then
            rm -f "$state/service.pid"
        fi
        rm -f "$state/client.pid"
    fi
}
# The QR codes' addresses, here as the service prints them, until this script ends.
show_qr_codes() {
    echo "To sign in by QR code, open the address printed below for it (a click here, or curl)."
    tail -c "+$from" --pid=$$ -f "$log" 2>/dev/null | grep --line-buffered '^qr-code ' &
}

# The client already runs: its window comes to the front (a second client start asks the running one),
# and nothing of its service is touched; nothing is built under it either.
if ((!build_only)) && client_pid=$(running "$state/client.pid" "$client"); then
    if [[ -z "$service" && -s "$state/service.pid" ]] && ! running "$state/service.pid" "$service_program" >/dev/null; then
        # Its service has ended: it starts again where the client expects it, trusted by the client as
        # before, and this start keeps it until the client ends.
        echo "run.sh: the client runs (process $client_pid), but its local service had ended; starting it again."
        start_service "starts the local service again for the running client" --same-ports
        echo "run.sh: the local service was started again at $pages, on the same ports (its log: $log)."
        echo "Refresh the client's page (or repeat what failed) to carry on. Demo account: demo, password corvo-demo."
        show_qr_codes
        echo "The service runs until the client ends (Ctrl-C here stops it)."
        "$client" "${client_args[@]}" || true
        tail --pid="$client_pid" -f /dev/null 2>/dev/null || true
        exit 0
    fi
    echo "run.sh: the client already runs (process $client_pid); bringing its window to the front."
    exec "$client" "${client_args[@]}"
fi

if [[ -z "${CORVO_RUN_TREE:-}" ]]; then
    scripts/build-release.sh
fi
if ((build_only)); then
    exit 0
fi
mkdir -p "$state"

if [[ -n "$service" ]]; then
    export CORVO_SERVICE_OVERRIDE="$service"
    exec "$client" "${client_args[@]}"
fi

start_service "starts the local service"
echo "Local service at $pages (its log: $log). Demo account: demo, password corvo-demo."
show_qr_codes
echo "Quit the client (its tray menu, or Ctrl-C here) to stop both."

# The client runs beside this script, which waits for it; its process id is recorded for a later start
# (the shell becomes the client). A SIGTERM, SIGHUP or SIGINT that reaches this script (a process
# manager's stop, a kill of its id, Ctrl-C here) is passed on to the client, which quits as from its tray
# menu; the script waits on, and its end then stops the service. The client has a process group of its
# own, so that a Ctrl-C here reaches it once, through this script.
client_child=""
early_signal=""
pass_on() {
    if [[ -n "$client_child" ]]; then
        kill -"$1" "$client_child" 2>/dev/null || true
    else
        early_signal=$1
    fi
}
trap 'pass_on TERM' TERM
trap 'pass_on HUP' HUP
trap 'pass_on INT' INT
set -m
CORVO_SERVICE_OVERRIDE="$override" sh -c 'echo $$ >"$0"; exec "$@"' "$state/client.pid" "$client" \
    "${client_args[@]}" &
client_child=$!
set +m
if [[ -n "$early_signal" ]]; then
    kill -"$early_signal" "$client_child" 2>/dev/null || true
fi
while :; do
    status=0
    wait "$client_child" || status=$?
    # A signal passed on ends the wait (above 128) while the client still runs.
    if ((status > 128)) && kill -0 "$client_child" 2>/dev/null; then
        continue
    fi
    break
done
exit "$status"
