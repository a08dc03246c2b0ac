#!/usr/bin/env bash
# Extraction against its floors: builds an archive of SIZE_MB (default 1000)
# MB, one half stored entries and one half zlib chunks, in a temp directory,
# then times, alternating and best of RUNS each:
#   - extract --only-themes (the stored half) against cp of a plain file of
#     the same size, both onto the same disk;
#   - extract --only-uploads (the compressed half) against a plain inflate
#     loop over the same chunks into /dev/null;
# and reports the ratios and the extractor's peak memory.
#
#   BUILD_DIR  build directory (default: build)
#   SIZE_MB    archive size in MB (default: 1000)
#   RUNS       runs per tool (default: 3)
#   STRICT=1   exit 1 when a target is missed
set -euo pipefail

# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"
size_mb=${SIZE_MB:-1000}
runs=${RUNS:-3}

build_targets extract_bench coralvane
helper=$build/bench/extract_bench
cli=$build/coralvane

make_tmp coralvane-extract-bench
mkdir -p "$tmp/home" "$tmp/appdata"

"$helper" generate "$tmp/site.crlvn" "$size_mb" "$tmp/stored.bin" "$tmp/chunks.bin"
archive_bytes=$(stat -c %s "$tmp/site.crlvn")

# run NAME COMMAND...: one timed run, appends "seconds max_rss_kib" to NAME.times
run() {
  local name=$1
  shift
  /usr/bin/time -f "%e %M" -o "$tmp/last.time" "$@"
  cat "$tmp/last.time" >>"$tmp/$name.times"
}

extract=(env HOME="$tmp/home" APPDATA="$tmp/appdata" CRLVNCLI_ALLOW_ROOT=1
  "$cli" --yes extract --quiet --outputdir "$tmp/out")

# Warm the page cache once so every tool reads from memory.
cat "$tmp/site.crlvn" "$tmp/stored.bin" "$tmp/chunks.bin" >/dev/null

for ((i = 0; i < runs; i++)); do
  rm -rf "$tmp/out" "$tmp/copy.bin"
  run cp cp "$tmp/stored.bin" "$tmp/copy.bin"
  rm -f "$tmp/copy.bin"
  run stored "${extract[@]}" --only-themes "$tmp/site.crlvn" >/dev/null
  rm -rf "$tmp/out"
  run inflate "$helper" inflate "$tmp/chunks.bin" >"$tmp/inflated.count"
  run compressed "${extract[@]}" --only-uploads "$tmp/site.crlvn" >/dev/null
  rm -rf "$tmp/out"
done

# Sanity: the extractor wrote what the inflate loop produced.
run full "${extract[@]}" --verify "$tmp/site.crlvn" >/dev/null
expected=$(cat "$tmp/inflated.count")
got=$(find "$tmp/out/wp-content/uploads" -type f -printf "%s\n" | awk "{ s += \$1 } END { print s }")
if [ "$got" != "$expected" ]; then
  echo "bench: extracted $got bytes of compressed entries, the inflate loop made $expected" >&2
  exit 1
fi

best() { sort -n "$tmp/$1.times" | head -n 1; }
read -r cp_s cp_kib < <(best cp)
read -r st_s st_kib < <(best stored)
read -r in_s in_kib < <(best inflate)
read -r co_s co_kib < <(best compressed)
peak_kib=$(cat "$tmp"/stored.times "$tmp"/compressed.times "$tmp"/full.times | sort -k2 -n | tail -n 1 | cut -d' ' -f2)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b <= 0) b = 0.01; printf "%.2f", a / b }'; }
stored_ratio=$(ratio "$st_s" "$cp_s")
compressed_ratio=$(ratio "$co_s" "$in_s")
peak_mib=$(awk -v k="$peak_kib" 'BEGIN { printf "%.1f", k / 1024 }')

printf 'archive: %s bytes (%s MB requested), best of %s runs\n' "$archive_bytes" "$size_mb" "$runs"
printf '%-28s %8ss %10s KiB\n' "cp (stored size)" "$cp_s" "$cp_kib"
printf '%-28s %8ss %10s KiB\n' "extract stored half" "$st_s" "$st_kib"
printf '%-28s %8ss %10s KiB\n' "inflate loop" "$in_s" "$in_kib"
printf '%-28s %8ss %10s KiB\n' "extract compressed half" "$co_s" "$co_kib"
printf 'stored ratio:     %s (target <= 1.3)\n' "$stored_ratio"
printf 'compressed ratio: %s (target <= 1.2)\n' "$compressed_ratio"
printf 'extract peak memory: %s MiB (target < 32)\n' "$peak_mib"

missed=0
awk -v r="$stored_ratio" 'BEGIN { exit !(r > 1.3) }' && missed=1
awk -v r="$compressed_ratio" 'BEGIN { exit !(r > 1.2) }' && missed=1
awk -v m="$peak_mib" 'BEGIN { exit !(m >= 32) }' && missed=1
if [ "${STRICT:-0}" = 1 ] && [ "$missed" = 1 ]; then
  echo "bench: a target was missed" >&2
  exit 1
fi
