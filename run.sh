#!/usr/bin/env bash
# Installs what is missing, builds the release tree into build/ and runs the client.
#
#   ./run.sh                        the client against the bundled local service, started here and
#                                   stopped when the client ends (its log: build/local-service.log)
#   ./run.sh --service 'VALUE'      the client against another service; nothing local starts
#   CORVO_SERVICE_OVERRIDE='VALUE' ./run.sh      the same
#   ./run.sh --build-only           build, run nothing
#
# VALUE has the form of CORVO_SERVICE_OVERRIDE ("gateway=host:port;ca=/path/ca.pem;pages=https://host:port",
# see README.md). Any other argument goes to the client.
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

scripts/build-release.sh
if ((build_only)); then
    exit 0
fi

if [[ -n "$service" ]]; then
    export CORVO_SERVICE_OVERRIDE="$service"
    exec build/bin/CorvoPC "${client_args[@]}"
fi

# The local service reads its standard input from this script: when the script ends, however it ends,
# the service sees the end of its input and stops.
log=build/local-service.log
exec 3> >(exec build/bin/corvo_local_service >"$log" 2>&1)
service_pid=$!
stop_service() {
    exec 3>&- || true
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
}
trap stop_service EXIT

# The service prints the value that points the client at it once it listens.
override=""
for _ in $(seq 1 300); do
    line=$(grep -m1 '^CORVO_SERVICE_OVERRIDE=' "$log" 2>/dev/null || true)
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
    cat "$log" >&2 || true
    exit 1
fi
pages=${override##*pages=}
pages=${pages%%;*}
echo "Local service at $pages (its log: $log). Demo account: demo, password corvo-demo."
echo "Quit the client (its tray menu, or Ctrl-C here) to stop both."

status=0
CORVO_SERVICE_OVERRIDE="$override" build/bin/CorvoPC "${client_args[@]}" || status=$?
exit "$status"
