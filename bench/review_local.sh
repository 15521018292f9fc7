#!/usr/bin/env bash
# review-local on a large generated change beside `git diff` producing the same
# diff, with an instantly answering fake model; the two alternated run by run
# (bench/paired.sh, RUNS pairs, default 5): wall-time ratio and peak memory.
# Usage: [RUNS=N] bench/review_local.sh [FILES] [LINES_PER_FILE]   (build first: make build)
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-3000}
lines=${2:-40}
bin=${ZENTRIVO:-build/zentrivo}
[[ -x $bin ]] || { echo "no zentrivo binary at $bin (build it first: make build)" >&2; exit 1; }
work=$(mktemp -d)
trap 'kill $model_pid 2>/dev/null || true; rm -rf "$work"' EXIT

python3 bench/fake_model.py "$work/port" >/dev/null &
model_pid=$!
for _ in $(seq 50); do [[ -s $work/port ]] && break; sleep 0.1; done
[[ -s $work/port ]] || { echo "the fake model did not start" >&2; exit 1; }

repo=$work/repo
mkdir -p "$repo"
git -C "$repo" init -q -b main
git -C "$repo" config user.email bench@example.invalid
git -C "$repo" config user.name bench
for ((i = 0; i < files; i++)); do
  d=$repo/src/m$((i % 50))
  mkdir -p "$d"
  { for ((l = 0; l < lines; l++)); do echo "fn f${i}_${l}(x: u32) -> u32 { x + $l }"; done; } >"$d/f$i.rs"
done
git -C "$repo" add -A && git -C "$repo" commit -q -m base
for ((i = 0; i < files; i++)); do
  sed -i 's/x + 1 }/x + 2 }/; s/x + 7 }/x * 7 }/' "$repo/src/m$((i % 50))/f$i.rs"
done

diff_bytes=$(git -C "$repo" diff main -- | wc -c)
echo "change: $files files, $(numfmt --to=iec "$diff_bytes") of diff"
echo "A: zentrivo review-local --base main; B: git diff main --"
bench/paired.sh "${RUNS:-5}" "exec env -i PATH=$PATH OPENROUTER_API_KEY=bench \
LLM_BASE_URL=http://127.0.0.1:$(cat "$work/port")/v1 MAX_DIFF_CHARS=100000000 \
$(realpath "$bin") review-local --base main --repo-root $repo" "exec git -C $repo diff main --"
