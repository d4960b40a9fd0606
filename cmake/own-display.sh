#!/usr/bin/env bash
# own-display.sh COMMAND...: runs a display test entry on a private X server (Xvfb) of its own, so it
# needs no display from the shell and shares no pointer, keyboard focus or stacking with anything else. The
# server takes the first free display number itself (-displayfd), so servers started together never race
# for one. It serves the whole entry as it is (no reset when its last client leaves, which would
# refuse a connection made in that moment) and ends with the command, whose exit status this returns.
set -uo pipefail
folder=$(mktemp -d "${TMPDIR:-/tmp}/corvo-display.XXXXXX")
trap 'rm -rf "$folder"' EXIT
mkfifo "$folder/number"
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset 3>"$folder/number" >"$folder/server.log" 2>&1 &
server=$!
number=""
read -r -t 30 number <"$folder/number" || true
if [[ -z "$number" ]]; then
    echo "own-display.sh: the X server did not start:" >&2
    cat "$folder/server.log" >&2
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    exit 1
fi
# A time-out ends this script with SIGTERM: the test and the server end with it.
test=""
stop() {
    [[ -n "$test" ]] && kill "$test" 2>/dev/null
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    rm -rf "$folder"
}
trap stop EXIT
trap 'exit 143' TERM INT
DISPLAY=":$number" "$@" &
test=$!
wait "$test"
status=$?
test=""
exit "$status"
