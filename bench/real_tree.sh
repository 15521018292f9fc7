#!/usr/bin/env bash
# Builds (once) a large real git checkout from what the machine has: the system's
# include files, the Python and Perl libraries, Node modules, Vim and CMake runtime
# files and the package documentation, tens of thousands of files and a few
# hundred MB (whichever of them exist). Beside it, `real.diff`: about 100 MB of real diff, the include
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
  empty=$(git -C "$repo" hash-object -t tree /dev/null)
  # Whole include directories, largest first, until about 100 MB of files.
  paths=$(cd "$repo" && du -sb include/* | sort -rn |
    awk '{ if (total < 95000000) { total += $1; print $2 } }' | tr '\n' ' ')
  echo "git -C $repo -c core.quotePath=false diff $empty HEAD -- $paths" >"$dir/diff.cmd"
  bash -c "$(cat "$dir/diff.cmd")" >"$dir/real.diff"
  touch "$dir/ready"
fi
echo "$dir"
