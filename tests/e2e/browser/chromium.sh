#!/bin/sh
# Starts Debian's Chromium (or PLOVEX_CHROMIUM) for Playwright, with the address bar's pop-up
# page turned off: headless Chromium renders it for every window, that is for every journey's
# context, where no journey sees it (a fifth of the suite's CPU time; docs/testing.md). The
# feature joins the list of Playwright's own --disable-features switch, which a second switch
# would replace.
chromium="${PLOVEX_CHROMIUM:-/usr/bin/chromium}"
extra=WebUIOmniboxPopup
joined=
for arg in "$@"; do
  shift
  case "$arg" in
    --disable-features=*) arg="$arg,$extra"; joined=1 ;;
  esac
  set -- "$@" "$arg"
done
[ -n "$joined" ] || set -- "$@" "--disable-features=$extra"
exec "$chromium" "$@"
