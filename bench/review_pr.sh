#!/usr/bin/env bash
# review-pr against a fake GitHub serving a large generated diff, beside
# review-local reviewing the same diff from standard input and `curl` fetching
# that diff from the same fake host; wall time and peak memory of each.
# Usage: bench/review_pr.sh [FILES] [MEGABYTES]   (build first: make build)
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-3000}
mb=${2:-100}
bin=${ZENTRIVO:-build/zentrivo}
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
gh="http://127.0.0.1:$(cat "$work/gh_port")"

measure() {  # label, command...
  local label=$1; shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err"; exit 1; }
  read -r secs kb <"$work/time"
  printf '%-32s %8.2f s %10d KiB\n' "$label" "$secs" "$kb"
}

common=(PATH="$PATH" OPENROUTER_API_KEY=bench CVE_SCAN=false CI_STATUS=false
  LLM_BASE_URL="http://127.0.0.1:$(cat "$work/port")/v1")
# Extra settings for both reviews, e.g. BENCH_ENV="STRUCTURAL_CONTEXT=false".
read -ra extra <<<"${BENCH_ENV:-}"
common+=("${extra[@]}")
echo "change: $files files, $(numfmt --to=iec "$(wc -c <"$work/change.diff")") of diff"
measure "curl (fake host's diff)" curl -sS -H "Accept: application/vnd.github.diff" \
  "$gh/repos/o/r/pulls/1"
measure "zentrivo review-local (stdin)" sh -c 'env -i "$@" <"'"$work/change.diff"'"' _ \
  "${common[@]}" "$bin" review-local --label bench
measure "zentrivo review-pr" env -i "${common[@]}" GH_TOKEN=bench GH_API_BASE="$gh" \
  "$bin" review-pr --provider github --repo o/r --pr 1
kill "$host_pid"; wait "$host_pid" 2>/dev/null || true
cat "$work/host_log"
