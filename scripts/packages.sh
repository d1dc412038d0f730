# Debian packages the project needs, and a helper that installs the missing
# ones. Sourced by the build and test scripts and by CI.

# To build the deliverables, blockhost beside them, and their release zip;
# g++ builds the blockhost for this machine that reads the DLLs (inspect);
# the SDK's release holds a 64-bit Windows blockhost too, and its Debian
# package takes its dependencies from dpkg-shlibdeps (dpkg-dev).
VEXB_BUILD_PACKAGES="cmake ninja-build g++ g++-mingw-w64-i686 g++-mingw-w64-x86-64 zip dpkg-dev"
VEXB_BUILD_PACKAGES="$VEXB_BUILD_PACKAGES libcli11-dev nlohmann-json3-dev"
# blockhost's sandbox builds its workers' system-call filter with libseccomp.
VEXB_BUILD_PACKAGES="$VEXB_BUILD_PACKAGES libseccomp-dev"
# To sign the DLLs (Authenticode) and the checksums (Ed25519), and to verify
# both in the release test.
VEXB_BUILD_PACKAGES="$VEXB_BUILD_PACKAGES osslsigncode openssh-client"
# To make the OCI image of blockhost (scripts/build --image): a Debian root
# by mmdebstrap, packed by umoci.
VEXB_IMAGE_PACKAGES="mmdebstrap umoci"
# To build and run every test preset.
VEXB_TEST_PACKAGES="$VEXB_BUILD_PACKAGES libgtest-dev libbenchmark-dev googletest libxml2-utils"
# linux-i686: 32-bit programs, run under qemu-i386 (and the wine32 stage's
# question whether threads start, asked of 32-bit wine under it).
VEXB_TEST_PACKAGES="$VEXB_TEST_PACKAGES gcc-multilib g++-multilib qemu-user libseccomp-dev:i386"
# win64: 64-bit Windows programs, run under wine64.
VEXB_TEST_PACKAGES="$VEXB_TEST_PACKAGES wine64"
# The SDK's Debian package, held to Debian's rules.
VEXB_TEST_PACKAGES="$VEXB_TEST_PACKAGES lintian"
# win32: the shipped DLLs under wine's 32-bit loader, whose programs the
# kernel runs, or else qemu-i386 (vexb_register_qemu_i386 below).
VEXB_TEST_PACKAGES="$VEXB_TEST_PACKAGES wine32:i386"
# The layout check that scripts/test runs first, and clang-tidy after it.
VEXB_TEST_PACKAGES="$VEXB_TEST_PACKAGES clang-format clang-tidy"
# The fresh-root stage: Debian roots made by mmdebstrap (scripts/debian-root).
VEXB_TEST_PACKAGES="$VEXB_TEST_PACKAGES mmdebstrap"
# blockhost's HTML report, rendered in a headless browser by its test.
VEXB_TEST_PACKAGES="$VEXB_TEST_PACKAGES chromium"
# win32-clang and native-clang: the same sources by a second compiler.
VEXB_TEST_PACKAGES="$VEXB_TEST_PACKAGES clang-19 lld-19"
# The image's stage: made as scripts/build --image makes it, and run by a
# real engine (rootful podman with runc).
VEXB_TEST_PACKAGES="$VEXB_TEST_PACKAGES $VEXB_IMAGE_PACKAGES podman runc"
# The slurm stage: a one-node Slurm cluster (its controller, its node
# daemon and their clients, munge for their credentials).
VEXB_TEST_PACKAGES="$VEXB_TEST_PACKAGES slurmctld slurmd slurm-client munge"
# asan, tsan, fuzz and memcheck.
VEXB_TEST_PACKAGES="$VEXB_TEST_PACKAGES clang libclang-rt-14-dev valgrind"

vexb_sudo() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# vexb_add_i386: dpkg knows the i386 architecture, which the :i386 packages
# need (apt-get update afterwards).
vexb_add_i386() {
  dpkg --print-foreign-architectures | grep -qx i386 || vexb_sudo dpkg --add-architecture i386
}

# vexb_ensure_packages PACKAGE...: installs those that are not installed yet.
vexb_ensure_packages() {
  local missing=()
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
      || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}" >&2
  case " ${missing[*]}" in *:i386*) vexb_add_i386 ;; esac
  vexb_sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive vexb_sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# vexb_ensure_npm: npm, which the slurm stage installs its validators with:
# the machine's own Node.js where it has one (some ship npm inside their
# nodejs package, which Debian's npm then conflicts with), else Debian's.
VEXB_NPM_PACKAGES="nodejs npm"
vexb_ensure_npm() {
  command -v npm >/dev/null 2>&1 || vexb_ensure_packages $VEXB_NPM_PACKAGES
}

# vexb_kernel_runs_i386: whether this machine starts 32-bit x86 programs
# itself, found by starting one: the 32-bit C library's loader
# (/lib/ld-linux.so.2, of libc6-i386, which gcc-multilib brings) asked for its
# version, where no qemu handler is registered to run it instead.
vexb_kernel_runs_i386() {
  vexb_qemu_i386_registered && return 1
  [ -x /lib/ld-linux.so.2 ] && /lib/ld-linux.so.2 --version >/dev/null 2>&1
}

# vexb_qemu_i386_registered: whether a handler runs 32-bit x86 programs
# (binfmt_misc, the standard magic of i386 ELF executables).
vexb_qemu_i386_registered() {
  grep -qsx "magic 7f454c4601010100000000000000000002000300" /proc/sys/fs/binfmt_misc/*
}

# vexb_register_qemu_i386: where the kernel cannot start 32-bit x86 programs
# (wine's 32-bit loader) itself, has it start them under qemu-i386: mounts
# binfmt_misc if needed and registers qemu-user-static's qemu-i386 with the
# standard magic and mask of i386 ELF executables. Nothing is registered where
# the kernel runs them (qemu would only make them slower) or a handler is
# there already. The static program, opened at registration (flag F), also
# serves programs in a chroot or container, where a dynamically linked one
# would not find its libraries. Says why and fails where the machine
# refuses.
vexb_register_qemu_i386() {
  local dir=/proc/sys/fs/binfmt_misc
  if vexb_qemu_i386_registered || vexb_kernel_runs_i386; then
    return 0
  fi
  if [ ! -x /lib/ld-linux.so.2 ]; then
    echo "cannot tell whether this machine runs 32-bit x86 programs: /lib/ld-linux.so.2 is missing" \
         "(Debian: libc6-i386)" >&2
    return 1
  fi
  vexb_ensure_packages qemu-user-static
  # Its package may have registered it already.
  vexb_qemu_i386_registered && return 0
  if [ ! -e "$dir/register" ] &&
     ! vexb_sudo mount -t binfmt_misc binfmt_misc "$dir" 2>/dev/null; then
    echo "cannot mount binfmt_misc on $dir: this machine cannot run 32-bit x86 programs," \
         "so the win32 preset's wine32 stage will fail" >&2
    return 1
  fi
  local rule=':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  rule+=':\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F'
  if ! echo "$rule" | vexb_sudo tee "$dir/register" >/dev/null 2>&1; then
    echo "this machine refuses to register qemu-i386 as the handler of 32-bit x86 programs" \
         "($dir/register), so the win32 preset's wine32 stage will fail" >&2
    return 1
  fi
}
