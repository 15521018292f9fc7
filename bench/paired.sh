#!/usr/bin/env bash
# Paired whole-process timing: runs command A and command B alternately, RUNS
# times each (A first on odd rounds, B first on even ones), each by `bash -o
# pipefail -c` with standard input from /dev/null and its output thrown away. A
# small timer (built here from C with the system compiler) times each run with a
# nanosecond clock and takes its peak resident set from wait4; `/usr/bin/time`
# reports wall time only to 10 ms, which makes a millisecond command a zero. Prints
# the median of the per-round ratios A/B (the figure to quote on a loaded
# machine), the medians of each, the processor and the load average before and
# after. A command that cannot start or exits with a non-zero status ends the run at
# once with status 1 and its error shown: no figure is printed for a run that did
# not happen.
# Usage: bench/paired.sh RUNS 'command A' 'command B'   (write `exec cmd` to time
#        the command itself rather than a shell around it)
set -euo pipefail
(($# == 3)) || { echo "usage: bench/paired.sh RUNS 'command A' 'command B'" >&2; exit 2; }
runs=$1 a=$2 b=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc=$(command -v cc || command -v gcc || command -v clang || true)
[[ -n $cc ]] || { echo "needs a C compiler (cc) to build the timer" >&2; exit 1; }

# The timer forks `bash -o pipefail -c CMD` from a process of its own, so the
# child's peak is its own and not inherited from a large parent, and prints
# "seconds kib"; it exits with the child's status (128 + the signal that ended it).
cat >"$work/timer.c" <<'C'
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = fork();
  if (pid < 0) { perror("fork"); return 1; }
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY), out = open("/dev/null", O_WRONLY);
    dup2(in, 0);
    dup2(out, 1);
    execl("/bin/bash", "bash", "-o", "pipefail", "-c", argv[1], (char*)0);
    perror("/bin/bash");
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) < 0) { perror("wait4"); return 1; }
  clock_gettime(CLOCK_MONOTONIC, &end);
  printf("%.6f %ld\n", (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9,
         usage.ru_maxrss);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
C
"$cc" -O2 -o "$work/timer" "$work/timer.c"

one() {  # A or B, command: appends "seconds kib" to $work/A or $work/B
  "$work/timer" "$2" >>"$work/$1" 2>"$work/err" || {
    echo "failed ($1, status $?): $2" >&2
    cat "$work/err" >&2
    exit 1
  }
}

processor=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for ((i = 0; i < runs; i++)); do
  if ((i % 2 == 0)); then one A "$a"; one B "$b"; else one B "$b"; one A "$a"; fi
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

paste "$work/A" "$work/B" | awk -v lb="$load_before" -v la="$load_after" \
  -v cpu="${processor:-unknown}, $(nproc) cores" '
  function median(arr, n,   i, j, t) {
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (arr[j] < arr[i]) { t = arr[i]; arr[i] = arr[j]; arr[j] = t }
    return n % 2 ? arr[(n + 1) / 2] : (arr[n / 2] + arr[n / 2 + 1]) / 2
  }
  function min(arr, n,   i, m) { m = arr[1]; for (i = 2; i <= n; i++) if (arr[i] < m) m = arr[i]; return m }
  function max(arr, n,   i, m) { m = arr[1]; for (i = 2; i <= n; i++) if (arr[i] > m) m = arr[i]; return m }
  { n++; ta[n] = $1; ma[n] = $2; tb[n] = $3; mb[n] = $4; r[n] = $1 / $3 }
  END {
    printf "A: median %.4f s, peak %.1f MiB\n", median(ta, n), median(ma, n) / 1024
    printf "B: median %.4f s, peak %.1f MiB\n", median(tb, n), median(mb, n) / 1024
    printf "A/B: median of %d paired ratios %.2f (min %.2f, max %.2f)\n", n, median(r, n), min(r, n), max(r, n)
    printf "processor: %s\n", cpu
    printf "load average: %s before, %s after\n", lb, la
  }'
