#!/usr/bin/env bash
# The manual page renders without a single groff warning, and names every
# command and flag that the help it was made from names.
set -euo pipefail
page=$1 help=$2

warnings=$(groff -ww -man -z "$page" 2>&1)
if [ -n "$warnings" ]; then
  printf 'groff warns about %s:\n%s\n' "$page" "$warnings"
  exit 1
fi
rendered=$(MANWIDTH=200 man -l "$page" 2>/dev/null | col -b)
status=0
while read -r name; do
  if ! grep -q "^   $name\$" <<<"$rendered"; then
    echo "the manual page lacks the command \"$name\""
    status=1
  fi
done < <(sed -n 's/^Command: //p' "$help")
# Every flag that a command's help lists, such as "  -o, --outputdir string".
while read -r flag; do
  if ! grep -qE -- "(^|[ ,])$flag( |\$)" <<<"$rendered"; then
    echo "the manual page lacks the flag \"$flag\""
    status=1
  fi
done < <(sed -nE 's/^ +(-[[:alnum:]], )?(--[[:alnum:]][[:alnum:]-]*).*/\2/p' "$help" | sort -u)
for section in NAME SYNOPSIS DESCRIPTION "GLOBAL FLAGS" COMMANDS "JSON OUTPUT" \
  "SHELL COMPLETION" PAGER ENVIRONMENT FILES "EXIT STATUS" EXAMPLES; do
  grep -q "^$section\$" <<<"$rendered" || { echo "the manual page lacks $section"; status=1; }
done
# The variables the program reads that users set themselves.
environment=$(sed -n '/^ENVIRONMENT$/,/^[A-Z]/p' <<<"$rendered")
for variable in NO_COLOR TERM PAGER LESS CRLVNCLI_ALLOW_ROOT; do
  grep -qE "^       $variable( |\$)" <<<"$environment" ||
    { echo "ENVIRONMENT lacks $variable"; status=1; }
done
exit $status
