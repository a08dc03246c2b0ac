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
  wordpress php-cli php-mysql
  nodejs util-linux
  dpkg-dev lintian groff-base man-db bsdextrautils
  zsh fish ccache
)

# The Compose Specification schema (shipped by dclint) that the tests
# validate generated compose files against, offline once installed.
node_prefix=/usr/local/lib/coralvane-node
dclint_version=3.1.0
install_node_modules() {
  [ -f "$node_prefix/node_modules/dclint/schemas/compose.schema.json" ] &&
    grep -q "\"version\": \"$dclint_version\"" "$node_prefix/node_modules/dclint/package.json" &&
    return 0
  # Some node builds bring npm along; Debian's own is a package of its own.
  if ! command -v npm >/dev/null 2>&1; then
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends npm </dev/null
  fi
  "${sudo_cmd[@]}" mkdir -p "$node_prefix"
  "${sudo_cmd[@]}" npm install --prefix "$node_prefix" --no-audit --no-fund --silent \
    "dclint@$dclint_version" </dev/null
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
if [ ${#missing[@]} -eq 0 ]; then
  install_node_modules
  exit 0
fi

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
install_node_modules
exit 0
