#!/usr/bin/env bash
# orvella-cli convert between .net and .pnml: exact bytes through PNML, exit 4 with the
# list of what was left out, exit 3 with the line and reason for a broken file.
set -u
cli=$1
nets=$2
pnml=$3
. "$(dirname "$0")/cli_lib.sh"

# A.net -> A.pnml -> B.net gives the bytes of A.net -> B.net; PNML -> PNML is stable.
for net in "$nets"/*.net; do
  name=$(basename "$net" .net)
  expect_exit 0 "$name to pnml" "$cli" convert "$net" "$work/$name.pnml"
  expect_exit 0 "$name back" "$cli" convert "$work/$name.pnml" "$work/$name-back.net"
  expect_exit 0 "$name direct" "$cli" convert "$net" "$work/$name-direct.net"
  cmp -s "$work/$name-back.net" "$work/$name-direct.net" || fail "$name: .net through .pnml differs"
  expect_exit 0 "$name pnml to pnml" "$cli" convert "$work/$name.pnml" "$work/$name-again.PNML"
  cmp -s "$work/$name.pnml" "$work/$name-again.PNML" || fail "$name: .pnml to .pnml differs"
done
grep -q 'marking="omega"' "$work/omega-moment.pnml" || fail "omega not kept in our own data"

# Another tool's file that holds nothing Orvella cannot: exit 0, nothing on stderr.
expect_exit 0 "other tool" "$cli" convert "$pnml/other_tool.pnml" "$work/other.net"
[ -s "$work/err" ] && fail "other tool: unexpected stderr: $(cat "$work/err")"

# Something left out: the net is still written, the list goes to stderr, exit 4.
expect_exit 4 "inhibitor" "$cli" convert "$pnml/special_arcs.pnml" "$work/special.net"
[ -s "$work/special.net" ] || fail "special arcs: no output written"
grep -q "^orvella-cli: $pnml/special_arcs.pnml: left out what Orvella cannot hold:$" "$work/err" \
  || fail "special arcs header: $(cat "$work/err")"
[ "$(grep -c 'arcs cannot be represented' "$work/err")" -eq 3 ] || fail "special arcs list: $(cat "$work/err")"
expect_exit 4 "values to pnml" "$cli" convert "$pnml/values.pnml" "$work/values.pnml"
grep -q "line 16: arc 'k10001': inscription 10001 is out of range" "$work/err" || fail "values list: $(cat "$work/err")"

# A broken file: exit 3 with file, line, column and the parser's reason; nothing written.
expect_exit 3 "malformed" "$cli" convert "$pnml/malformed.pnml" "$work/bad.net"
grep -qx "orvella-cli: $pnml/malformed.pnml:7:7: not a readable PNML file: Start-end tags mismatch" "$work/err" \
  || fail "malformed reason: $(cat "$work/err")"
[ -e "$work/bad.net" ] && fail "a failed conversion wrote its output"
expect_exit 3 "missing pnml" "$cli" convert "$work/none.pnml" "$work/none.net"
grep -q "No such file or directory" "$work/err" || fail "missing file reason: $(cat "$work/err")"
mkdir -p "$work/dir.pnml/x"
expect_exit 3 "pnml over a folder" "$cli" convert "$nets/cycle.net" "$work/dir.pnml"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "pnml convert: all checks passed"
