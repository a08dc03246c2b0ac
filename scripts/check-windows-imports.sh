#!/usr/bin/env bash
# Fails when a Windows program imports a DLL that is not part of Windows
# (a compiler runtime or a library that should have been linked in).
#   scripts/check-windows-imports.sh build-windows/coralvane.exe ...
set -euo pipefail

# The system DLLs the program and its libraries may use; names compare
# without case, as Windows does.
system_dlls='^(kernel32|ntdll|user32|gdi32|advapi32|shell32|ole32|oleaut32|shlwapi|ws2_32|mswsock|iphlpapi|dnsapi|crypt32|bcrypt|ncrypt|secur32|userenv|version|winmm|normaliz|wldap32|rpcrt4|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll$'

status=0
for exe in "$@"; do
  imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
  echo "$exe imports: $(echo "$imports" | paste -sd' ')"
  while IFS= read -r dll; do
    [ -z "$dll" ] && continue
    if ! [[ ${dll,,} =~ $system_dlls ]]; then
      echo "$exe: imports $dll, which is not a system DLL" >&2
      status=1
    fi
  done <<<"$imports"
done
exit $status
