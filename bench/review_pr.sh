#!/usr/bin/env bash
# review-pr against a fake GitHub serving a large generated diff, alternated run by
# run (bench/paired.sh, RUNS pairs, default 5) with `curl` fetching that diff from
# the same fake host, then with review-local reviewing the same diff from standard
# input: the median wall-time ratios and the peak memory of each.
# Usage: [RUNS=N] [BENCH_ENV="NAME=value ..."] bench/review_pr.sh [FILES] [MEGABYTES]
#        (build first: make build)
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-3000}
mb=${2:-100}
runs=${RUNS:-5}
bin=${ZENTRIVO:-build/zentrivo}
[[ -x $bin ]] || { echo "no zentrivo binary at $bin (build it first: make build)" >&2; exit 1; }
work=$(mktemp -d)
trap 'kill $model_pid $host_pid 2>/dev/null || true; rm -rf "$work"' EXIT

python3 - "$work/change.diff" "$files" "$mb" <<'PY'
import sys
out, files, mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
per_file = mb * 1024 * 1024 // files
with open(out, "w") as f:
    for i in range(files):
        path = f"src/m{i % 50}/f{i}.rs"
        lines = []
        size, n = 0, 0
        while size < per_file:
            line = f"+fn f{i}_{n}(x: u32) -> u32 {{ x + {n} }}\n"
            lines.append(line)
            size += len(line)
            n += 1
        f.write(f"diff --git a/{path} b/{path}\nnew file mode 100644\n--- /dev/null\n"
                f"+++ b/{path}\n@@ -0,0 +1,{n} @@\n")
        f.writelines(lines)
PY

python3 bench/fake_model.py "$work/port" >/dev/null &
model_pid=$!
python3 bench/fake_github.py "$work/change.diff" "$work/gh_port" >"$work/host_log" &
host_pid=$!
for _ in $(seq 100); do [[ -s $work/port && -s $work/gh_port ]] && break; sleep 0.1; done
[[ -s $work/port && -s $work/gh_port ]] || { echo "the fake model or host did not start" >&2; exit 1; }
gh="http://127.0.0.1:$(cat "$work/gh_port")"

common="PATH=$PATH OPENROUTER_API_KEY=bench CVE_SCAN=false CI_STATUS=false \
LLM_BASE_URL=http://127.0.0.1:$(cat "$work/port")/v1 ${BENCH_ENV:-}"
mkdir "$work/empty"  # no checkout around the reviews: only the diff is read
review_pr="cd $work/empty && exec env -i $common GH_TOKEN=bench GH_API_BASE=$gh $(realpath "$bin") review-pr \
--provider github --repo o/r --pr 1"
echo "change: $files files, $(numfmt --to=iec "$(wc -c <"$work/change.diff")") of diff"
echo "== A: review-pr; B: curl of the same diff from the fake host"
bench/paired.sh "$runs" "$review_pr" \
  "exec curl -sS -H 'Accept: application/vnd.github.diff' $gh/repos/o/r/pulls/1"
echo "== A: review-pr; B: review-local of the same diff from standard input"
bench/paired.sh "$runs" "$review_pr" \
  "cd $work/empty && exec env -i $common $(realpath "$bin") review-local --label bench <$work/change.diff"
kill "$host_pid"; wait "$host_pid" 2>/dev/null || true
cat "$work/host_log"
