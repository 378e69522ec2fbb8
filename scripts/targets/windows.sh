#!/bin/sh
# Builds zoltenc.exe and zoltdec.exe for 64-bit and 32-bit Windows with
# mingw-w64 (build-win64/, build-win32/), with libtiff, its codecs' libraries,
# libspng and GoogleTest built for each from Debian's sources
# (scripts/targets/libraries.sh), all linked statically; packs each into a ZIP
# with the libraries' licences; and runs the tests of each build under Wine,
# 64-bit under wine64 and 32-bit under Debian's wine32:i386:
#   - the unit tables, built for Windows;
#   - the command-line tests of this machine's build (build/), running the
#     Windows programs through Wine (the test programs fork, which Windows
#     programs cannot);
#   - the byte comparison of the Linux and the Windows programs' outputs;
#   - the README's lines for cmd and its batch file, under Wine's cmd.
# Where the kernel runs no 32-bit programs, the 32-bit build is built, packed
# and checked (a PE32 image for i386, Windows' own DLLs only), and the run
# says why its tests are skipped.
#   scripts/targets/windows.sh
set -eu
cd "$(dirname "$0")/../.."
scripts/install-deps.sh g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64-x86-64 \
  binutils-mingw-w64-i686 wine64 wine32:i386 mandoc unzip
. scripts/lib.sh
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
# Each build's Wine: its loader by name (plain "wine" picks by the first
# program it is given), its server, and a prefix of the build's own, made on
# first use (about 15 s): no offer to install Mono or Gecko, no debug lines,
# UTF-8 arguments.
wine_of() { [ "$1" = win64 ] && echo /usr/lib/wine/wine64 || echo /usr/lib/wine/wine; }
server_of() { [ "$1" = win64 ] && echo /usr/lib/wine/wineserver64 || echo /usr/lib/wine/wineserver32; }
prefix_of() {
  WINEPREFIX="$PWD/build-$1/wine"
  WINEARCH=$1
  export WINEPREFIX WINEARCH
}
# Whether this kernel runs 32-bit programs (CONFIG_IA32_EMULATION): Wine's
# 32-bit loader tells, by starting at all.
mkdir -p build-win32
prefix_of win32
run32=yes
why32=$(/usr/lib/wine/wine cmd /c exit </dev/null 2>&1 >/dev/null) || run32=no

for arch in win64 win32; do
  scripts/targets/libraries.sh $arch
  libs=$PWD/build-$arch/libs/inst
  tests=ON
  [ $arch = win64 ] || [ $run32 = yes ] || tests=OFF
  prefix_of $arch
  # shellcheck disable=SC2086
  BUILD_DIR=build-$arch scripts/build.sh -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/cross.cmake" -DZOLT_ARCH=$arch \
    -DZOLT_CROSS_PREFIX="$libs" -DZOLT_LIBTIFF_PREFIX="$libs" -DZOLT_TESTS=$tests \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$(wine_of $arch)" >/dev/null
  (cd build-$arch && cpack -G ZIP >/dev/null && echo "packed build-$arch/$(ls zolt-*-$arch.zip)")
done
# The 32-bit build is a PE32 image for i386 that loads only Windows' DLLs.
sh tests/install_test.sh dlls build-win32 . i686-w64-mingw32-objdump
sh tests/install_test.sh zip build-win32 .
i686-w64-mingw32-objdump -f build-win32/zoltenc.exe | grep 'file format'

BUILD_DIR=build scripts/build.sh >/dev/null
log=$(mktemp)
trap 'for a in win64 win32; do prefix_of $a; "$(server_of $a)" -k 2>/dev/null || true; done; rm -f "$log" "$log.xml"' EXIT
# ctest, and where a test fails under Wine, the tests that failed again
# (the skips are listed from the first run's report).
ctest_try() {
  if [ "$try" -eq 1 ]; then
    ctest "$@" --output-on-failure -j "$(nproc)" --output-junit "$log.xml"
  else
    ctest "$@" --output-on-failure --rerun-failed
  fi
}
wine_ctest() { under_wine "the tests that failed" ctest_try "$@"; }
# Every test of one build under its Wine.
run_tests() {
  arch=$1 wine=$(wine_of "$1") wineserver=$(server_of "$1")
  prefix_of "$arch"
  # (Made anew by the first program below where a build outside this script
  # left it unmade.)
  mkdir -p "$WINEPREFIX"
  # One Wine server for all the tests, not one that exits whenever no program
  # has run for a few seconds while the next may be starting.
  "$wineserver" -k 2>/dev/null || true  # the one the build's test listing started, if still there
  "$wineserver" -w
  "$wineserver" -p
  # Wine's own services start with a session's first program and inherit its
  # standard streams: started here, they hold no test's output open.
  "$wine" cmd /c exit </dev/null >/dev/null 2>&1
  echo "$arch under $wine:"
  # The unit tables and what only Windows does, built for Windows.
  wine_ctest --test-dir "build-$arch"
  # The command-line tests of this machine's build, running the Windows programs.
  export ZOLT_TEST_WRAPPER="$wine" ZOLT_TEST_ZOLTENC="$PWD/build-$arch/zoltenc.exe" ZOLT_TEST_ZOLTDEC="$PWD/build-$arch/zoltdec.exe"
  wine_ctest --test-dir build -R 'Cli'
  unset ZOLT_TEST_WRAPPER ZOLT_TEST_ZOLTENC ZOLT_TEST_ZOLTDEC
  # Each test skipped there, with the reason it gave (the line after GoogleTest's "Skipped").
  /usr/bin/python3 - "$log.xml" "$arch" <<'PY'
import re, sys, xml.etree.ElementTree as tree
for case in tree.parse(sys.argv[1]).getroot().iter("testcase"):
    if case.find("skipped") is not None:
        reason = re.search(r": Skipped\n(.*)", case.findtext("system-out") or "")
        print(f"skipped for {sys.argv[2]}: {case.get('name').split()[0]}: {reason.group(1) if reason else 'no reason given'}")
PY
  # As on i386, a 32-bit libtiff refuses the two absurd tile sizes itself,
  # with another message and the same status.
  leave_out=""
  if [ "$arch" = win32 ]; then
    leave_out='^AbsurdTile(Width|Length)$'
    echo "left out of the comparison for win32: AbsurdTileWidth, AbsurdTileLength (a 32-bit libtiff refuses them itself)"
  fi
  sh tests/same_bytes.sh build "build-$arch" "$wine" "$leave_out"
  sh tests/recipes.sh "$PWD/build" "$PWD" "$wine" "$PWD/build-$arch"
  "$wineserver" -k 2>/dev/null || true
}
run_tests win64
if [ $run32 = yes ]; then
  run_tests win32
else
  echo "skipped: the 32-bit build's tests: this kernel runs no 32-bit programs (wine32: ${why32:-no reason given})"
fi
