#!/usr/bin/env bash
# Processor-specific kernels in the shipped libraries, read off their code
# (objdump -d) and their symbol tables (nm):
#
#   check_vector_kernels.sh OBJDUMP NM portable LIBRARY...
#     no instruction names a ymm or zmm register (no AVX2 or AVX-512 code),
#     and no function is an SSE2, AVX2 or AVX-512 kernel (the kernels carry
#     sse2, Avx2 or Avx512 in their names, in any case)
#   check_vector_kernels.sh OBJDUMP NM present LIBRARY...
#     the check's own control, for a build with the kernels: each library
#     shows at least one kernel by name
#
# Needs the libraries' symbol tables (any build that is not stripped).
set -euo pipefail
objdump=$1 nm=$2 mode=$3
shift 3
kernel_names='sse2|avx2|avx512'
status=0
for lib in "$@"; do
  name=$(basename "$lib")
  symbols=$("$nm" -C "$lib")
  if ! grep -qE '^[0-9a-f]+ t ' <<<"$symbols"; then
    echo "FAILED  $name: no local symbols (stripped?): the check cannot see the kernels" >&2
    status=1
    continue
  fi
  kernels=$(grep -E '^[0-9a-f]+ [tTwW] ' <<<"$symbols" | grep -iE "$kernel_names" || true)
  nkernels=$(grep -c . <<<"$kernels" || true)
  case $mode in
    portable)
      wide=$("$objdump" -d --no-show-raw-insn "$lib" | grep -E '%[yz]mm[0-9]' || true)
      nwide=$(grep -c . <<<"$wide" || true)
      if [ "$nwide" -ne 0 ]; then
        echo "FAILED  $name: $nwide instructions on ymm or zmm registers, such as:" >&2
        head -5 <<<"$wide" >&2
        status=1
      fi
      if [ "$nkernels" -ne 0 ]; then
        echo "FAILED  $name: $nkernels vector kernels:" >&2
        head -10 <<<"$kernels" >&2
        status=1
      fi
      if [ "$nwide" -eq 0 ] && [ "$nkernels" -eq 0 ]; then
        echo "ok      $name: no ymm or zmm register, no SSE2, AVX2 or AVX-512 kernel"
      fi
      ;;
    present)
      if [ "$nkernels" -eq 0 ]; then
        echo "FAILED  $name: no kernel named $kernel_names: the portable check would see none" >&2
        status=1
      else
        echo "ok      $name: $nkernels vector kernels, such as $(head -1 <<<"$kernels" | cut -d' ' -f3-)"
      fi
      ;;
    *)
      echo "usage: $0 OBJDUMP NM portable|present LIBRARY..." >&2
      exit 2
      ;;
  esac
done
exit $status
