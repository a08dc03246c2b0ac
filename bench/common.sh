# Sourced by the benchmark scripts: the tree and its build directory
# (BUILD_DIR), and the checks and steps they all share.
# shellcheck shell=bash

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}
case $build in /*) ;; *) build=$root/$build ;; esac

if [ ! -x /usr/bin/time ]; then
  echo "bench: /usr/bin/time is missing (Debian package time, see scripts/install-deps.sh)" >&2
  exit 1
fi

# Sets client to the mariadb (or mysql) command-line client.
require_client() {
  client=$(command -v mariadb || command -v mysql || true)
  if [ -z "$client" ]; then
    echo "bench: the mariadb client is missing (scripts/install-deps.sh)" >&2
    exit 1
  fi
}

# Builds the targets; on a failure shows the build's output and stops.
build_targets() {
  local log
  if ! log=$(cmake --build "$build" --target "$@" 2>&1); then
    printf '%s\n' "$log" >&2
    exit 1
  fi
}

# Sets tmp to a new directory named after $1, removed when the script exits;
# when fixture is set, the test servers of $tmp/state.json are stopped first.
make_tmp() {
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  trap remove_tmp EXIT
}
remove_tmp() {
  if [ -n "${fixture:-}" ]; then
    "$fixture" stop "$tmp/state.json" >/dev/null 2>&1 || true
  fi
  rm -rf "$tmp"
}

# The mariadb client as root over the fixture server's socket ($socket).
sql() { "$client" --no-defaults --socket="${socket:?}" --user=root "$@"; }

# The rows of database $1 that a restore and the client's import must both
# hold; the restore drops WordPress's cached rewrite rules.
count_rows() {
  sql -N -e "SELECT (SELECT COUNT(*) FROM $1.wp_posts) + (SELECT COUNT(*) FROM $1.wp_postmeta) +
    (SELECT COUNT(*) FROM $1.wp_comments) +
    (SELECT COUNT(*) FROM $1.wp_options WHERE option_name <> 'rewrite_rules')"
}
