#!/bin/sh
# Builds everything with ThreadSanitizer in build-tsan/ and decodes on four
# threads: the reader over every layout in-process, and both programs on the
# command line (compressed, tiled, failing part way, many files in one run);
# then a batch of 400 files on eight threads.
# Any report fails.
set -eu
cd "$(dirname "$0")/../.."
scripts/install-deps.sh
BUILD_DIR=build-tsan scripts/build.sh -DZOLT_TSAN=ON -DZOLT_TESTS=ON >/dev/null
export ZOLT_THREADS=4
# Reports go to files: the tests capture standard error.
logs=build-tsan/reports
rm -rf "$logs"
mkdir -p "$logs"
export TSAN_OPTIONS="halt_on_error=1 exitcode=86 log_path=$PWD/$logs/tsan"
status=0
build-tsan/zolt_tests --gtest_brief=1 \
  --gtest_filter='Layouts/Reader.*:ReaderThreads.*:Programs/Cli.*:CliFormat.*:CliFaults.EveryTruncatedTiff:CliBatch.*' || status=$?
# A real batch on eight threads, there and back: 400 small files of five
# layouts, for what every file of a batch shares (the names of temporary
# files among them).
batch=build-tsan/batch
rm -rf "$batch"
mkdir -p "$batch"
for kind in "none 64" "lzw 8" "deflate 16" "lzw t16" "deflate t32"; do
  # shellcheck disable=SC2086
  build-tsan/zolt_makeimage 61 45 "$batch/one.tif" $kind
  for i in $(seq 80); do cp "$batch/one.tif" "$batch/${kind% *}${kind#* }-$i.tif"; done
done
rm "$batch/one.tif"
ZOLT_THREADS=8 build-tsan/zoltenc --batch "$batch"/*.tif || status=1
rm "$batch"/*.tif
ZOLT_THREADS=8 build-tsan/zoltdec --batch "$batch"/*.zolt || status=1
[ "$(find "$batch" -name '*.tif' | wc -l)" -eq 400 ] || status=1
if [ -n "$(ls "$logs")" ]; then
  cat "$logs"/*
  echo "ThreadSanitizer reported the above"
  exit 1
fi
exit $status
