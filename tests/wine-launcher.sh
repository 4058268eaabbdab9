#!/bin/sh
# Runs a Windows program under Wine, quietly, as the end-to-end tests run
# varnox.exe:  tests/wine-launcher.sh PROGRAM.exe [ARGS...]
# Wine's own diagnostics are off, so that standard error stays the
# program's. $WINEPREFIX chooses the Wine prefix as usual; $VARNOX_WINE
# the Wine loader.
WINEDEBUG=-all
# No .NET or HTML engine prompts while a new prefix is made.
WINEDLLOVERRIDES="mscoree,mshtml="
# Wine turns the arguments into Windows text, and Windows file names into
# Linux ones, in the locale's character set: UTF-8, so that the tests can
# give and check names in any script whatever the machine's locale.
# $VARNOX_WINE_LOCALE, a UTF-8 locale of another language, gives Windows
# that language's code page (ja_JP.UTF-8: 932), for tests of names in it.
LC_ALL=${VARNOX_WINE_LOCALE:-C.UTF-8}
export WINEDEBUG WINEDLLOVERRIDES LC_ALL
# Windows has no signal for the file size limit: a write past it just
# fails. Wine is a Linux process, which SIGXFSZ would end, so the tests'
# RLIMIT_FSIZE stands in for a full disk only with the signal ignored.
trap '' XFSZ
exec "${VARNOX_WINE:-/usr/lib/wine/wine64}" "$@"
