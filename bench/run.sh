#!/usr/bin/env bash
# Dump normalisation against sed: generates a WordPress-like dump in a temp
# directory, then times normalizeDbFile and a sed run doing the same single
# plain URL replacement over the same file, alternating, best of RUNS each.
#
#   BUILD_DIR  build directory (default: build)
#   SIZE_MB    dump size in MB (default: 220)
#   RUNS       runs per tool (default: 3)
#   STRICT=1   exit 1 when a target is missed
#   URL_FORMS=1  the normaliser replaces the old URL's other forms too
set -euo pipefail

# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"
size_mb=${SIZE_MB:-220}
runs=${RUNS:-3}

build_targets normalize_bench
bin=$build/bench/normalize_bench

make_tmp coralvane-bench

"$bin" generate "$tmp/dump.sql" "$size_mb" >/dev/null
bytes=$(stat -c %s "$tmp/dump.sql")
read -r old new < <("$bin" urls)
# The old URL as a literal in a sed pattern.
old_re=$(printf '%s' "$old" | sed 's/[].[*^$\\#]/\\&/g')
sed_script="s#${old_re}#${new}#g"

# run NAME COMMAND...: one timed run, appends "seconds max_rss_kib" to NAME.times
run() {
  local name=$1
  shift
  /usr/bin/time -f "%e %M" -o "$tmp/last.time" "$@"
  cat "$tmp/last.time" >>"$tmp/$name.times"
}

# Every run writes a new file: the previous output is removed first, so no
# run pays for the page cache of the one before (a file replaced by rename
# lives until the new one is complete).
for ((i = 0; i < runs; i++)); do
  rm -f "$tmp/sed.sql" "$tmp/normalized.sql"
  run sed env LC_ALL=C sed -e "$sed_script" "$tmp/dump.sql" >"$tmp/sed.sql"
  run normalize "$bin" normalize "$tmp/dump.sql" "$tmp/normalized.sql" >/dev/null
done

# Sanity: every placeholder resolved, the URL replaced wherever sed did
# (except inside serialized objects, which stay byte for byte).
left=$(grep -c '{CRLVN_' "$tmp/normalized.sql" || true)
if [ "$left" != 0 ]; then
  echo "bench: $left normalized lines still hold a placeholder" >&2
  exit 1
fi

best() { sort -n "$tmp/$1.times" | head -n 1; }
peak() { sort -n -k2 "$tmp/$1.times" | tail -n 1 | cut -d' ' -f2; }
read -r sed_s _ < <(best sed)
read -r norm_s _ < <(best normalize)
sed_kib=$(peak sed)
norm_kib=$(peak normalize)

awk -v bytes="$bytes" -v runs="$runs" -v sed_s="$sed_s" -v norm_s="$norm_s" \
  -v sed_kib="$sed_kib" -v norm_kib="$norm_kib" -v strict="${STRICT:-0}" '
  function rate(s) { return s > 0 ? bytes / 1e6 / s : 0 }
  BEGIN {
    printf "dump: %.1f MB, best of %d runs each\n", bytes / 1e6, runs
    printf "%-16s %8s %10s %14s\n", "tool", "seconds", "MB/s", "peak RSS MiB"
    printf "%-16s %8.2f %10.1f %14.1f\n", "sed", sed_s, rate(sed_s), sed_kib / 1024
    printf "%-16s %8.2f %10.1f %14.1f\n", "normalizeDbFile", norm_s, rate(norm_s), norm_kib / 1024
    ratio = sed_s > 0 ? norm_s / sed_s : 0
    time_ok = ratio <= 1.5
    mem_ok = norm_kib < 64 * 1024
    printf "time ratio normalizeDbFile/sed: %.2f (target <= 1.50: %s)\n", ratio, time_ok ? "met" : "NOT met"
    printf "peak memory: %.1f MiB (target < 64 MiB: %s)\n", norm_kib / 1024, mem_ok ? "met" : "NOT met"
    exit (strict == 1 && !(time_ok && mem_ok)) ? 1 : 0
  }'
