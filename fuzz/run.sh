#!/usr/bin/env bash
# Builds the fuzz targets with the `fuzz` preset (clang, libFuzzer, ASan and
# UBSan) and runs each for SECONDS seconds on its seed corpus (fuzz/corpus/<target>)
# and kept crashers (fuzz/crashers/<target>). Fails when any target reports a
# crash, a sanitizer error, a leak, a timeout or running out of memory.
#
#   fuzz/run.sh SECONDS            FUZZ_JOBS=n targets at once (default 5);
#                                  FUZZ_TARGETS=regex runs only the targets
#                                  whose names match (grep -E)
#
# New inputs go to build/fuzz/work/<target>/, findings to
# build/fuzz/artifacts/<target>/, logs to build/fuzz/logs/<target>.log.
#
# Memory caps, so that a run tests the library and not the machine's memory:
# every target stops with a report on a single allocation above 1024 MB
# (-malloc_limit_mb) or a resident size above 2048 MB (-rss_limit_mb), and
# takes only inputs whose image is small enough:
#   jpeg*_decode_fuzzer     after jpeg_read_header at most 2^22 image samples
#                           and 2^20 coefficient blocks (128 MB; each component
#                           rounded up to whole MCUs), and at most 2^24
#                           output samples after jpeg_calc_output_dimensions
#                           (fuzz/JpegCaps.h)
#   jpeg*_transcode_fuzzer  the same image and block caps after
#                           jpeg_read_header, for the stream and its rewrite
#   jpeg*_read_header_fuzzer  no image memory: it reads headers and output
#                           dimensions only, of at most three streams per
#                           input; a saved marker holds at most 65533 bytes
#                           (also of the EOI markers inserted past the end)
#                           and takes 4 input bytes, and each suspending
#                           source keeps a copy of its stream and 80000
#                           inserted bytes
#   jpeg*_roundtrip_fuzzer  draws images of at most 64 x 64 pixels
#   ravu_decode*_fuzzer     at most 2^18 values per decoding call
#   ravu_roundtrip_fuzzer   draws rasters of at most 3 x 128 x 128 x 3 values
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -ne 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]] || [ "$1" -lt 1 ]; then
  echo "usage: $0 SECONDS" >&2
  exit 2
fi
seconds=$1
jobs=${FUZZ_JOBS:-5}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

out=build/fuzz
bin=$out/fuzz
mapfile -t targets < <(find "$bin" -maxdepth 1 -type f -executable -name '*_fuzzer' -printf '%f\n' | sort)
if [ -n "${FUZZ_TARGETS:-}" ]; then
  mapfile -t targets < <(printf '%s\n' "${targets[@]}" | grep -E -- "$FUZZ_TARGETS" || true)
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $bin" >&2
  exit 1
fi
mkdir -p "$out/logs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
  local t=$1
  local work=$out/work/$t artifacts=$out/artifacts/$t
  mkdir -p "$work" "$artifacts"
  local inputs=("$work")
  [ -d "fuzz/corpus/$t" ] && inputs+=("fuzz/corpus/$t")
  [ -d "fuzz/crashers/$t" ] && inputs+=("fuzz/crashers/$t")
  "$bin/$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "${inputs[@]}" >"$out/logs/$t.log" 2>&1
}

declare -A pids
status=0
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  echo "fuzzing $t for ${seconds}s"
  run_one "$t" &
  pids[$t]=$!
  running=$((running + 1))
done

for t in "${targets[@]}"; do
  if wait "${pids[$t]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$out/logs/$t.log" | awk '{print $2}')
    cov=$(grep -o 'cov: [0-9]*' "$out/logs/$t.log" | tail -1 | awk '{print $2}')
    echo "ok      $t: ${runs:-?} runs, coverage ${cov:-?} (log $out/logs/$t.log)"
  else
    echo "FAILED  $t: see $out/logs/$t.log and $out/artifacts/$t/" >&2
    grep -E 'ERROR|SUMMARY|check failed|Test unit written' "$out/logs/$t.log" | head -5 >&2 || true
    status=1
  fi
done
exit $status
