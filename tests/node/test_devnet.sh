#!/usr/bin/env bash
# scripts/devnet with three nodes for a few rounds: every node answers, node 1
# as the seed and the others level with it through the line.
set -euo pipefail
bin="$1"
source_dir="$2"
work="$(mktemp -d)"
# On a failure, what each node wrote is shown before its folder goes.
finish() {
  rc=$?
  if [ "$rc" != 0 ]; then
    for f in "$work"/net/node*/logs/stderr.log "$work"/net/node*/logs/node.log; do
      [ -s "$f" ] && { echo "== $f"; tail -n 40 "$f"; }
    done
  fi
  rm -rf "$work"
  exit "$rc"
}
trap finish EXIT
# A free block of six ports, below the range the system hands out to outgoing
# connections (so none of those takes one before its node listens), and above
# the ports the test programs take (they take theirs below 20000).
base=$(python3 -c '
import random, socket
with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
    low = int(f.read().split()[0])
top = low - 6 if low > 21000 else 60000
for _ in range(200):
    base = random.randrange(20000, top, 2)
    try:
        socks = []
        for p in range(base, base + 6):
            s = socket.socket(); s.bind(("127.0.0.1", p)); socks.append(s)
        print(base); break
    except OSError:
        pass
    finally:
        for s in socks: s.close()
')
output="$("$source_dir/scripts/devnet" 3 --rounds 3 --no-build --bin "$bin" --dir "$work/net" --base-port "$base")"
echo "$output"
last="$(echo "$output" | tail -n 5)"
echo "$last" | grep -Eq "^1 .* SEED$"
echo "$last" | grep -Eq "^2 .* 2  SYNCED$"
echo "$last" | grep -Eq "^3 .* 1  SYNCED$"
[ -f "$work/net/node3/logs/node.log" ]
