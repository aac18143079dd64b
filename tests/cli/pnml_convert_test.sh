#!/usr/bin/env bash
# orvella-cli convert between .net and .pnml: exact bytes through PNML, exit 4 with the
# list of what was left out, exit 3 with the line and reason for a broken file.
set -u
cli=$1
nets=$2
pnml=$3
. "$(dirname "$0")/cli_lib.sh"

# A.net -> A.pnml -> B.net gives the bytes of A.net -> B.net; PNML -> PNML is stable.
# An omega marking is written, but listed as what other tools cannot read: exit 4.
for net in "$nets"/*.net; do
  name=$(basename "$net" .net)
  want=0
  [ "$name" = omega-moment ] && want=4
  expect_exit $want "$name to pnml" "$cli" convert "$net" "$work/$name.pnml"
  expect_exit 0 "$name back" "$cli" convert "$work/$name.pnml" "$work/$name-back.net"
  expect_exit 0 "$name direct" "$cli" convert "$net" "$work/$name-direct.net"
  cmp -s "$work/$name-back.net" "$work/$name-direct.net" || fail "$name: .net through .pnml differs"
  expect_exit $want "$name pnml to pnml" "$cli" convert "$work/$name.pnml" "$work/$name-again.PNML"
  cmp -s "$work/$name.pnml" "$work/$name-again.PNML" || fail "$name: .pnml to .pnml differs"
  if [ $want -eq 4 ]; then
    grep -qx "orvella-cli: $work/$name-again.PNML: left out what the file cannot hold:" "$work/err" \
      || fail "omega header: $(cat "$work/err")"
    grep -q "^  place P2: marking ω is kept only in Orvella's own data; other tools read 0 tokens$" "$work/err" \
      || fail "omega line: $(cat "$work/err")"
  fi
done
grep -q 'marking="omega"' "$work/omega-moment.pnml" || fail "omega not kept in our own data"

# Names: kept through PNML, listed (exit 4) only when a .net file is written, which
# cannot hold them; ids alone are not listed.
expect_exit 0 "names pnml to pnml" "$cli" convert "$pnml/names.pnml" "$work/names.pnml"
grep -q "<text>Buffer slots</text>" "$work/names.pnml" || fail "name not written back"
expect_exit 4 "names to net" "$cli" convert "$work/names.pnml" "$work/names.net"
[ "$(cat "$work/err")" = "orvella-cli: $work/names.net: left out what the file cannot hold:
  names" ] || fail "names list: $(cat "$work/err")"
[ -s "$work/names.net" ] || fail "names: no .net written"
expect_exit 0 "ids only to net" "$cli" convert "$pnml/pages.pnml" "$work/pages.net"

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
grep -q "line 20: arc 'khuge': inscription 99999999999999999999999 is out of range" "$work/err" \
  || fail "values list: $(cat "$work/err")"

# A broken file: exit 3 with file, line, column and the parser's reason; nothing written.
expect_exit 3 "malformed" "$cli" convert "$pnml/malformed.pnml" "$work/bad.net"
grep -qx "orvella-cli: $pnml/malformed.pnml: unexpected file format: line 7, column 7: Start-end tags mismatch" "$work/err" \
  || fail "malformed reason: $(cat "$work/err")"
[ -e "$work/bad.net" ] && fail "a failed conversion wrote its output"
expect_exit 3 "missing pnml" "$cli" convert "$work/none.pnml" "$work/none.net"
grep -q "No such file or directory" "$work/err" || fail "missing file reason: $(cat "$work/err")"
mkdir -p "$work/dir.pnml/x"
expect_exit 3 "pnml over a folder" "$cli" convert "$nets/cycle.net" "$work/dir.pnml"

# Analyses refuse a net whose import left something out (exit 4, the list, nothing on
# stdout) unless --allow-partial; then the list is a warning and the answer follows.
for command in info tree simulate properties solve; do
  expect_exit 4 "$command of a reduced net" "$cli" $command "$pnml/special_arcs.pnml"
  [ -s "$work/out" ] && fail "$command of a reduced net printed an answer"
  grep -q "inhibitor arcs cannot be represented" "$work/err" || fail "$command list: $(cat "$work/err")"
  grep -q -- "--allow-partial" "$work/err" || fail "$command: no hint to --allow-partial"
  expect_exit 0 "$command --allow-partial" "$cli" $command "$pnml/special_arcs.pnml" --allow-partial
  [ -s "$work/out" ] || fail "$command --allow-partial printed nothing"
  grep -q "warning: left out" "$work/err" || fail "$command --allow-partial: no warning"
  expect_exit 0 "$command of a whole net" "$cli" $command "$pnml/other_tool.pnml"
done

# A stochastic editor's GSPN: immediate transitions are moment transitions, so the tree
# has the three tangible markings, not four.
expect_exit 0 "gspn info" "$cli" info "$pnml/gspn.pnml"
grep -qx "moment transitions: 2" "$work/out" || fail "gspn moments: $(cat "$work/out")"
expect_exit 0 "gspn tree" "$cli" tree "$pnml/gspn.pnml" --format json
[ "$(grep -c "^{\"number\":" "$work/out")" -eq 3 ] || fail "gspn tree: $(cat "$work/out")"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "pnml convert: all checks passed"
