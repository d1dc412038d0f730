# The OCI image of blockhost: a minimal Debian 12 root with the SDK's Debian
# package, wine (its 64-bit and 32-bit halves) and a wine prefix made ready,
# packed as an OCI archive whose bytes depend only on the package versions,
# the SDK package and SOURCE_DATE_EPOCH. Sourced by scripts/build (--image)
# and scripts/test; needs root (scripts/debian-root, which makes the root,
# and chroot), mmdebstrap, umoci and the Debian archive.

# What the image runs: blockhost from the SDK's package, and the whole of
# wine (the wrapper, the 64-bit loader and the 32-bit one, which 32-bit
# plug-ins need); unzip, for a CI job that unpacks a release in it. Nothing
# that is only recommended.
VEXB_IMAGE_CONTENTS="wine wine64 wine32:i386 unzip"
# The image's name, which podman load gives it, and which the docs use.
VEXB_IMAGE_NAME=vexblocks/blockhost
# The shared wine prefix, made at build time and owned by root.
VEXB_IMAGE_PREFIX=/var/lib/vexblocks/wine

# vexb_image_root ROOT DEB EPOCH: makes ROOT (a folder, replaced) a Debian 12
# root of amd64 and i386 (scripts/debian-root, a root that is shipped) with
# DEB and VEXB_IMAGE_CONTENTS installed, without recommends, documentation
# (copyright files kept), manuals or translations, and the shared wine
# prefix made and normalised. /usr is merged as debootstrap merges it, so
# that usrmerge (and perl with it) is not installed.
vexb_image_root() {
  local root=$1 deb=$2 epoch=$3
  rm -rf "$root" "$root.complete"
  SOURCE_DATE_EPOCH=$epoch scripts/debian-root make --shipped "$root" --architectures=amd64,i386 \
    --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-include=/usr/share/doc/*/copyright' \
    --dpkgopt='path-exclude=/usr/share/man/*' --dpkgopt='path-exclude=/usr/share/info/*' \
    --dpkgopt='path-exclude=/usr/share/locale/*' --dpkgopt='path-exclude=/usr/share/lintian/*' \
    --include="$VEXB_IMAGE_CONTENTS" --include="$(realpath "$deb")" \
    --hook-dir=/usr/share/mmdebstrap/hooks/file-mirror-automount \
    --hook-dir=/usr/share/mmdebstrap/hooks/merged-usr
  rm -f "$root.complete"
  # The hook that gave apt the package at its own path leaves that path
  # behind, an empty file in empty folders that no package owns: they would
  # make the image depend on where the package lay.
  local left
  left=$(realpath "$deb")
  while [ "$left" != / ] && ! dpkg-query --admindir="$root/var/lib/dpkg" -S "$left" >/dev/null 2>&1; do
    if [ -d "$root$left" ]; then rmdir "$root$left" 2>/dev/null || break; else
      [ ! -s "$root$left" ] || break
      rm -f "$root$left"
    fi
    left=$(dirname "$left")
  done
  vexb_image_prefix "$root" "$epoch"
}

# vexb_image_prefix ROOT EPOCH: makes the shared wine prefix in ROOT and
# makes it the same bytes at every build. Every file's time is EPOCH first,
# as in the image's layer, so that the prefix records the time of wine's
# setup file that the image holds and wine finds it up to date at every
# start. wineboot runs in the root with a fixed host name, in a process
# namespace of its own that ends with it; then what it left random is fixed:
# each registry key's time, the machine and video GUIDs, the display
# driver's date, the display adapter's locally unique id (a counter, which
# the adapter's and the monitor's properties record) and the name of wine's
# server folder in /tmp. The DLLs that it copied into the prefix become hard
# links to wine's own.
vexb_image_prefix() {
  local root=$1 epoch=$2
  find "$root" -xdev -newermt "@$epoch" -exec touch -h -d "@$epoch" {} +
  # A service that wineboot starts sometimes crashes while it registers
  # wine's own input devices (seen here once in some ten builds, on a busy
  # machine), and the prefix then lacks them: made again, at most twice more.
  local log=$root.wineboot.log try
  for try in 1 2 3; do
    rm -rf "$root$VEXB_IMAGE_PREFIX"
    unshare --uts --mount --pid --fork --propagation private sh -ec '
      root=$1 prefix=$2
      hostname vexblocks
      mount -t proc proc "$root/proc"
      mount -t tmpfs tmpfs "$root/tmp"
      chroot "$root" env -i PATH=/usr/bin:/bin HOME=/root USER=root LANG=C.UTF-8 WINEPREFIX="$prefix" \
        WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe,winedbg.exe=" \
        sh -ec "mkdir -p \"\$WINEPREFIX\"; /usr/lib/wine/wine64 wineboot --init; /usr/lib/wine/wineserver -w"
    ' sh "$root" "$VEXB_IMAGE_PREFIX" 2>"$log" || { cat "$log" >&2; return 1; }
    cat "$log" >&2
    grep -q 'Unhandled' "$log" || break
    [ $try -lt 3 ] || { echo "wine crashed at every try to make the prefix" >&2; return 1; }
    echo "wine crashed while making the prefix: made again" >&2
  done
  rm -f "$log"
  local prefix=$root$VEXB_IMAGE_PREFIX
  # Registry times: seconds since 1970 on each key, and FILETIME (100 ns
  # since 1601) in hex on its #time line and little-endian in DriverDateData.
  local filetime
  filetime=$(printf '%x' $(((epoch + 11644473600) * 10000000)))
  local bytes
  bytes=$(printf '%016x' "0x$filetime" | sed -E 's/(..)/\1\n/g' | tac | paste -sd, -)
  sed -i -E \
    -e "s/^(\\[.*\\]) [0-9]+$/\\1 $epoch/" \
    -e "s/^#time=[0-9a-f]+$/#time=$filetime/" \
    -e "s/^(\"MachineGuid\")=\".*\"$/\\1=\"$(vexb_image_guid machine)\"/" \
    -e "s/^(\"VideoID\")=\".*\"$/\\1=\"{$(vexb_image_guid video)}\"/" \
    -e "s/^(\"DriverDate\")=\".*\"$/\\1=\"$(date -u -d "@$epoch" +%m-%d-%Y)\"/" \
    -e "s/^(\"DriverDateData\")=hex:.*$/\\1=hex:$bytes/" \
    -e "/60B193CB-5276-4D0F-96FC-F173ABAD3EC6\\}\\\\\\\\0002\\]/,/^$/ s/^(@=hex\\(ffff0009\\)):.*$/\\1:e8,03,00,00,00,00,00,00/" \
    -e "/CA085853-16CE-48AA-B114-DE9C72334223\\}\\\\\\\\0001\\]/,/^$/ s/^(@=hex\\(ffff0008\\)):.*$/\\1:e8,03,00,00,00,00,00,00/" \
    "$prefix"/*.reg
  printf wine-vexblocks > "$prefix/wineserver"
  hardlink -q -c "$prefix" "$root/usr/lib/x86_64-linux-gnu/wine" "$root/usr/lib/i386-linux-gnu/wine"
  find "$root" -xdev -newermt "@$epoch" -exec touch -h -d "@$epoch" {} +
}

# vexb_image_guid WORD: a fixed GUID, the same at every build.
vexb_image_guid() {
  printf 'vexblocks image %s' "$1" | sha256sum |
    sed -E 's/^(.{8})(.{4})(.{4})(.{4})(.{12}).*/\1-\2-\3-\4-\5/'
}

# vexb_tar_sorted FOLDER OUT EPOCH [TAR OPTION...]: FOLDER's contents as a
# tar that depends on nothing but their names, bytes and modes: sorted, every
# time EPOCH or older, owners by number, no access or change times and no
# process number in the extended headers' names.
vexb_tar_sorted() {
  local folder=$1 out=$2 epoch=$3
  shift 3
  tar -C "$folder" --sort=name --mtime="@$epoch" --clamp-mtime --numeric-owner --format=pax \
    --pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime "$@" -cf "$out" .
}

# vexb_image_pack ROOT ARCHIVE VERSION EPOCH COMMIT: packs ROOT as the OCI
# image of blockhost VERSION into ARCHIVE (an OCI archive: the image layout,
# tarred) and its package list into ARCHIVE without .tar, .packages (one
# "name<TAB>version" a line, as dpkg-query names them, sorted). One layer:
# the root less the mount points' contents. blockhost.sh as the entry
# point, /data the working folder; the version, the source commit and the
# creation time (EPOCH) as OCI annotations and labels.
vexb_image_pack() {
  local root=$1 archive=$2 version=$3 epoch=$4 commit=$5
  local work=${archive%.tar}.work
  local packages=${archive%.tar}.packages
  local created
  created=$(date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)
  rm -rf "$work" "$archive"
  mkdir -p "$work" "$root/data"
  install -m 755 release/image/blockhost.sh "$root/usr/local/bin/blockhost"
  touch -h -d "@$epoch" "$root/data" "$root/usr/local/bin/blockhost" "$root/usr/local/bin"
  dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${binary:Package}\t${Version}\n' | LC_ALL=C sort > "$packages"
  vexb_tar_sorted "$root" "$work/layer.tar" "$epoch" \
    --exclude='./dev/*' --exclude='./proc/*' --exclude='./sys/*' --exclude='./run/*' --exclude='./tmp/*'
  local annotations=(
    "org.opencontainers.image.title=blockhost"
    "org.opencontainers.image.description=blockhost, the host and validator of vexblocks block plug-ins, with wine for 32-bit and 64-bit Windows plug-ins"
    "org.opencontainers.image.version=$version"
    "org.opencontainers.image.source=https://vexblocks.invalid/source"
    "org.opencontainers.image.revision=$commit"
    "org.opencontainers.image.created=$created"
    "org.opencontainers.image.vendor=vexblocks"
  )
  local options=() annotation
  for annotation in "${annotations[@]}"; do
    options+=(--manifest.annotation="$annotation" --config.label="$annotation")
  done
  local layout=$work/layout image=$work/layout:$version
  umoci init --layout "$layout"
  umoci new --image "$image"
  umoci raw add-layer --image "$image" --history.created="$created" \
    --history.created_by="scripts/build --image (Debian 12 by scripts/debian-root)" "$work/layer.tar"
  umoci config --image "$image" --created="$created" --author=vexblocks --architecture=amd64 --os=linux \
    --config.entrypoint=/usr/local/bin/blockhost --config.cmd=--help --config.workingdir=/data \
    --config.env=PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin --config.env=LANG=C.UTF-8 \
    --no-history "${options[@]}"
  # The blobs that umoci left unreferenced, gone; then the layout tarred.
  umoci gc --layout "$layout"
  # The image's name in the archive, which podman load gives it.
  sed -i "s|\"org.opencontainers.image.ref.name\":\"$version\"|\"org.opencontainers.image.ref.name\":\"$VEXB_IMAGE_NAME:$version\"|" \
    "$layout/index.json"
  grep -q "$VEXB_IMAGE_NAME:$version" "$layout/index.json"
  chmod -R a+rX "$layout"
  find "$layout" -exec touch -h -d "@$epoch" {} +
  vexb_tar_sorted "$layout" "$archive" "$epoch" --owner=0 --group=0
  rm -rf "$work"
}

# vexb_image DEB ARCHIVE VERSION EPOCH: the image of blockhost from the SDK's
# Debian package DEB, its root made in a folder beside ARCHIVE and removed
# once packed.
vexb_image() {
  local deb=$1 archive=$2 version=$3 epoch=$4
  local root=${archive%.tar}.root
  local commit
  commit=$(git rev-parse HEAD 2>/dev/null || echo unknown)
  vexb_image_root "$root" "$deb" "$epoch"
  vexb_image_pack "$root" "$archive" "$version" "$epoch" "$commit"
  rm -rf "$root"
}
