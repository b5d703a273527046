#!/usr/bin/env bash
# Puts the face privacy tests' photographs into each DIR given (default: build/test/face-photos), from
# two Debian packages: python3-skimage's astronaut.png (a portrait), camera.png (a face turned away)
# and coffee.png (no face); and opencv-doc's face_swapped.jpg, faceDetection.png and
# julia_facedetect_sample.jpg (portraits) and 2.jpg (a group of 24 faces). Only the packages' archives
# are downloaded and unpacked, in a scratch folder; they are not installed, nor their dependencies.
set -euo pipefail

usage() {
  echo "usage: $0 [DIR...]   (default: build/test/face-photos)"
  echo "Extracts the face privacy tests' photographs from python3-skimage and opencv-doc into each DIR."
}
# shellcheck source=../fetch-support.sh
source "$(dirname "${BASH_SOURCE[0]}")/../fetch-support.sh"
take_directories build/test/face-photos "$@"

# package:folder in the package:photos
sources=(
  "python3-skimage:usr/lib/python3/dist-packages/skimage/data:astronaut.png camera.png coffee.png"
  "opencv-doc:usr/share/doc/opencv-doc/opencv4/html:face_swapped.jpg faceDetection.png julia_facedetect_sample.jpg 2.jpg"
)

missing=()
for source in "${sources[@]}"; do
  IFS=: read -r package _ photos <<<"$source"
  for directory in "${directories[@]}"; do
    for photo in $photos; do
      [[ -s "$directory/$photo" ]] || { missing+=("$package"); break 2; }
    done
  done
done
if ((${#missing[@]} == 0)); then
  echo "face photos: already in ${directories[*]}"
  exit 0
fi

make_scratch
# apt-get download writes into the current folder, as the _apt user when it can.
chmod 755 "$scratch"
download() {
  (cd "$scratch" && apt-get download "$1" >/dev/null 2>"$scratch/apt.err")
}
for source in "${sources[@]}"; do
  IFS=: read -r package folder photos <<<"$source"
  [[ " ${missing[*]} " == *" $package "* ]] || continue
  if ! download "$package"; then
    # An index that has never been read has no such package yet.
    if [[ $(id -u) -eq 0 ]] && apt-get update >/dev/null && download "$package"; then
      :
    else
      echo "$0: cannot download $package: $(tail -1 "$scratch/apt.err")" >&2
      exit 1
    fi
  fi
  dpkg-deb -x "$scratch/${package}"_*.deb "$scratch/root"
  files=()
  for photo in $photos; do
    files+=("$scratch/root/$folder/$photo")
    [[ -s "${files[-1]}" ]] || { echo "$0: $package has no $photo" >&2; exit 1; }
  done
  copy_into_directories "${files[@]}"
  echo "face photos: $photos from $package in ${directories[*]}"
done
