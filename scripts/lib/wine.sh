# Sourced by scripts/test-windows and scripts/build-windows-deps: wine's settings for
# the Windows tests and their prefix, which lives in the libraries' cache ($cache).
export WINEPREFIX=${WINEPREFIX:-$cache/wine}
export WINEDEBUG=-all
# Without a debugger a crashing program ends with its exception code; with wine's
# debugger attached it would end with status 0 and a crash would pass as success.
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree,mshtml="

# How to start wine: "${wine[@]}" PROGRAM ARGS... Debian's wine comes without its
# preloader, the part that keeps the addresses Windows programs expect free before
# anything else is mapped. Linux puts a program's heap anywhere in the gigabyte after
# its image, and wine's loader (at 0x7d000000) sits just below the page every Windows
# process maps at 0x7ffe0000: about one process start in 7,700 finds its heap on that
# page, and wine ends the process before it starts ("failed to map the shared user
# data", silent under WINEDEBUG=-all), so its parent's CreateProcessW fails with
# "Internal error". Without address-space randomization the heap follows the loader
# at once; every process wine starts from these inherits that.
if setarch -R true 2>/dev/null; then
  wine=(setarch -R wine)
else
  echo "wine.sh: setarch -R is refused here; about one wine process start in 7,700 will" \
    "fail with \"Internal error\"" >&2
  wine=(wine)
fi

# Makes the prefix once (wine's first start takes a while, so the library build,
# which CI runs in the background, makes it ahead of the tests).
make_wine_prefix() {
  [[ ! -f $WINEPREFIX/system.reg ]] || return 0
  echo "$1: creating the wine prefix $WINEPREFIX" >&2
  mkdir -p "$WINEPREFIX"
  "${wine[@]}" wineboot --init >/dev/null 2>&1
}
