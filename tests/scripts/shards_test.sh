#!/usr/bin/env bash
# The shard reader of scripts/asan and scripts/test-windows: a shard counts as passed
# only when its process ended well and its log ends as a whole gtest run ends. Under
# wine a test process that another process ends (wineserver -k) exits with status 0,
# so the status alone once let a suite cut off in every shard pass as green.
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/shards.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

whole='[==========] Running 2 tests from 1 test suite.
[ RUN      ] A.One
[       OK ] A.One (1 ms)
[ RUN      ] A.Two
[       OK ] A.Two (1 ms)
[==========] 2 tests from 1 test suite ran. (2 ms total)
[  PASSED  ] 2 tests.'
cut_off='[==========] Running 2 tests from 1 test suite.
[ RUN      ] A.One
[       OK ] A.One (1 ms)
[ RUN      ] A.Two'
one_failed='[==========] Running 2 tests from 1 test suite.
[ RUN      ] A.One
[       OK ] A.One (1 ms)
[ RUN      ] A.Two
[  FAILED  ] A.Two (1 ms)
[==========] 2 tests from 1 test suite ran. (2 ms total)
[  PASSED  ] 1 test.
[  FAILED  ] 1 test, listed below:
[  FAILED  ] A.Two

 1 FAILED TEST'
crlf=${whole//$'\n'/$'\r\n'}$'\r'

# name | log | status | bad shard? | passed | failed | what the report must say
cases=(
  "whole run|whole|0|no|2|0|"
  "whole run, wine's CRLF|crlf|0|no|2|0|"
  "cut off, status 0|cut_off|0|yes|0|0|stopped in: A.Two"
  "cut off by the time limit|cut_off|124|yes|0|0|stopped in: A.Two"
  "a test failed|one_failed|1|yes|1|1|failed: A.Two"
)
bad=0
for row in "${cases[@]}"; do
  IFS='|' read -r name log status want_bad want_passed want_failed want_text <<<"$row"
  printf '%s\n' "${!log}" >"$work/shard-0.log"
  shard_status=("$status")
  read_shards test "$work" 1 2>"$work/report"
  report=$(<"$work/report")
  got_bad=no
  ((${#bad_shards[@]} == 0)) || got_bad=yes
  if [[ $got_bad != "$want_bad" || $passed != "$want_passed" || $failed != "$want_failed" ]] ||
    [[ -n $want_text && $report != *"$want_text"* ]]; then
    echo "FAILED: $name: bad shard $got_bad (want $want_bad), passed $passed (want" \
      "$want_passed), failed $failed (want $want_failed); report:" >&2
    echo "$report" >&2
    bad=1
  fi
done
exit "$bad"
