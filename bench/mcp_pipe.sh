#!/usr/bin/env bash
# 10,000 ping and 10,000 tools/list requests piped through `zentrivo mcp` as a
# client would send them, alternated run by run (bench/paired.sh, RUNS pairs,
# default 5) with the peer `jq` reading the same lines and writing the same
# responses (the tool definitions taken from one `tools/list` answer): a JSON
# reader and writer over the same pipe, with no server around it. With `ping` as
# the third argument, only the ping lines.
# Usage: [RUNS=N] bench/mcp_pipe.sh build/zentrivo [count] [ping]   (needs jq)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:?zentrivo binary}")
[[ -x $bin ]] || { echo "no zentrivo binary at $bin (build it first: make build)" >&2; exit 1; }
n=${2:-10000}
only=${3:-}
command -v jq >/dev/null || { echo "needs jq (Debian package: jq)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for ((i = 0; i < n; i++)); do
  printf '{"jsonrpc":"2.0","id":%d,"method":"ping"}\n' "$i"
  [[ $only == ping ]] || printf '{"jsonrpc":"2.0","id":"l%d","method":"tools/list"}\n' "$i"
done >"$work/input"
echo '{"jsonrpc":"2.0","id":1,"method":"tools/list"}' | env -i PATH="$PATH" "$bin" mcp |
  jq -c '.result.tools' >"$work/tools.json"
lines=$(env -i PATH="$PATH" "$bin" mcp <"$work/input" | wc -l)
echo "$lines responses to $(wc -l <"$work/input") requests"
bench/paired.sh "${RUNS:-5}" "exec env -i PATH=$PATH $bin mcp <$work/input" \
  "exec jq -c --slurpfile t $work/tools.json '{jsonrpc: \"2.0\", id: .id, result: \
(if .method == \"tools/list\" then {tools: \$t[0]} else {} end)}' <$work/input"
