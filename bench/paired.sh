#!/usr/bin/env bash
# Paired whole-process timing: runs command A and command B alternately, RUNS
# times each (A first on odd rounds, B first on even ones), each under
# /usr/bin/time for wall time and peak resident set. Prints the median of the
# per-round ratios A/B (the figure to quote on a loaded machine), the medians of
# each, and the load average before and after.
# Usage: bench/paired.sh RUNS 'command A' 'command B'   (each run by bash -c, so
#        redirections work; write `exec cmd` to time the command itself)
set -euo pipefail
runs=$1 a=$2 b=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (Debian package: time)" >&2; exit 1; }

one() {  # command, out-file: appends "seconds kib"
  /usr/bin/time -f "%e %M" -o "$work/t" bash -c "$1" >/dev/null 2>"$work/err" \
    || { echo "failed: $1" >&2; cat "$work/err" >&2; exit 1; }
  cat "$work/t" >>"$2"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for ((i = 0; i < runs; i++)); do
  if ((i % 2 == 0)); then one "$a" "$work/a"; one "$b" "$work/b"; else one "$b" "$work/b"; one "$a" "$work/a"; fi
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

paste "$work/a" "$work/b" | awk -v runs="$runs" -v lb="$load_before" -v la="$load_after" '
  function median(arr, n,   i, j, t) {
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (arr[j] < arr[i]) { t = arr[i]; arr[i] = arr[j]; arr[j] = t }
    return n % 2 ? arr[(n + 1) / 2] : (arr[n / 2] + arr[n / 2 + 1]) / 2
  }
  { n++; ta[n] = $1; ma[n] = $2; tb[n] = $3; mb[n] = $4; r[n] = ($3 > 0 ? $1 / $3 : 0) }
  END {
    printf "A: median %.3f s, peak %.1f MiB\n", median(ta, n), median(ma, n) / 1024
    printf "B: median %.3f s, peak %.1f MiB\n", median(tb, n), median(mb, n) / 1024
    printf "A/B: median of %d paired ratios %.2f (min %.2f, max %.2f)\n", n, median(r, n), min(r, n), max(r, n)
    printf "load average: %s before, %s after\n", lb, la
  }
  function min(arr, n,   i, m) { m = arr[1]; for (i = 2; i <= n; i++) if (arr[i] < m) m = arr[i]; return m }
  function max(arr, n,   i, m) { m = arr[1]; for (i = 2; i <= n; i++) if (arr[i] > m) m = arr[i]; return m }'
