#!/bin/sh
# Runs the Windows test programs under Wine, all in one Wine prefix per build directory.
#   wine-run.sh start PREFIX        creates or updates the prefix and keeps its wineserver up
#   wine-run.sh run PREFIX EXE ...  runs one program in it
#   wine-run.sh stop PREFIX         ends that prefix's wineserver
# Exits 77 (CTest: skipped) with the reason when Wine or the program is missing.
set -eu
mode=$1
prefix=$2
shift 2

skip() {
    echo "SKIPPED: $*"
    exit 77
}

wine=""
for candidate in wine64 /usr/lib/wine/wine64 wine; do
    if command -v "$candidate" >/dev/null 2>&1; then
        wine=$(command -v "$candidate")
        break
    fi
done
[ -n "$wine" ] || skip "Wine not found (Debian package wine64); the Windows layers were not run"
wineserver=""
for candidate in "$(dirname "$wine")/wineserver" wineserver /usr/lib/wine/wineserver; do
    if command -v "$candidate" >/dev/null 2>&1; then
        wineserver=$(command -v "$candidate")
        break
    fi
done

export WINEPREFIX="$prefix"
export WINEDEBUG=-all
# No Mono or Gecko installer prompts, no desktop menu entries in the user's home.
export WINEDLLOVERRIDES="mscoree=d;mshtml=d;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

case "$mode" in
start)
    mkdir -p "$prefix"
    # One server for the whole run instead of one per program; it leaves by itself a minute after
    # the last program, or at `stop`. Wine's own background processes (services, devices) live as
    # long as it does: they must not hold CTest's output pipe open, so their output goes to a file.
    [ -z "$wineserver" ] || "$wineserver" -p60 </dev/null >/dev/null 2>&1 || true
    if ! "$wine" wineboot.exe --init </dev/null >"$prefix/wineboot.log" 2>&1; then
        cat "$prefix/wineboot.log"
        exit 1
    fi
    # The first window of a session (COM's apartment window too) starts Wine's desktop process,
    # which takes seconds: start it once here rather than in each test program.
    "$wine" rundll32.exe user32.dll,GetDesktopWindow </dev/null >>"$prefix/wineboot.log" 2>&1 || true
    ;;
run)
    exe=$1
    shift
    [ -f "$exe" ] || skip "$exe was not built (cross compiler x86_64-w64-mingw32-g++-posix missing?)"
    exec "$wine" "$exe" "$@"
    ;;
stop)
    [ -z "$wineserver" ] || "$wineserver" -k 2>/dev/null || true
    ;;
*)
    echo "usage: $0 start|run|stop PREFIX [EXE ARGS...]" >&2
    exit 2
    ;;
esac
