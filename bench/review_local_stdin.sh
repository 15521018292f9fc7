#!/usr/bin/env bash
# review-local on a real diff of over 100 MB read from standard input (made by
# bench/real_tree.sh), against an instantly answering fake model, beside its peers
# as whole processes, alternated run by run (bench/paired.sh):
#   default budget   vs  `git apply --numstat` of the same diff file
#   unlimited budget vs  the `git diff` that makes the diff
# zentrivo runs in an empty directory, so only the diff is read.
# Usage: bench/review_local_stdin.sh [RUNS]   (build first: make build)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
bin=$(realpath "${ZENTRIVO:-build/zentrivo}")
[[ -x $bin ]] || { echo "no zentrivo binary at $bin (build it first: make build)" >&2; exit 1; }
tree=$(bench/real_tree.sh)
diff=$tree/real.diff
work=$(mktemp -d)
trap 'kill $model_pid 2>/dev/null || true; rm -rf "$work"' EXIT

python3 bench/fake_model.py "$work/port" >/dev/null &
model_pid=$!
for _ in $(seq 50); do [[ -s $work/port ]] && break; sleep 0.1; done
[[ -s $work/port ]] || { echo "the fake model did not start" >&2; exit 1; }
mkdir "$work/empty"

echo "diff: $(numfmt --to=iec "$(stat -c %s "$diff")"), $(grep -c '^diff --git ' "$diff") files"
zentrivo() {  # MAX_DIFF_CHARS
  echo "cd $work/empty && exec env -i PATH=$PATH OPENROUTER_API_KEY=bench \
LLM_BASE_URL=http://127.0.0.1:$(cat "$work/port")/v1 MAX_DIFF_CHARS=$1 $bin review-local <$diff"
}
echo "== A: review-local, default budget; B: git apply --numstat"
bench/paired.sh "$runs" "$(zentrivo 200000)" "cd $work/empty && exec git apply --numstat $diff"
echo "== A: review-local, unlimited budget; B: git diff"
bench/paired.sh "$runs" "$(zentrivo 1000000000000)" "exec $(cat "$tree/diff.cmd")"
