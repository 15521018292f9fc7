#!/usr/bin/env bash
# Repository search against ripgrep as whole processes: `grep_cli` (repo::grep, no
# match cap, no context) and `rg -n` over the same files (hidden files searched,
# files over 1,000,000 bytes and every .git left out, ignore files honoured) and
# writing the same lines (rg cut at 200 columns, as a shown line is cut at 200
# characters) into the same pipe, alternated run by run by bench/paired.sh, RUNS
# pairs (default 5) per pattern: the median ratio of wall times and each one's peak
# memory. The patterns run from rare to dense.
# Usage: [RUNS=N] bench/grep_pair.sh ROOT [PATTERN...]   (build first: make bench)
#        ROOT: $(bench/real_tree.sh)/repo, or a tree made by build/grep_cli --generate DIR
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${ZENTRIVO_GREP_CLI:-build/grep_cli}")
[[ -x $bin ]] || { echo "no search program at $bin (build it first: make bench)" >&2; exit 1; }
root=$(realpath -e "${1:?repository root}")
shift
command -v rg >/dev/null || { echo "needs rg (Debian package: ripgrep)" >&2; exit 1; }
patterns=("$@")
((${#patterns[@]})) || patterns=('xyzzy_never_there' 'EXPORT_SYMBOL_GPL' 'pthread_mutex_lock\(' \
  '^#include' '\bstruct\b' '^\s+return\b')
for p in "${patterns[@]}"; do
  q=$(printf '%q' "$p")
  # pipefail (paired.sh sets it too): a search that fails is not a count of its lines.
  # rg's status 1 only says that nothing matched.
  ours="cd $root && $bin . $q | wc -l"
  peer="cd $root && { rg -n --hidden --max-filesize 1000000 -g '!.git' -M 200 \
--max-columns-preview $q || test \$? -eq 1; } | wc -l"
  echo "== $p: $(bash -o pipefail -c "$ours") lines; rg: $(bash -o pipefail -c "$peer") lines"
  bench/paired.sh "${RUNS:-5}" "$ours" "$peer"
done
