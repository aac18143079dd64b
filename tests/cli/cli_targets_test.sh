#!/usr/bin/env bash
# orvella-cli and what it is given to read and write: only regular files are read;
# links are followed to the file they name; devices, FIFOs and /dev/stdout are written
# into, never replaced; an output that is the input is refused.
set -u
cli=$1
nets=$2
. "$(dirname "$0")/cli_lib.sh"
net="$work/cycle.net"
cp "$nets/cycle.net" "$net"

# Inputs that are not regular files are refused at once (a FIFO would block for ever).
mkfifo "$work/fifo.net"
for input in "$work/fifo.net" /dev/zero "$work"; do
  expect_exit 3 "read $input" timeout 20 "$cli" info "$input"
done
grep -qx "orvella-cli: $work: Is a directory" "$work/err" || fail "folder reason: $(cat "$work/err")"
expect_exit 3 "read a FIFO" timeout 20 "$cli" tree "$work/fifo.net"
grep -qx "orvella-cli: $work/fifo.net: not a regular file (a FIFO)" "$work/err" || fail "FIFO reason: $(cat "$work/err")"

# The output must not be the input, whatever the name.
ln -s "$net" "$work/alias.net"
ln "$net" "$work/hard.net"
for out in "$net" "$work/alias.net" "$work/hard.net"; do
  expect_exit 2 "convert onto $out" "$cli" convert "$net" "$out"
  expect_exit 2 "tree onto $out" "$cli" tree "$net" -o "$out"
done
cmp -s "$net" "$nets/cycle.net" || fail "the input was written over"

# An output name must say its format.
expect_exit 2 "convert to .txt" "$cli" convert "$net" "$work/out.txt"
[ -e "$work/out.txt" ] && fail "out.txt was written"
grep -q "OUT must end in .net or .pnml" "$work/err" || fail "extension reason: $(cat "$work/err")"
expect_exit 0 "convert to .PNML" "$cli" convert "$net" "$work/OUT.PNML"
head -c 5 "$work/OUT.PNML" | grep -q "<?xml" || fail "OUT.PNML is not PNML"

# /dev/stdout works as stdout does; /dev/null and a FIFO are written into.
expect_exit 0 "tree to stdout" "$cli" tree "$net"
cp "$work/out" "$work/tree.txt"
expect_exit 0 "tree -o /dev/stdout" "$cli" tree "$net" -o /dev/stdout
cmp -s "$work/out" "$work/tree.txt" || fail "-o /dev/stdout differs from stdout"
expect_exit 0 "tree -o /dev/null" "$cli" tree "$net" -o /dev/null
expect_exit 0 "convert to /dev/stdout" "$cli" convert "$net" /dev/stdout
cmp -s "$work/out" <("$cli" convert "$net" "$work/c.net" && cat "$work/c.net") || fail "convert to /dev/stdout"
mkfifo "$work/out.fifo"
cat "$work/out.fifo" >"$work/from-fifo" &
reader=$!
expect_exit 0 "tree into a FIFO" timeout 20 "$cli" tree "$net" -o "$work/out.fifo"
wait "$reader"
cmp -s "$work/from-fifo" "$work/tree.txt" || fail "what came through the FIFO"
[ -p "$work/out.fifo" ] || fail "the FIFO was replaced"

# Links: the file behind is written and the link kept; dangling links and loops are refused.
cp "$nets/cycle.net" "$work/target.net"
ln -s target.net "$work/link.net"
expect_exit 0 "convert through a link" "$cli" convert "$nets/one-position.net" "$work/link.net"
[ -L "$work/link.net" ] || fail "the link was replaced"
cmp -s "$work/target.net" "$nets/one-position.net" || fail "the file behind the link"
ln -s missing.net "$work/dangling.net"
expect_exit 3 "convert to a dangling link" "$cli" convert "$net" "$work/dangling.net"
[ -L "$work/dangling.net" ] && [ ! -e "$work/missing.net" ] || fail "the dangling link changed"
ln -s loop2.net "$work/loop1.net"
ln -s loop1.net "$work/loop2.net"
expect_exit 3 "tree to a loop" "$cli" tree "$net" -o "$work/loop1.net"

# As root: a device node is written into, not replaced (skipped otherwise).
if [ "$(id -u)" -eq 0 ]; then
  mknod "$work/mynull" c 1 3
  expect_exit 0 "convert to a device" "$cli" convert "$net" "$work/mynull"
  [ -c "$work/mynull" ] || fail "the device was replaced"
  expect_exit 0 "tree to a device" "$cli" tree "$net" -o "$work/mynull"
  [ -c "$work/mynull" ] || fail "the device was replaced by tree"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "cli targets: all checks passed"
