#!/usr/bin/env bash
# Puts the face privacy tests' photographs into each DIR given (default: build/test/face-photos):
# astronaut.png, a portrait, and coffee.png, a photograph without a face, both from Debian's
# python3-skimage. Only that package's archive is downloaded and unpacked, in a scratch folder; it is
# not installed, and neither are its dependencies.
set -euo pipefail

usage() {
  echo "usage: $0 [DIR...]   (default: build/test/face-photos)"
  echo "Extracts astronaut.png and coffee.png from python3-skimage into each DIR."
}
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
esac
directories=("$@")
((${#directories[@]})) || directories=(build/test/face-photos)

photos=(astronaut.png coffee.png)
missing=0
for directory in "${directories[@]}"; do
  for photo in "${photos[@]}"; do
    [[ -s "$directory/$photo" ]] || missing=1
  done
done
if ((missing == 0)); then
  echo "face photos: already in ${directories[*]}"
  exit 0
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# apt-get download writes into the current folder, as the _apt user when it can.
chmod 755 "$scratch"
if ! (cd "$scratch" && apt-get download python3-skimage >/dev/null 2>"$scratch/apt.err"); then
  # An index that has never been read has no such package yet.
  if [[ $(id -u) -eq 0 ]]; then
    apt-get update >/dev/null
    (cd "$scratch" && apt-get download python3-skimage >/dev/null 2>"$scratch/apt.err") || {
      echo "$0: cannot download python3-skimage: $(tail -1 "$scratch/apt.err")" >&2
      exit 1
    }
  else
    echo "$0: cannot download python3-skimage: $(tail -1 "$scratch/apt.err")" >&2
    exit 1
  fi
fi
dpkg-deb -x "$scratch"/python3-skimage_*.deb "$scratch/root"
data=$(find "$scratch/root/usr/lib/python3/dist-packages/skimage" -maxdepth 1 -type d -name data)
for directory in "${directories[@]}"; do
  mkdir -p "$directory"
  for photo in "${photos[@]}"; do
    [[ -s "$data/$photo" ]] || { echo "$0: python3-skimage has no $photo" >&2; exit 1; }
    cp "$data/$photo" "$directory/$photo"
  done
done
echo "face photos: ${photos[*]} in ${directories[*]}"
