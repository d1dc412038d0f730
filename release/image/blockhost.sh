#!/bin/sh
# blockhost as the image runs it (its entry point, /usr/local/bin/blockhost,
# before the package's /usr/bin/blockhost on PATH). Wine uses a prefix only
# for the user who owns it, and the image's prefix belongs to root: root runs
# in it as it is; any other user gets a prefix of their own, made at its
# first start from the image's: its own registry files and folders, whose
# files are links to the image's (a second, where a new prefix takes half a
# minute). A WINEPREFIX given to the container is used as it is. Wine's
# server keeps its socket in TMPDIR (default /tmp): a read-only root needs a
# writable /tmp, as podman's --read-only and docker's --tmpfs /tmp give.
# Where the folders cannot be made, it says which and what to give instead,
# and ends with blockhost's status for a worker that cannot start (14), not
# a failed check's.
set -eu
shared=/var/lib/vexblocks/wine

# cannot FOLDER WHAT: the folder cannot be written; ends with status 14.
cannot() {
  echo "blockhost: cannot write $1 ($2) as user $(id -u): give the container a writable folder for it," \
    "-e XDG_CACHE_HOME=/data/.cache (the wine prefix) and -e TMPDIR=/data/.tmp (wine's server)," \
    "or a writable /tmp (podman --read-only keeps one; docker: --tmpfs /tmp)" >&2
  exit 14
}

server=${TMPDIR:-/tmp}
if ! { mkdir -p "$server" && [ -w "$server" ]; } 2>/dev/null; then
  cannot "$server" "TMPDIR, where wine's server keeps its socket"
fi
if [ -z "${WINEPREFIX:-}" ]; then
  if [ -O "$shared" ]; then
    WINEPREFIX=$shared
  else
    # In XDG_CACHE_HOME where one is given, else in the container's own
    # /tmp (the working folder is often the user's own, mounted).
    cache=${XDG_CACHE_HOME:-$server}
    WINEPREFIX=$cache/vexblocks-wine-$(id -u)
    if [ ! -e "$WINEPREFIX/system.reg" ]; then
      # The registry last: it is what says that the prefix is complete.
      { rm -rf "$WINEPREFIX" && mkdir -p "$WINEPREFIX" &&
        cp -R -s "$shared/drive_c" "$WINEPREFIX/" &&
        cp -R -P "$shared/dosdevices" "$shared/.update-timestamp" "$shared/user.reg" "$shared/userdef.reg" \
          "$WINEPREFIX/" &&
        cp "$shared/system.reg" "$WINEPREFIX/system.reg.part" &&
        mv "$WINEPREFIX/system.reg.part" "$WINEPREFIX/system.reg"; } 2>/dev/null ||
        cannot "$WINEPREFIX" "XDG_CACHE_HOME, where the wine prefix of a user other than root goes"
    fi
  fi
  export WINEPREFIX
fi
exec /usr/bin/blockhost "$@"
