#!/usr/bin/env bash
# CTest's emulator for the Windows test programs (CROSSCOMPILING_EMULATOR):
# runs one under wine, headless and quiet, in the cross tree's prefix for the
# test's locale. scripts/test-windows.sh makes the prefixes afresh for every
# run; the program's exit code is this script's.
#
# Usage: run_under_wine.sh WINEARCH PREFIXES PROGRAM [ARGS...]
#   WINEARCH: win64 or win32 (the x86 programs run in a 32-bit prefix)
#   PREFIXES: the folder holding one prefix per locale, named after it
# VELKARO_WINE_LOCALE (a test's environment): the Unix locale wine takes the
# ANSI code page from, C.UTF-8 (code page 1252) by default. Each locale has a
# prefix and so a wineserver of its own: a server started under one locale
# would hand its code page on to programs started under another.
set -eu
winearch="$1" prefixes="$2"
shift 2
locale="${VELKARO_WINE_LOCALE:-C.UTF-8}"
export WINEARCH="$winearch" WINEPREFIX="$prefixes/$locale" LANG="$locale" LC_ALL="$locale"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "run_under_wine: no wine prefix in $WINEPREFIX (scripts/test-windows.sh makes it)" >&2
  exit 1
fi
# A wineserver or session process that a test's own wine starts inherits the
# test's output and holds CTest's pipe, and so the test, open until it exits:
# the first test of a prefix starts them here instead, detached, with a server
# that stays a minute after its last program. The lock keeps the others from
# starting before the session is up.
exec 9>"$WINEPREFIX/.velkaro-session.lock"
flock 9
if wineserver -p60 </dev/null >/dev/null 2>&1 9>&-; then
  wine wineboot </dev/null >/dev/null 2>&1 9>&- || true
fi
exec 9>&-
exec wine "$@"
