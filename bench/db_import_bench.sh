#!/usr/bin/env bash
# Database import against the mariadb client: generates a WordPress-like
# dump of ROWS rows, normalises it, starts a private MariaDB server and, in
# the same run, imports the dump with the restore's executor into one fresh
# database and the normalised dump with the mariadb client into another.
#
#   BUILD_DIR  build directory (default: build)
#   ROWS       rows of the dump (default: 1000000)
#   LAYOUT     "interleaved": rows of the three big tables mixed post by post
#              instead of one table after the other as in a backup
#   STRICT=1   exit 1 when a target is missed
#   BULK=0     the executor sends every batch as its text, not over the bulk
#              protocol
#   URL_FORMS=1  the executor replaces the old URL's other forms too
set -euo pipefail

# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"
rows=${ROWS:-1000000}

require_client

build_targets db_import_bench normalize_bench mariadb_fixture
bin=$build/bench
fixture=$build/tests/mariadb_fixture

make_tmp coralvane-dbbench

"$bin/db_import_bench" generate "$tmp/dump.sql" "$rows" ${LAYOUT:+"$LAYOUT"} >/dev/null
"$bin/normalize_bench" normalize "$tmp/dump.sql" "$tmp/normalized.sql" >/dev/null
dump_bytes=$(stat -c %s "$tmp/dump.sql")
norm_bytes=$(stat -c %s "$tmp/normalized.sql")
dump_rows=$(grep -c '^INSERT INTO' "$tmp/dump.sql")

"$fixture" start "$tmp/state.json" --owner $$ --plain-only >/dev/null
socket=$("$bin/db_import_bench" socket "$tmp/state.json")
sql -e "CREATE DATABASE bench_executor; CREATE DATABASE bench_client"

/usr/bin/time -f "%e %M" -o "$tmp/executor.time" \
  "$bin/db_import_bench" import "$tmp/dump.sql" "$tmp/state.json" bench_executor >/dev/null
/usr/bin/time -f "%e %M" -o "$tmp/client.time" \
  "$client" --no-defaults --socket="$socket" --user=root bench_client <"$tmp/normalized.sql"

# Sanity: both hold the same rows.
exec_rows=$(count_rows bench_executor)
client_rows=$(count_rows bench_client)
if [ "$exec_rows" != "$client_rows" ]; then
  echo "bench: the executor imported $exec_rows rows, the client $client_rows" >&2
  exit 1
fi

read -r exec_s exec_kib <"$tmp/executor.time"
read -r client_s client_kib <"$tmp/client.time"
awk -v rows="$dump_rows" -v dump="$dump_bytes" -v norm="$norm_bytes" \
  -v exec_s="$exec_s" -v client_s="$client_s" -v exec_kib="$exec_kib" -v client_kib="$client_kib" \
  -v strict="${STRICT:-0}" '
  function per(x, s) { return s > 0 ? x / s : 0 }
  BEGIN {
    printf "dump: %d rows, %.1f MB (normalised %.1f MB)\n", rows, dump / 1e6, norm / 1e6
    printf "%-22s %8s %12s %8s %14s\n", "import", "seconds", "rows/s", "MB/s", "peak RSS MiB"
    printf "%-22s %8.1f %12.0f %8.1f %14.1f\n", "executor (dump)", exec_s, per(rows, exec_s),
      per(dump / 1e6, exec_s), exec_kib / 1024
    printf "%-22s %8.1f %12.0f %8.1f %14.1f\n", "mariadb (normalised)", client_s,
      per(rows, client_s), per(norm / 1e6, client_s), client_kib / 1024
    ratio = exec_s > 0 ? client_s / exec_s : 0
    time_ok = ratio >= 3
    mem_ok = exec_kib < 64 * 1024
    printf "speed-up executor vs client: %.2fx (target >= 3: %s)\n", ratio, time_ok ? "met" : "NOT met"
    printf "executor peak memory: %.1f MiB (target < 64 MiB: %s)\n", exec_kib / 1024, mem_ok ? "met" : "NOT met"
    exit (strict == 1 && !(time_ok && mem_ok)) ? 1 : 0
  }'
