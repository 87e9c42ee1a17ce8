#!/usr/bin/env bash
# Checks the dynamic symbols of libRavuLib against its interface: the seven C
# functions; constructors and non-virtual methods of the codec's classes; the
# eight instances each of Ravu2::ComputeNumBytesNeededToWrite, Encode and
# Decode; type records. No destructor, virtual method, vtable, other template
# or anything of the standard library may leave the library.
set -euo pipefail
lib="$1"
status=0
fail() { echo "FAIL: $*"; status=1; }

classes='Ravu|Ravu2|BitMask|BitStuffer2|BitStuffer|Huffman|RLE|CntZImage'
types='char|unsigned char|short|unsigned short|int|unsigned int|float|double'

mapfile -t mangled < <(nm -D --defined-only "$lib" | awk '{ print $NF }')
mapfile -t kinds < <(nm -D --defined-only "$lib" | awk '{ print $(NF-1) }')
[ ${#mangled[@]} -gt 0 ] || { echo "FAIL: no exported symbols in $lib"; exit 1; }
mapfile -t demangled < <(printf '%s\n' "${mangled[@]}" | c++filt)

dynsyms=$(nm -D --defined-only "$lib")
for f in ravu_computeCompressedSize ravu_computeCompressedSizeForVersion ravu_encode \
         ravu_encodeForVersion ravu_getBlobInfo ravu_decode ravu_decodeToDouble; do
  grep -Eq " T $f\$" <<<"$dynsyms" || fail "function $f is not exported"
done

templates=0
for i in "${!demangled[@]}"; do
  d="${demangled[$i]}"
  head="${d%%(*}"  # the name without its argument list
  kind="${kinds[$i]}"
  if [[ "$d" =~ ^ravu_(computeCompressedSize|computeCompressedSizeForVersion|encode|encodeForVersion|getBlobInfo|decode|decodeToDouble)$ ]]; then
    continue
  elif [[ "$d" =~ ^typeinfo\ (name\ )?for\ RavuNS:: ]]; then
    continue
  elif [[ "$head" =~ ^(bool|unsigned\ int)\ RavuNS::Ravu2::(Encode|Decode|ComputeNumBytesNeededToWrite)\<($types)\>$ ]]; then
    templates=$((templates + 1))
  elif [[ "$head" =~ ^RavuNS::($classes):: && "$head" != *"<"* && "$head" != *"~"* && "$kind" =~ ^[TWi]$ ]]; then
    continue
  else
    fail "not part of the interface: $d"
  fi
done
[ "$templates" -eq 24 ] || fail "expected 24 exported template instances, found $templates"

# Every class of the interface that the library holds exports something.
allsyms=$(nm --defined-only "$lib" | awk '{ print $NF }' | c++filt)
exported=$(printf '%s\n' "${demangled[@]}")
for c in ${classes//|/ }; do
  if grep -q "^RavuNS::$c::" <<<"$allsyms"; then
    grep -q "^RavuNS::$c::" <<<"$exported" || fail "class $c exports nothing"
  fi
done

# Virtual methods: a vtable slot whose function is exported is relocated
# against that function's symbol; hidden ones are relative relocations.
while read -r addr size name; do
  start=$((16#$addr)); end=$((start + 16#$size))
  while read -r off sym; do
    o=$((16#$off))
    if [ "$o" -ge "$start" ] && [ "$o" -lt "$end" ]; then
      case "$sym" in
        _ZTI*|__cxa_pure_virtual*) ;;
        *) fail "virtual method exported: $(echo "$sym" | c++filt) (in $name)" ;;
      esac
    fi
  done < <(readelf -rW "$lib" | awk '$3 ~ /R_X86_64_64/ { print $1, $5 }')
done < <(nm -S --defined-only "$lib" | c++filt | awk '/ vtable for RavuNS::/ { print $1, $2, $NF }')

if [ "$status" -eq 0 ]; then
  echo "exported interface ok: ${#demangled[@]} symbols, $templates template instances"
fi
exit "$status"
