#!/usr/bin/env bash
# Cross-builds the libraries of the Windows program (x86-64, mingw-w64 with
# posix threads, static archives only) from Debian's source packages at the
# versions pinned below, into a prefix outside the clone:
#   ${CORALVANE_WIN_DEPS:-~/.cache/coralvane-windows-deps}/x86_64-<key>
# The key is a hash of this script, the toolchain file and the versions of
# the mingw-w64 compiler and runtime, so a changed pin, build flag or
# compiler gets a prefix of its own; a complete prefix is reused.
# It installs the Debian packages it needs first, and never prompts.
#
#   scripts/windows-deps.sh           build or reuse; the prefix is the last line
#   scripts/windows-deps.sh --prefix  print the prefix only
#   scripts/windows-deps.sh --start   install the packages and fetch what the
#                                     build needs, then build in the
#                                     background at the lowest priority (log:
#                                     the prefix's path plus .log) and return;
#                                     a later run waits for it, then reuses
set -euo pipefail
shopt -s inherit_errexit

# Source package and version, from the main suite of Debian 12.
pins=(
  openssl=3.0.20-1~deb12u2
  curl=7.88.1-10+deb12u15
  mariadb=1:10.11.18-0+deb12u1
  re2=20220601+dfsg-1
  libdeflate=1.14-1
  fmtlib=9.1.0+ds1-2
  yaml-cpp=0.7.0+dfsg-8
  cli11=2.1.2+ds-1
  nlohmann-json3=3.11.2-2
  tl-expected=1.0.0~dfsg-3
  googletest=1.12.1-0.2
)

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
toolchain=$repo/cmake/mingw-w64-x86_64.cmake
root=${CORALVANE_WIN_DEPS:-$HOME/.cache/coralvane-windows-deps}
toolchain_packages=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev)
prefix_of_toolchain() {
  local key
  key=$({
    cat "${BASH_SOURCE[0]}" "$toolchain"
    dpkg-query -W -f='${Package}=${Version}\n' "${toolchain_packages[@]}" 2>/dev/null || true
  } | sha256sum | cut -c1-16)
  echo "$root/x86_64-$key"
}

if [ "${1:-}" = "--prefix" ]; then
  prefix_of_toolchain
  exit 0
fi

host=x86_64-w64-mingw32
jobs=${JOBS:-2}
[ "$jobs" -gt 2 ] && jobs=2

packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev libz-mingw-w64-dev wine wine64
  dpkg-dev patch cmake ninja-build make perl python3 python3-six unicode-data
  pkg-config xz-utils util-linux
)

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
updated=0
apt_update() {
  [ "$updated" -eq 1 ] && return 0
  "${sudo_cmd[@]}" apt-get update -qq </dev/null
  updated=1
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -F "install ok installed" >/dev/null || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt_update
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
prefix=$(prefix_of_toolchain)

mkdir -p "$root"
# One build at a time on this machine; a second caller waits, then reuses.
exec 9>"$root/.lock"
if ! flock -n 9; then
  echo "windows-deps: waiting for the build already running (log: $prefix.log)"
  flock 9
  if [ ! -f "$prefix/.complete" ] && [ -f "$prefix.log" ]; then
    tail -n 40 "$prefix.log" >&2
    echo "windows-deps: that build stopped (log above); building again" >&2
  fi
fi

if [ -f "$prefix/.complete" ]; then
  echo "Reusing the Windows libraries in $prefix"
  echo "$prefix"
  exit 0
fi

# apt-get source needs a deb-src entry; the machine's own entries stay as
# they are.
src_list=/etc/apt/sources.list.d/coralvane-deb-src.sources
if ! grep -qsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; then
  printf '%s\n' 'Types: deb-src' 'URIs: http://deb.debian.org/debian' 'Suites: bookworm' \
    'Components: main' 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' |
    "${sudo_cmd[@]}" tee "$src_list" >/dev/null
  updated=0
  apt_update
fi
have_source() { # name version
  apt-cache showsrc --only-source "$1" 2>/dev/null | grep -Fx "Version: $2" >/dev/null
}
for pin in "${pins[@]}"; do
  have_source "${pin%%=*}" "${pin#*=}" || apt_update
done
for pin in "${pins[@]}"; do
  if ! have_source "${pin%%=*}" "${pin#*=}"; then
    echo "windows-deps: source package $pin is not in the archive; it has:" >&2
    apt-cache showsrc --only-source "${pin%%=*}" 2>/dev/null | grep '^Version:' >&2 || true
    echo "windows-deps: update the pin in $0" >&2
    exit 1
  fi
done

version_of() { # source package name
  local pin
  for pin in "${pins[@]}"; do
    [ "${pin%%=*}" = "$1" ] && { echo "${pin#*=}"; return; }
  done
  return 1
}

if [ "${1:-}" = "--start" ]; then
  # Idle cores only: whatever else runs meanwhile keeps its speed. It stays
  # in this session, where the scheduler weighs nice values against each
  # other (a session of its own would get an equal share), and Ctrl-C on
  # the caller reaches it too.
  exec 9>&-
  nice -n 19 "${BASH_SOURCE[0]}" </dev/null >"$prefix.log" 2>&1 &
  echo "windows-deps: building in the background (log: $prefix.log)"
  exit 0
fi

# A build that stopped half-way leaves a prefix without its marker.
rm -rf "$prefix"
mkdir -p "$prefix/lib/pkgconfig" "$prefix/include" "$prefix/share/licenses"
work=$(mktemp -d "$root/work.XXXXXX")
# Whatever runs under wine while configuring gets a throwaway prefix.
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
cleanup() {
  local wine_prefix
  for wine_prefix in "$work/wine" "$work/wine-plain"; do
    if [ -d "$wine_prefix" ]; then WINEPREFIX=$wine_prefix wineserver -k 2>/dev/null || true; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT
export CORALVANE_WIN_DEPS_PREFIX=$prefix
unset PKG_CONFIG_PATH

# Fetches a source package at its pin into $work; prints the tree's path.
fetch() { # source package name
  local name=$1 version dir
  version=$(version_of "$name")
  mkdir -p "$work/src-$name"
  (cd "$work/src-$name" &&
    apt-get source -qq --only-source -o APT::Sandbox::User=root "$name=$version" >/dev/null)
  dir=$(find "$work/src-$name" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  [ -n "$dir" ] || { echo "windows-deps: no tree for $name" >&2; return 1; }
  echo "$dir"
}

licence() { # name file...
  local name=$1; shift
  mkdir -p "$prefix/share/licenses/$name"
  cp "$@" "$prefix/share/licenses/$name/"
}

cmake_build() { # source dir, build dir, options...
  local src=$1 build=$2; shift 2
  cmake -S "$src" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCORALVANE_WIN_DEPS_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_TESTING=OFF \
    "$@"
  cmake --build "$build" -j "$jobs"
  cmake --install "$build"
}

build_openssl() {
  local src
  src=$(fetch openssl)
  # Modules and engines built in, so no DLL is loaded at run time.
  (cd "$src" &&
    ./Configure mingw64 --cross-compile-prefix=$host- CC=gcc-posix CXX=g++-posix \
      no-shared no-module no-tests --prefix="$prefix" --libdir=lib &&
    make -j "$jobs" build_libs &&
    make install_dev)
  licence openssl "$src/LICENSE.txt"
}

build_curl() {
  local src
  src=$(fetch curl)
  # The last two patches of the series make Debian's GnuTLS and NSS
  # flavours; its OpenSSL flavour is built without them.
  (cd "$src" &&
    patch -R -s -p1 <debian/patches/99_nss.patch &&
    patch -R -s -p1 <debian/patches/90_gnutls.patch)
  # No CA bundle on Windows: the program asks for the system's store
  # (CURLSSLOPT_NATIVE_CA). HTTP and HTTPS are the only protocols it uses.
  cmake_build "$src" "$work/build-curl" \
    -DBUILD_CURL_EXE=OFF -DENABLE_MANUAL=OFF -DPICKY_COMPILER=OFF \
    -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
    -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF \
    -DCURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG=ON \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
    -DCURL_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF \
    -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF
  licence curl "$src/COPYING"
}

build_mariadb_connector() {
  local src version
  src=$(fetch mariadb)
  version=$(sed -n 's/^SET(CPACK_PACKAGE_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\))/\2/p' \
    "$src/libmariadb/CMakeLists.txt" | paste -sd.)
  # The client library alone, with OpenSSL (Schannel's certificate checks
  # fail under wine) and every plugin built in: nothing is loaded from a
  # plugin folder. Its DLL, built alongside and then thrown away, names the
  # Windows libraries before OpenSSL's archives, so they are given again at
  # the end of every link.
  cmake_build "$src/libmariadb" "$work/build-mariadb" \
    -DCMAKE_C_STANDARD_LIBRARIES="-lws2_32 -lcrypt32 -lbcrypt -lsecur32 -luser32 -ladvapi32 -lkernel32" \
    -DINSTALL_LIBDIR=lib -DINSTALL_INCLUDEDIR=include/mariadb \
    -DWITH_SSL=OPENSSL -DWITH_EXTERNAL_ZLIB=ON -DWITH_UNIT_TESTS=OFF -DWITH_CURL=OFF \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=OFF \
    -DCLIENT_PLUGIN_DIALOG=STATIC -DCLIENT_PLUGIN_CLIENT_ED25519=STATIC \
    -DCLIENT_PLUGIN_CACHING_SHA2_PASSWORD=STATIC -DCLIENT_PLUGIN_SHA256_PASSWORD=STATIC \
    -DCLIENT_PLUGIN_MYSQL_CLEAR_PASSWORD=STATIC -DCLIENT_PLUGIN_AUTH_GSSAPI_CLIENT=STATIC \
    -DCLIENT_PLUGIN_PVIO_NPIPE=STATIC -DCLIENT_PLUGIN_PVIO_SHMEM=STATIC \
    -DCLIENT_PLUGIN_REMOTE_IO=OFF -DCLIENT_PLUGIN_ZSTD=OFF
  # Without OpenSSL its build goes on, with no TLS at all.
  grep -q -- -DHAVE_OPENSSL "$work/build-mariadb/build.ninja" ||
    { echo "windows-deps: Connector/C was configured without OpenSSL" >&2; return 1; }
  cat >"$prefix/lib/pkgconfig/libmariadb.pc" <<EOF
prefix=$prefix
includedir=\${prefix}/include/mariadb
libdir=\${prefix}/lib

Name: libmariadb
Description: MariaDB Connector/C, static
Version: $version
Requires.private: libssl libcrypto zlib
Cflags: -I\${includedir}
Libs: -L\${libdir} -lmariadbclient
Libs.private: -lsecur32 -lws2_32 -ladvapi32 -lkernel32 -lshlwapi -lcrypt32 -lbcrypt
EOF
  licence mariadb-connector-c "$src/libmariadb/COPYING.LIB"
}

build_re2() {
  local src
  src=$(fetch re2)
  # Debian's source leaves out the generated Unicode and Perl class tables;
  # they are made again from Debian's Unicode data, as its own build does.
  (cd "$src" &&
    perl re2/make_perl_groups.pl >re2/perl_groups.cc &&
    python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc &&
    python3 re2/make_unicode_groups.py >re2/unicode_groups.cc)
  cmake_build "$src" "$work/build-re2" -DRE2_BUILD_TESTING=OFF -DUSEPCRE=OFF
  cat >"$prefix/lib/pkgconfig/re2.pc" <<EOF
prefix=$prefix
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: re2
Description: RE2 regular expressions, static
Version: $(version_of re2 | sed 's/+.*//')
Cflags: -I\${includedir}
Libs: -L\${libdir} -lre2
EOF
  licence re2 "$src/LICENSE"
}

build_libdeflate() {
  local src version
  src=$(fetch libdeflate)
  version=$(version_of libdeflate)
  version=${version%-*}
  # Its Makefile names the archive for MSVC on Windows; installed under the
  # name the linker looks for.
  make -C "$src" -j "$jobs" CC=$host-gcc-posix AR=$host-ar DISABLE_SHARED=1 libdeflatestatic.lib
  install -m644 "$src/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
  install -m644 "$src/libdeflate.h" "$prefix/include/"
  cat >"$prefix/lib/pkgconfig/libdeflate.pc" <<EOF
prefix=$prefix
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: libdeflate
Description: Fast implementation of DEFLATE, zlib, and gzip, static
Version: $version
Cflags: -I\${includedir}
Libs: -L\${libdir} -ldeflate
EOF
  licence libdeflate "$src/COPYING"
}

build_fmt() {
  local src
  src=$(fetch fmtlib)
  cmake_build "$src" "$work/build-fmt" -DFMT_TEST=OFF -DFMT_DOC=OFF
  licence fmt "$src/LICENSE.rst"
}

build_yaml_cpp() {
  local src
  src=$(fetch yaml-cpp)
  cmake_build "$src" "$work/build-yaml-cpp" \
    -DYAML_BUILD_SHARED_LIBS=OFF -DYAML_CPP_BUILD_TESTS=OFF -DYAML_CPP_BUILD_TOOLS=OFF
  licence yaml-cpp "$src/LICENSE"
}

build_cli11() {
  local src
  src=$(fetch cli11)
  cmake_build "$src" "$work/build-cli11" \
    -DCLI11_BUILD_TESTS=OFF -DCLI11_BUILD_EXAMPLES=OFF -DCLI11_BUILD_DOCS=OFF
  licence cli11 "$src/LICENSE"
}

build_nlohmann_json() {
  local src
  src=$(fetch nlohmann-json3)
  cmake_build "$src" "$work/build-json" -DJSON_BuildTests=OFF -DJSON_Install=ON
  licence nlohmann-json "$src/LICENSE.MIT"
}

build_tl_expected() {
  # A single header. The archive here does not serve this version's source
  # tarball (404), so the header and its CMake files come from the
  # architecture-independent package of the same version.
  local version deb
  version=$(version_of tl-expected)
  mkdir -p "$work/tl-expected"
  (cd "$work/tl-expected" &&
    apt-get download -qq -o APT::Sandbox::User=root "libexpected-dev=$version" >/dev/null)
  deb=$(find "$work/tl-expected" -name 'libexpected-dev_*.deb' | head -n 1)
  dpkg-deb -x "$deb" "$work/tl-expected/root"
  cp -r "$work/tl-expected/root/usr/include/." "$prefix/include/"
  mkdir -p "$prefix/share/cmake"
  cp -r "$work/tl-expected/root/usr/share/cmake/tl-expected" "$prefix/share/cmake/"
  licence tl-expected "$work/tl-expected/root/usr/share/doc/libexpected-dev/copyright"
}

build_googletest() {
  local src
  src=$(fetch googletest)
  cmake_build "$src" "$work/build-googletest" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  licence googletest "$src/LICENSE"
}

timings=$work/times.txt
timed() { # label function
  local start took status log=$work/$1.log
  start=$(date +%s)
  echo "windows-deps: building $1"
  # In a subshell outside any condition, so that set -e holds inside.
  set +e
  (set -e; "$2") >"$log" 2>&1
  status=$?
  set -e
  if [ "$status" -ne 0 ]; then
    tail -n 80 "$log" >&2
    echo "windows-deps: building $1 failed (log above)" >&2
    exit 1
  fi
  took=$(($(date +%s) - start))
  printf '%-22s %5d s\n' "$1" "$took" | tee -a "$timings"
}

# Two chains side by side: OpenSSL and what links it, and the libraries that
# need nothing. Configure steps run on one core, so the other chain uses the
# second; each chain's wine, if any, has a prefix of its own.
tls_chain() {
  timed openssl build_openssl
  timed curl build_curl
  timed mariadb-connector-c build_mariadb_connector
}
plain_chain() {
  export WINEPREFIX=$work/wine-plain
  timed re2 build_re2
  timed libdeflate build_libdeflate
  timed fmt build_fmt
  timed yaml-cpp build_yaml_cpp
  timed cli11 build_cli11
  timed nlohmann-json build_nlohmann_json
  timed tl-expected build_tl_expected
  timed googletest build_googletest
}
total_start=$(date +%s)
tls_chain &
tls_pid=$!
plain_chain &
plain_pid=$!
failed=0
wait "$tls_pid" || failed=1
wait "$plain_pid" || failed=1
[ "$failed" -eq 0 ] || exit 1
printf '%-22s %5d s\n' total $(($(date +%s) - total_start)) | tee -a "$timings"

# zlib and the runtime linked into every program come from the sysroot.
licence zlib /usr/share/doc/libz-mingw-w64-dev/copyright
licence mingw-w64-runtime /usr/share/doc/mingw-w64-x86-64-dev/copyright
licence gcc-runtime /usr/share/doc/gcc-mingw-w64-base/copyright
# Nothing but archives: a DLL left here would be picked up by a link.
find "$prefix" \( -name '*.dll' -o -name '*.dll.a' \) -delete
printf '%s\n' "${pins[@]}" >"$prefix/versions.txt"
dpkg-query -W -f='${Package}=${Version}\n' "${toolchain_packages[@]}" >>"$prefix/versions.txt"
cp "$timings" "$prefix/build-times.txt"
touch "$prefix/.complete"
echo "$prefix"
