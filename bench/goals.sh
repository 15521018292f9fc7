#!/usr/bin/env bash
# The whole-process pairings of the goals table in bench/README.md, one after the
# other in one run, so the table's figures share a machine and a load: each prints
# its ratio, both medians, the peaks, the processor and the load average. ZENTRIVO
# and ZENTRIVO_GREP_CLI name the builds measured (default build/zentrivo and
# build/grep_cli), so a build from before a change runs the same commands. Any
# pairing that fails ends the run with its error.
# Usage: bench/goals.sh   (build first: make build bench)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${ZENTRIVO:-build/zentrivo}")
grep_cli=$(realpath "${ZENTRIVO_GREP_CLI:-build/grep_cli}")
for b in "$bin" "$grep_cli"; do
  [[ -x $b ]] || { echo "no program at $b (build it first: make build bench)" >&2; exit 1; }
done
export ZENTRIVO=$bin ZENTRIVO_GREP_CLI=$grep_cli
tree=$(bench/real_tree.sh)
generated=${TMPDIR:-/tmp}/zentrivo-generated-tree
[[ -d $generated ]] || "$grep_cli" --generate "$generated"

echo "### review-pr / review-local, 3,000 files, 101 MB, MAX_DIFF_CHARS=27000000"
RUNS=9 BENCH_ENV="MAX_DIFF_CHARS=27000000" bench/review_pr.sh 3000 100
echo "### review-pr / review-local, 3,000 files, 61 MB, defaults"
RUNS=9 bench/review_pr.sh 3000 60
echo "### zentrivo --version / git --version"
bench/paired.sh 40 "exec env -i $bin --version" "exec env -i $(command -v git) --version"
echo "### search / rg -n, real tree"
RUNS=11 bench/grep_pair.sh "$tree/repo"
echo "### search / rg -n, generated tree"
RUNS=11 bench/grep_pair.sh "$generated" xyzzy_never_there fn return
echo "### MCP / jq, 10,000 ping"
RUNS=7 bench/mcp_pipe.sh "$bin" 10000 ping
echo "### MCP / jq, 10,000 ping and 10,000 tools/list"
RUNS=7 bench/mcp_pipe.sh "$bin" 10000
echo "### review-local of the real diff / git apply --numstat, and unlimited / git diff"
bench/review_local_stdin.sh 15
echo "### the release binary"
stat -c '%s bytes %n' "$bin"
