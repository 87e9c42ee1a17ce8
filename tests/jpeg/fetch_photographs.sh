#!/usr/bin/env bash
# Puts the JPEG photographs that Debian's python3-skimage package ships
# (hubble_deep_field.jpg, rocket.jpg, retina.jpg, truncated.jpg) into DEST,
# from the package file itself: it is downloaded and unpacked, never
# installed. Does nothing when DEST already holds them.
#
#   fetch_photographs.sh DEST
set -u
dest=${1:?usage: fetch_photographs.sh DEST}
files=(hubble_deep_field.jpg rocket.jpg retina.jpg truncated.jpg)

have_all() {
  for f in "${files[@]}"; do [ -s "$dest/$f" ] || return 1; done
}
have_all && exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
if ! apt-get download python3-skimage >download.log 2>&1; then
  # The package index may not know the package yet.
  apt-get update >>download.log 2>&1
  if ! apt-get download python3-skimage >>download.log 2>&1; then
    echo "The photographs of Debian's python3-skimage package cannot be had:" \
         "'apt-get download python3-skimage' failed (after 'apt-get update'):" >&2
    tail -n 5 download.log >&2
    exit 1
  fi
fi
if ! dpkg-deb -x python3-skimage_*.deb unpacked; then
  echo "The python3-skimage package file cannot be unpacked with dpkg-deb." >&2
  exit 1
fi
mkdir -p "$dest"
for f in "${files[@]}"; do
  cp "unpacked/usr/lib/python3/dist-packages/skimage/data/$f" "$dest/" 2>/dev/null
done
if ! have_all; then
  echo "The python3-skimage package no longer holds ${files[*]}." >&2
  exit 1
fi
echo "photographs in $dest"
