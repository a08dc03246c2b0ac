#!/usr/bin/env bash
# Runs a command (ctest, or a Windows program through wine) with wine in a
# throwaway prefix: nothing is written to the home folder, no menu entries or
# file associations are made, and the wine server started for the command is
# stopped and the prefix removed afterwards.
#   scripts/with-wine.sh ctest --test-dir build-windows
#   scripts/with-wine.sh wine build-windows/coralvane.exe --version
set -euo pipefail

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/coralvane-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

# One server for every program the command starts, and the prefix made
# up front, so that the first test does not pay for it or print its notes.
wineserver -p
wine wineboot --init >/dev/null 2>&1
"$@"
