#!/bin/sh
# blockhost as the image runs it (its entry point, /usr/local/bin/blockhost,
# before the package's /usr/bin/blockhost on PATH). Wine uses a prefix only
# for the user who owns it, and the image's prefix belongs to root: root runs
# in it as it is; any other user gets a prefix of their own, made at its
# first start from the image's: its own registry files and folders, whose
# files are links to the image's (a second, where a new prefix takes half a
# minute). A WINEPREFIX given to the container is used as it is. Wine's
# server keeps its socket in /tmp (or TMPDIR): a read-only root needs a
# writable /tmp, as podman's --read-only and docker's --tmpfs /tmp give.
set -eu
shared=/var/lib/vexblocks/wine
if [ -z "${WINEPREFIX:-}" ]; then
  if [ -O "$shared" ]; then
    WINEPREFIX=$shared
  else
    # In the container's own /tmp (the working folder is often the user's
    # own, mounted), or in XDG_CACHE_HOME where one is given.
    cache=${XDG_CACHE_HOME:-/tmp}
    WINEPREFIX=$cache/vexblocks-wine-$(id -u)
    if [ ! -e "$WINEPREFIX/system.reg" ]; then
      rm -rf "$WINEPREFIX"
      mkdir -p "$WINEPREFIX"
      cp -R -s "$shared/drive_c" "$WINEPREFIX/"
      cp -R -P "$shared/dosdevices" "$shared/.update-timestamp" "$shared/user.reg" "$shared/userdef.reg" \
        "$WINEPREFIX/"
      # The registry last: it is what says that the prefix is complete.
      cp "$shared/system.reg" "$WINEPREFIX/system.reg.part"
      mv "$WINEPREFIX/system.reg.part" "$WINEPREFIX/system.reg"
    fi
  fi
  export WINEPREFIX
fi
exec /usr/bin/blockhost "$@"
