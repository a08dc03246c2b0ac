#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Safe to run again: it only installs what is missing and never prompts.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  libcli11-dev libexpected-dev libfmt-dev nlohmann-json3-dev libyaml-cpp-dev
  libre2-dev libssl-dev zlib1g-dev libdeflate-dev libcurl4-openssl-dev libmariadb-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  mariadb-server mariadb-client openssl
  nginx-light php-fpm shellcheck hyperfine sed less time
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq </dev/null
# Services installed here must not start on their own: the tests run private instances.
policy=/usr/sbin/policy-rc.d
created_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
  "${sudo_cmd[@]}" chmod 755 "$policy"
  created_policy=1
fi
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
[ "$created_policy" -eq 1 ] && "${sudo_cmd[@]}" rm -f "$policy"
exit 0
