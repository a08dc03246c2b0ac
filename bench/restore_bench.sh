#!/usr/bin/env bash
# A whole restore against the mariadb client: generates a WordPress-like
# dump of ROWS rows and an archive of FILES files plus that dump, starts a
# private MariaDB server, then times the program restoring the archive into
# a site (extraction, every file section and the import) and the mariadb
# client importing the normalised dump of the same archive alone.
#
#   BUILD_DIR  build directory (default: build)
#   ROWS       rows of the dump (default: 1000000)
#   FILES      files of the archive besides the dump (default: 2000)
#   STRICT=1   exit 1 when the restore is not faster than the client
set -euo pipefail

# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"
rows=${ROWS:-1000000}
files=${FILES:-2000}

require_client

build_targets coralvane restore_bench db_import_bench normalize_bench mariadb_fixture
bin=$build/bench
fixture=$build/tests/mariadb_fixture

make_tmp coralvane-restorebench

"$bin/db_import_bench" generate "$tmp/dump.sql" "$rows" >/dev/null
"$bin/normalize_bench" normalize "$tmp/dump.sql" "$tmp/normalized.sql" >/dev/null
"$bin/restore_bench" archive "$tmp/dump.sql" "$files" "$tmp/backup.crlvn" >/dev/null
dump_rows=$(grep -c '^INSERT INTO' "$tmp/dump.sql")
archive_bytes=$(stat -c %s "$tmp/backup.crlvn")
rm "$tmp/dump.sql"

"$fixture" start "$tmp/state.json" --owner $$ --plain-only >/dev/null
socket=$("$bin/db_import_bench" socket "$tmp/state.json")
sql -e "CREATE DATABASE bench_restore; CREATE DATABASE bench_client"
"$bin/restore_bench" wpconfig "$tmp/state.json" bench_restore "$tmp/site"

# The program's home, settings and cache stay inside the temporary folder.
mkdir -p "$tmp/home" "$tmp/appdata"
/usr/bin/time -f "%e %M" -o "$tmp/restore.time" \
  env HOME="$tmp/home" APPDATA="$tmp/appdata" CRLVNCLI_ALLOW_ROOT=1 \
  "$build/coralvane" restore --yes --quiet --path "$tmp/site" --outputdir "$tmp/coralvane-output" \
  --site-url https://staging.example.org "$tmp/backup.crlvn" >"$tmp/restore.log"
/usr/bin/time -f "%e %M" -o "$tmp/client.time" \
  "$client" --no-defaults --socket="$socket" --user=root bench_client <"$tmp/normalized.sql"

restore_rows=$(count_rows bench_restore)
client_rows=$(count_rows bench_client)
restored_files=$(find "$tmp/site/wp-content" -type f | wc -l)
if [ "$restore_rows" != "$client_rows" ] || [ "$restored_files" -lt "$files" ]; then
  echo "bench: the restore brought $restore_rows rows and $restored_files files," \
    "the client $client_rows rows" >&2
  cat "$tmp/restore.log" >&2
  exit 1
fi

read -r restore_s restore_kib <"$tmp/restore.time"
read -r client_s client_kib <"$tmp/client.time"
awk -v rows="$dump_rows" -v files="$files" -v archive="$archive_bytes" -v restore_s="$restore_s" \
  -v client_s="$client_s" -v restore_kib="$restore_kib" -v client_kib="$client_kib" \
  -v strict="${STRICT:-0}" '
  BEGIN {
    printf "archive: %.1f MB, %d files and a dump of %d rows\n", archive / 1e6, files, rows
    printf "%-34s %8s %14s\n", "", "seconds", "peak RSS MiB"
    printf "%-34s %8.1f %14.1f\n", "whole restore (files + database)", restore_s, restore_kib / 1024
    printf "%-34s %8.1f %14.1f\n", "mariadb client, normalised dump", client_s, client_kib / 1024
    ok = restore_s < client_s
    ratio = client_s > 0 ? restore_s / client_s : 0
    printf "restore / client import: %.2f (target < 1: %s)\n", ratio, (ok ? "met" : "NOT met")
    exit (strict == 1 && !ok) ? 1 : 0
  }'
