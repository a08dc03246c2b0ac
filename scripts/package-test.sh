#!/usr/bin/env bash
# Builds the Debian package from BUILD_DIR (default: build), checks its
# contents and control fields and runs lintian on it, then installs it, runs
# the installed program and its manual page, and removes it again. A machine
# that already has coralvane installed keeps it: the install step is skipped.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)

fail() {
  echo "package-test: $*" >&2
  exit 1
}

cmake --build "$build" -j "${JOBS:-2}" --target coralvane coralvane_docs
rm -f "$build"/coralvane_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
debs=("$build"/coralvane_"$version"_*.deb)
deb=${debs[0]}
[ -f "$deb" ] || fail "cpack made no package coralvane_${version}_*.deb"
echo "package-test: $deb"

contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/coralvane ./usr/share/man/man1/coralvane.1.gz \
  ./usr/share/doc/coralvane/copyright ./usr/share/doc/coralvane/changelog.gz \
  ./usr/share/doc/coralvane/README.md ./usr/share/bash-completion/completions/coralvane \
  ./usr/share/zsh/vendor-completions/_coralvane; do
  grep -q " $path\$" <<<"$contents" || fail "the package lacks $path"
done
other=$(awk '{print $6}' <<<"$contents" | grep -v -e '/$' -e '^./usr/bin/coralvane$' \
  -e '^./usr/share/man/man1/coralvane.1.gz$' -e '^./usr/share/doc/coralvane/' \
  -e '^./usr/share/bash-completion/completions/coralvane$' \
  -e '^./usr/share/zsh/vendor-completions/_coralvane$' || true)
[ -z "$other" ] || fail "unexpected files in the package: $other"
! dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -qE 'preinst|postinst|prerm|postrm' ||
  fail "the package has maintainer scripts"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = coralvane ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version), not $version"
[ "$(field Recommends)" = "mkcert, sudo" ] || fail "Recommends is $(field Recommends)"
[ "$(field Suggests)" = "docker.io" ] || fail "Suggests is $(field Suggests)"
depends=$(field Depends)
# Computed from what the program links, so its libraries are all there.
for lib in $(readelf -d "$build/coralvane" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p'); do
  package=$(dpkg -S "$(ldconfig -p | awk -v l="$lib" '$1 == l {print $NF; exit}')" 2>/dev/null |
    head -n 1 | cut -d: -f1) || true
  [ -z "$package" ] || grep -q "\b$package\b" <<<"$depends" ||
    fail "Depends lacks $package (for $lib): $depends"
done
dpkg-deb -I "$deb"

# Errors fail the test; warnings and notes are listed.
lintian_out=$(lintian --pedantic -I "$deb" 2>&1 | grep -v 'running with root privileges' || true)
[ -z "$lintian_out" ] || printf 'lintian:\n%s\n' "$lintian_out"
! grep -q '^E: ' <<<"$lintian_out" || fail "lintian reports errors"

if dpkg-query -W -f='${Status}' coralvane 2>/dev/null | grep -q "install ok installed"; then
  echo "package-test: coralvane is installed on this machine already; not installing over it"
  exit 0
fi
remove() { "${sudo_cmd[@]}" apt-get remove -y -qq coralvane </dev/null >/dev/null; }
trap remove EXIT
# Recommended programs are left out so the machine ends as it began.
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "$deb" </dev/null >/dev/null
[ "$(command -v coralvane)" = /usr/bin/coralvane ] || fail "coralvane is not /usr/bin/coralvane"
installed=$(/usr/bin/coralvane --version)
[ "$installed" = "coralvane version $version" ] || fail "installed --version says: $installed"
[ "$(man -w coralvane)" = /usr/share/man/man1/coralvane.1.gz ] || fail "man -w: $(man -w coralvane)"
# The installed completion scripts are the program's own, and bash loads
# the one it finds in its folder and completes with it.
bash_completion=/usr/share/bash-completion/completions/coralvane
zsh_completion=/usr/share/zsh/vendor-completions/_coralvane
cmp -s "$bash_completion" <(/usr/bin/coralvane completion bash) ||
  fail "$bash_completion is not what 'coralvane completion bash' prints"
cmp -s "$zsh_completion" <(/usr/bin/coralvane completion zsh) ||
  fail "$zsh_completion is not what 'coralvane completion zsh' prints"
completed=$(bash --norc --noprofile -c "source $bash_completion; complete -p coralvane;
  COMP_WORDS=(coralvane dump-h); COMP_CWORD=1; _coralvane; echo \"\${COMPREPLY[*]}\"")
[ "$completed" = "complete -o default -F _coralvane coralvane
dump-header" ] || fail "the installed bash completion says: $completed"
if command -v zsh >/dev/null; then
  zsh -n "$zsh_completion" || fail "zsh -n $zsh_completion"
fi
trap - EXIT
remove
! dpkg-query -W -f='${Status}' coralvane 2>/dev/null | grep -q "install ok installed" ||
  fail "coralvane is still installed after its removal"
[ ! -e /usr/bin/coralvane ] || fail "/usr/bin/coralvane is left after the removal"
echo "package-test: built, checked, installed, ran and removed $(basename "$deb")"
