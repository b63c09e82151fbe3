#!/usr/bin/env bash
# scripts/devnet with three nodes for a few rounds: every node answers, node 1
# as the seed and the others level with it through the line.
set -euo pipefail
bin="$1"
source_dir="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# A free block of six ports.
base=$(python3 -c '
import random, socket
for _ in range(200):
    base = random.randrange(20000, 60000, 2)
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
