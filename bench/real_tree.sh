#!/usr/bin/env bash
# Builds (once) a large real git checkout from what the machine has: the system's
# include files, the Python and Perl libraries, Node modules, Vim and CMake runtime
# files and the package documentation, tens of thousands of files and a few
# hundred MB (whichever of them exist). Beside it, `real.diff`: over 100 MB of real diff, the include
# directories (whole, in size order) added to an empty tree, made by the command
# saved in `diff.cmd` (the `git diff` peer of the benchmarks). Prints the directory.
# Usage: bench/real_tree.sh [DIR]   (default: $TMPDIR/zentrivo-real-tree)
set -euo pipefail
dir=${1:-${TMPDIR:-/tmp}/zentrivo-real-tree}
repo=$dir/repo
if [[ ! -f $dir/ready ]]; then
  rm -rf "$dir"
  mkdir -p "$repo"
  for src in /usr/include /usr/lib/python3*/ /usr/share/perl /usr/lib/node_modules /usr/share/vim \
    /usr/share/cmake-3* /usr/share/i18n /usr/share/doc; do
    if [[ -d $src ]]; then cp -r --no-preserve=mode "$src" "$repo/$(basename "$src")" 2>/dev/null || true; fi
  done
  find "$repo" -type l -delete
  git -C "$repo" init -q -b main
  git -C "$repo" config user.email bench@example.invalid
  git -C "$repo" config user.name bench
  printf '*.pyc\n__pycache__/\n' >"$repo/.gitignore"
  git -C "$repo" add -A >/dev/null 2>&1
  git -C "$repo" commit -q -m tree
  touch "$dir/ready"
fi
# The diff is made apart from the tree (and again when its size target changes), so
# a tree built before keeps serving while the diff is replaced whole.
if [[ ! -f $dir/diff-ready-105u ]]; then
  empty=$(git -C "$repo" hash-object -t tree /dev/null)
  # Whole include directories, largest first, until about 105 MB of files; those
  # holding text that is not UTF-8 are left out (a review refuses such a diff).
  paths=$(cd "$repo" && du -sb include/* | sort -rn | while read -r size path; do
    LC_ALL=C.UTF-8 grep -raxvq '.*' "$path" || echo "$size $path"
  done | awk '{ if (total < 105000000) { total += $1; print $2 } }' | tr '\n' ' ')
  echo "git -C $repo -c core.quotePath=false diff $empty HEAD -- $paths" >"$dir/diff.cmd.new"
  bash -c "$(cat "$dir/diff.cmd.new")" >"$dir/real.diff.new"
  mv "$dir/real.diff.new" "$dir/real.diff"
  mv "$dir/diff.cmd.new" "$dir/diff.cmd"
  touch "$dir/diff-ready-105u"
fi
echo "$dir"
