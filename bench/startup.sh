#!/usr/bin/env bash
# Start-up cost of the two commands that must feel instant: `--version` and
# `--config-json`. Each sample runs the binary once timed by the shell's
# microsecond clock and once under /usr/bin/time -v for its maximum resident set
# size (its wall clock has only 10 ms resolution, too coarse for these commands,
# and is not shown), in an empty environment and an empty directory (no .env).
# Prints median and worst values, with /bin/true as the floor that process
# creation alone costs on this machine. A command that fails ends the script with
# its error shown.
#
# Usage: bench/startup.sh [path/to/zentrivo] [RUNS]   (defaults: build/zentrivo, 50)
set -euo pipefail

BIN=$(realpath "${1:-build/zentrivo}")
RUNS=${2:-50}
[[ -x $BIN ]] || { echo "no binary at $BIN (build it first: make build)" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (Debian package: time)" >&2; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

# One sample of PROGRAM ARGS...: "<wall ms, µs clock> <max RSS KiB>".
sample() {
  local start end
  start=$EPOCHREALTIME
  env -i PATH="$PATH" "$@" >/dev/null
  end=$EPOCHREALTIME
  env -i PATH="$PATH" /usr/bin/time -v "$@" >/dev/null 2>"$WORK/time.txt" ||
    { cat "$WORK/time.txt" >&2; exit 1; }
  awk -v start="$start" -v end="$end" -F': ' '
    /Maximum resident set size/ { rss = $2 }
    END { printf "%.3f %d\n", (end - start) * 1000, rss }' "$WORK/time.txt"
}

column() { cut -d' ' -f"$1" "$WORK/samples.txt" | sort -n; }
median() { sed -n "$(( (RUNS + 1) / 2 ))p"; }

printf '%-14s %5s %11s %10s %14s %13s\n' command runs "median ms" "worst ms" \
  "median RSS KiB" "worst RSS KiB"
for cmd in --version --config-json /bin/true; do
  if [[ $cmd == /bin/true ]]; then run=(/bin/true); else run=("$BIN" "$cmd"); fi
  for _ in $(seq "$RUNS"); do sample "${run[@]}"; done >"$WORK/samples.txt"
  printf '%-14s %5d %11s %10s %14s %13s\n' "$cmd" "$RUNS" \
    "$(column 1 | median)" "$(column 1 | tail -1)" \
    "$(column 2 | median)" "$(column 2 | tail -1)"
done
