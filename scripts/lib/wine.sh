# Sourced by scripts/test-windows and scripts/build-windows-deps: wine's settings for
# the Windows tests and their prefix, which lives in the libraries' cache ($cache).
export WINEPREFIX=${WINEPREFIX:-$cache/wine}
export WINEDEBUG=-all
# Without a debugger a crashing program ends with its exception code; with wine's
# debugger attached it would end with status 0 and a crash would pass as success.
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree,mshtml="

# Makes the prefix once (wine's first start takes a while, so the library build,
# which CI runs in the background, makes it ahead of the tests).
make_wine_prefix() {
  [[ ! -f $WINEPREFIX/system.reg ]] || return 0
  echo "$1: creating the wine prefix $WINEPREFIX" >&2
  mkdir -p "$WINEPREFIX"
  wine wineboot --init >/dev/null 2>&1
}
