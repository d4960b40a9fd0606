#!/usr/bin/env bash
# bench.sh [BENCHMARK...]: builds an optimised tree with the benchmarks into build-bench/ and runs every
# benchmark under bench/ (or those named, e.g. `scripts/bench.sh bench_wma trill_bench`), then prints
# every comparison: our time, the reference's, their ratio, its goal and whether it holds. Each program's
# own table and output go to build-bench/bench-logs/NAME.log. Benchmarks that need a display run under
# xvfb-run when there is none. Exits non-zero when a goal is missed or a benchmark fails.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
scripts/install-deps.sh
dir=build-bench
scripts/configure.sh "$dir" -DCMAKE_BUILD_TYPE=Release -DCORVO_BUILD_BENCH=ON >/dev/null
list="$dir/bench/benchmarks.txt"
# The list is written when the tree is generated, so it is there before anything is built.
declare -A program kind
names=()
while read -r name path how; do
    program[$name]=$path
    kind[$name]=$how
    names+=("$name")
done <"$list"
if [ $# -gt 0 ]; then
    for name in "$@"; do
        if [ -z "${program[$name]:-}" ]; then
            echo "bench.sh: no benchmark named $name; there are: ${names[*]}" >&2
            exit 2
        fi
    done
    names=("$@")
fi
cmake --build "$dir" -j"$(nproc)" --target "${names[@]}"

# Real media, for the benchmarks that also time the fetched files: without it their rows print "not
# measured: media missing", are counted apart and are no failure.
export CORVO_MEDIA_CACHE="${CORVO_MEDIA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corvo-media}"
logs="$dir/bench-logs"
mkdir -p "$logs"
ratios="$logs/ratios.txt"
: >"$ratios"
failed=()
for name in "${names[@]}"; do
    echo "== $name" | tee -a "$ratios"
    cmd=("${program[$name]}")
    if [ "${kind[$name]}" = display ] && [ -z "${DISPLAY:-}" ]; then
        cmd=(xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp" "${cmd[@]}")
    fi
    before=$(wc -l <"$ratios")
    if ! CORVO_BENCH_RATIOS="$root/$ratios" "${cmd[@]}" >"$logs/$name.log" 2>&1; then
        failed+=("$name")
    fi
    # What the program compared, as it printed it; a program that ended early compared nothing.
    if [ "$(wc -l <"$ratios")" -eq "$before" ]; then
        echo "$name: no comparison printed (see $logs/$name.log)" | tee -a "$ratios"
        failed+=("$name")
    else
        tail -n +"$((before + 1))" "$ratios"
        # A missed goal counts whatever the program's exit status says.
        if tail -n +"$((before + 1))" "$ratios" | grep -q -e ': FAIL' -e ', FAIL (' -e ': not measured ('; then
            [[ " ${failed[*]} " == *" $name "* ]] || failed+=("$name")
        fi
    fi
done
echo
missing=$(grep -c ': not measured: media missing' "$ratios" || true)
if ((missing > 0)); then
    echo "Not measured for want of fetched media (scripts/fetch-media.sh fetches it): $missing comparisons."
fi
if [ ${#failed[@]} -gt 0 ]; then
    echo "Missed a goal or failed: ${failed[*]} (logs in $logs/)"
    exit 1
fi
echo "Every goal holds."
