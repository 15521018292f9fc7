#!/usr/bin/env bash
# 10,000 ping and 10,000 tools/list requests piped through `zentrivo mcp` as a
# client would send them, answered over a real pipe; prints the wall time.
# Usage: bench/mcp_pipe.sh build/zentrivo [count]
set -euo pipefail
bin=${1:?zentrivo binary}
n=${2:-10000}
input=$(mktemp)
trap 'rm -f "$input"' EXIT
for ((i = 0; i < n; i++)); do
  printf '{"jsonrpc":"2.0","id":%d,"method":"ping"}\n{"jsonrpc":"2.0","id":"l%d","method":"tools/list"}\n' "$i" "$i"
done >"$input"
start=$(date +%s%N)
lines=$(env -i PATH="$PATH" "$bin" mcp <"$input" | wc -l)
end=$(date +%s%N)
echo "$lines responses in $(((end - start) / 1000000)) ms"
