# Sourced by scripts/asan and scripts/test-windows: runs one gtest program in parallel
# shards (one process per shard, where a process per test costs too much to start:
# an instrumented program, or a Windows program under wine), then reads the shards'
# logs back.
#
#   run_shards OUT SHARDS TIMEOUT COMMAND...   logs in OUT/shard-<i>.log; fills shard_status
#   read_shards NAME OUT SHARDS                prints each failed shard's failed tests and,
#                                              when it stopped early, the test it stopped
#                                              in; sets passed, skipped, failed, bad_shards

run_shards() {
  local out=$1 shards=$2 limit=$3 i pid
  shift 3
  local pids=()
  shard_status=()
  for ((i = 0; i < shards; i++)); do
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i \
      timeout -k 10 "$limit" "$@" --gtest_color=no >"$out/shard-$i.log" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do
    wait "$pid" && shard_status+=(0) || shard_status+=($?)
  done
}

read_shards() {
  local name=$1 out=$2 shards=$3 i n names log running ended why
  passed=0 skipped=0 failed=0 bad_shards=()
  for ((i = 0; i < shards; i++)); do
    log=$out/shard-$i.log
    # Under wine the log has CRLF line ends.
    n=$(tr -d '\r' <"$log" | sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\.$/\1/p')
    passed=$((passed + ${n:-0}))
    n=$(tr -d '\r' <"$log" | sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\?, listed below:$/\1/p')
    skipped=$((skipped + ${n:-0}))
    names=$(tr -d '\r' <"$log" | sed -n 's/^\[  FAILED  \] \([^ ,]*\)\(, .*\)\? ([0-9]* ms)$/\1/p')
    failed=$((failed + $(grep -c . <<<"$names" || true)))
    # A shard passes only when its log ends as a whole run ends: under wine a test
    # process ended from outside (wineserver -k) exits with status 0.
    ended=1
    grep -q '^\[==========\] .* ran\.' "$log" || ended=0
    if ((shard_status[i] != 0 || !ended)); then
      bad_shards+=("$i")
      why="status ${shard_status[i]}"
      ((ended)) || why+=", ended before its last test"
      echo "$name: shard $i FAILED ($why, log: $log)" >&2
      if [[ -n $names ]]; then sed 's/^/  failed: /' <<<"$names" >&2; fi
      if ((!ended)); then
        running=$(tr -d '\r' <"$log" | sed -n 's/^\[ RUN      \] //p' | tail -n 1)
        echo "  stopped in: ${running:-before the first test} (later tests of this shard did not run)" >&2
        tail -n 30 "$log" | sed 's/^/  | /' >&2
      fi
    fi
  done
}
