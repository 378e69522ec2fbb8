#!/bin/bash
# Builds for another architecture and runs the whole test suite there under
# qemu-user, then checks that the programs built there write the same bytes
# as this machine's build:
#   scripts/targets/cross.sh i386|armhf|arm64|s390x
# Build tree: build-ARCH/. i386 and ARM use Debian's multiarch libtiff,
# libspng and GoogleTest. s390x (big-endian) cannot: Debian's s390x package
# lists lag amd64's, so apt refuses libtiff-dev:s390x beside amd64's; libtiff,
# its codecs' libraries, libspng and GoogleTest are built for it from Debian's
# sources (scripts/targets/libraries.sh). Tests that need the host's own build
# are skipped by name, with the reason.
set -euo pipefail
cd "$(dirname "$0")/../.."
arch=${1:?usage: scripts/targets/cross.sh i386|armhf|arm64|s390x}
case $arch in
  i386) compiler=g++-multilib emulator=qemu-i386 ;;
  armhf) compiler=g++-arm-linux-gnueabihf emulator=qemu-arm ;;
  arm64) compiler=g++-aarch64-linux-gnu emulator=qemu-aarch64 ;;
  s390x) compiler=g++-s390x-linux-gnu emulator=qemu-s390x ;;
  *) echo "unknown architecture $arch" >&2; exit 2 ;;
esac
dir=build-$arch
toolchain=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/cross.cmake" -DZOLT_ARCH="$arch")
pkgconfig=()
if [ "$arch" = s390x ]; then
  scripts/install-deps.sh "$compiler" qemu-user
  # The C library and libstdc++ of the cross compiler, for qemu's loader.
  export QEMU_LD_PREFIX=/usr/s390x-linux-gnu
  scripts/targets/libraries.sh s390x
  libs=$PWD/$dir/libs
  toolchain+=(-DZOLT_CROSS_PREFIX="$libs/inst" -DZOLT_LIBTIFF_PREFIX="$libs/inst")
else
  scripts/install-deps.sh "$compiler" qemu-user "libtiff-dev:$arch" "libspng-dev:$arch" "libgtest-dev:$arch"
  # The target's build reads the target's pkg-config files (libspng's),
  # never the host's.
  pkgconfig=(PKG_CONFIG_LIBDIR="/usr/lib/$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)/pkgconfig:/usr/share/pkgconfig")
fi
env "${pkgconfig[@]}" BUILD_DIR="$dir" scripts/build.sh "${toolchain[@]}" -DZOLT_TESTS=ON \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$emulator" >/dev/null
echo "skipped on $arch: install, package (they install and package the host's build and run its programs)"
echo "skipped on $arch: tifffile_reads_zoltdec_output, recipes, editors (they run the programs without the emulator)"
# The command-line tests run every program under the emulator.
ZOLT_TEST_WRAPPER=$emulator ASAN_OPTIONS=exitcode=86 \
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" -E '^(install|package|tifffile_reads_zoltdec_output|recipes|editors)$'
BUILD_DIR=build scripts/build.sh >/dev/null
leave_out=""
case $arch in
  i386 | armhf)
    leave_out='^AbsurdTile(Width|Length)$'
    echo "left out of the comparison on $arch: AbsurdTileWidth, AbsurdTileLength (a 32-bit libtiff refuses them" \
      "itself when it opens them, TIFFTileSize overflowing its size type: \"Can't open TIFF File\" where 64-bit" \
      "hosts say \"can't read image data\"; both fail with status 1)" ;;
  s390x)
    leave_out='^Lerc$'
    echo "left out of the comparison on s390x: Lerc (no LERC on big-endian machines; scripts/targets/libraries.sh)" ;;
esac
sh tests/same_bytes.sh build "$dir" "$emulator" "$leave_out"
