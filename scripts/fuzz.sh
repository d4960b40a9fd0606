#!/usr/bin/env bash
# fuzz.sh [CODEC...] [SECONDS]: builds the decoder library's libFuzzer entries with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (float conversions included, halting on the first report) into build-fuzz/, then
# fuzzes each codec named (every codec by default) for SECONDS (60 by default), one after the other, from its
# seeds. Prints each codec's executions and coverage, and any fault with the path of its reproducer; exits
# non-zero when a codec faulted.
#
# The seeds are made by the build (the test fixtures, short streams made for the seeds, APE stream descriptions
# with frames of noise) and taken from the fetched real files when there are some, in the entries' input form,
# with the inputs kept in codecpack/fuzz/seeds/ (codecpack/fuzz/CMakeLists.txt): every codec has seeds on a
# fresh machine. What a run finds is kept for the next one in
# build-fuzz/fuzz-corpus/CODEC, and faults in build-fuzz/fuzz-faults/CODEC; the log of a codec's run is
# build-fuzz/fuzz-logs/CODEC.log. JOBS sets the build's parallel jobs (the processor count by default).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
all=(aac alac amr ape dts flac mp3 wma)
seconds=60
codecs=()
for arg in "$@"; do
    if [[ "$arg" =~ ^[0-9]+$ ]]; then
        seconds=$arg
    elif [[ " ${all[*]} " == *" $arg "* ]]; then
        codecs+=("$arg")
    else
        echo "fuzz.sh: no codec named $arg; there are: ${all[*]}" >&2
        exit 2
    fi
done
((${#codecs[@]} > 0)) || codecs=("${all[@]}")
((seconds > 0)) || { echo "fuzz.sh: SECONDS must be above 0" >&2; exit 2; }

scripts/install-deps.sh
dir=build-fuzz
scripts/configure.sh "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVO_SANITIZE=address,undefined -DCODECPACK_FUZZ=ON \
    -DCORVO_BUILD_BENCH=OFF >/dev/null
targets=()
for codec in "${codecs[@]}"; do targets+=("codecpack_fuzz_$codec"); done
# The seeds come from what the build makes, and the media cache as for the tests.
export CORVO_MEDIA_CACHE="${CORVO_MEDIA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corvo-media}"
cmake --build "$dir" -j"${JOBS:-$(nproc)}" --target "${targets[@]}" codecpack_fuzz_seeds

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
logs="$dir/fuzz-logs"
mkdir -p "$logs"
summary=()
faulted=()
for codec in "${codecs[@]}"; do
    corpus="$dir/fuzz-corpus/$codec"
    faults="$dir/fuzz-faults/$codec"
    seeds="$dir/fuzz-seeds/$codec"
    log="$logs/$codec.log"
    mkdir -p "$corpus" "$faults" "$seeds"
    echo "== $codec: $seconds s from $(find "$seeds" -type f | wc -l) seeds and $(find "$corpus" -type f | wc -l) inputs found earlier"
    status=0
    # New inputs go to the first folder, the corpus; the seeds are read only. A hang is an input that
    # takes more than 30 s.
    "$dir/bin/codecpack_fuzz_$codec" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
        -artifact_prefix="$faults/" "$corpus" "$seeds" >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    if [ -z "$runs" ]; then
        runs=$(sed -n 's/^#\([0-9]*\).*/\1/p' "$log" | tail -n 1)
    fi
    coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1 || true)
    units=$(grep -o 'corp: [0-9]*/[0-9]*[bKM]*' "$log" | tail -n 1 || true)
    line="$codec: ${runs:-0} executions, ${coverage:-no coverage reported}${units:+, $units}"
    if ((status != 0)); then
        reproducer=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
        what=$(grep -m 1 -e '^SUMMARY: ' -e 'ERROR: libFuzzer: ' -e 'runtime error: ' "$log" || true)
        line="$line; FAULT (exit $status): ${what:-see $log}; reproducer: ${reproducer:-none written}; log: $log"
        faulted+=("$codec")
    fi
    echo "$line"
    summary+=("$line")
done
echo
printf '%s\n' "${summary[@]}"
if ((${#faulted[@]} > 0)); then
    echo "Faults in: ${faulted[*]} (replay one with $dir/bin/codecpack_fuzz_CODEC REPRODUCER)"
    exit 1
fi
echo "No fault."
