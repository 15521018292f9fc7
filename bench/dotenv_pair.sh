#!/usr/bin/env bash
# Start-up (`--config-json`) with a generated `.env` of COUNT distinct settings
# (default 100,000) beside the same start-up with a tenth of them, alternated run
# by run (bench/paired.sh, RUNS pairs, default 9), in an empty environment. Time
# linear in the file keeps the ratio under ten (the start-up both pay brings it
# lower); setting the variables one by one, a search of the whole environment each,
# grows with the square of the count (44 s of processor time for 100,000), which
# would make it near a hundred.
# Usage: [RUNS=N] bench/dotenv_pair.sh build/zentrivo [COUNT]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:?zentrivo binary}")
[[ -x $bin ]] || { echo "no zentrivo binary at $bin (build it first: make build)" >&2; exit 1; }
n=${2:-100000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/whole" "$work/tenth"
for ((i = 0; i < n; i++)); do printf 'ZENTRIVO_GEN_%06d=value %d\n' "$i" "$i"; done >"$work/whole/.env"
head -n $((n / 10)) "$work/whole/.env" >"$work/tenth/.env"
# Each file loads, or there is nothing to time.
for d in whole tenth; do
  if (cd "$work/$d" && env -i PATH="$PATH" "$bin" --config-json 2>&1 >/dev/null) | grep -q .; then
    echo "the $d .env did not load quietly" >&2
    exit 1
  fi
done
bench/paired.sh "${RUNS:-9}" "cd $work/whole && exec env -i PATH=$PATH $bin --config-json" \
  "cd $work/tenth && exec env -i PATH=$PATH $bin --config-json"
