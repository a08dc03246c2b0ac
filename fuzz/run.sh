#!/usr/bin/env bash
# Builds the libFuzzer targets (clang++, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a given time on its seed
# corpus. New inputs go to BUILD_DIR/fuzz-corpus/<target> (the seeds in
# fuzz/corpus stay as they are), findings to BUILD_DIR/fuzz-artifacts/<target>,
# the output of each run to BUILD_DIR/fuzz-logs/<target>.log.
#
#   BUILD_DIR     build directory (default: build-fuzz)
#   FUZZ_SECONDS  seconds per target (default: 600)
#   FUZZ_JOBS     targets run at the same time (default: 1)
#   TARGETS       targets to run (default: all), e.g. "insert_row normalize_dump"
#
# Inputs that take over a second are kept as slow-unit-* artifacts; crashes,
# sanitizer reports and timeouts (10 s) end a target's run with status 1.
# To replay one finding: BUILD_DIR/fuzz/fuzz_<target> <file>.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-fuzz}
case $build in /*) ;; *) build=$root/$build ;; esac
seconds=${FUZZ_SECONDS:-600}
jobs=${FUZZ_JOBS:-1}
targets=${TARGETS:-archive_parser serialize_roundtrip insert_row normalize_dump text_finder compose_read
  env_file hosts_file nginx_hosts compose_port_claims server_facts wp_config options_file
  command_words}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DCORALVANE_FUZZ=ON -DCORALVANE_TESTS=OFF \
  -DCORALVANE_BENCH=OFF >/dev/null
build_targets=()
for t in $targets; do build_targets+=("fuzz_$t"); done
cmake --build "$build" -j "${BUILD_JOBS:-2}" --target "${build_targets[@]}"

# Longest input per target: enough for a few rows or a metadata tail, small
# enough to keep many runs per second.
max_len() {
  case $1 in
    archive_parser) echo 262144 ;;
    serialize_roundtrip) echo 65536 ;;
    *) echo 131072 ;;
  esac
}
dict() {
  case $1 in
    insert_row | normalize_dump) echo "-dict=$root/fuzz/sql.dict" ;;
    serialize_roundtrip) echo "-dict=$root/fuzz/php.dict" ;;
  esac
}

run_one() {
  local t=$1
  mkdir -p "$build/fuzz-corpus/$t" "$build/fuzz-artifacts/$t" "$build/fuzz-logs"
  touch "$build/fuzz-logs/$t.start"
  # shellcheck disable=SC2046 # the dictionary option is one word or none
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len="$(max_len "$t")" \
    -rss_limit_mb=2048 -timeout=10 -report_slow_units=1 -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-artifacts/$t/" $(dict "$t") \
    "$build/fuzz-corpus/$t" "$root/fuzz/corpus/$t" >"$build/fuzz-logs/$t.log" 2>&1 &&
    echo 0 >"$build/fuzz-logs/$t.status" || echo 1 >"$build/fuzz-logs/$t.status"
}

summary() {
  local t=$1 status=$2 log=$build/fuzz-logs/$1.log
  local runs time slow
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  time=$(grep -o 'Done [0-9]* runs in [0-9]* second' "$log" | grep -o 'in [0-9]*' | tail -n 1)
  slow=$(find "$build/fuzz-artifacts/$t" -name 'slow-unit-*' -newer "$build/fuzz-logs/$t.start" | wc -l)
  printf '%-20s %s runs %s s, slow units: %s, %s\n' "$t" "${runs:-?}" "${time#in }" "$slow" \
    "$([ "$status" -eq 0 ] && echo clean || echo "FINDING (see $log)")"
}

for t in $targets; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_one "$t" &
done
wait
failed=0
for t in $targets; do
  status=$(cat "$build/fuzz-logs/$t.status")
  [ "$status" -eq 0 ] || failed=1
  summary "$t" "$status"
done
exit $failed
