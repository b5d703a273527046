# shellcheck shell=bash
# What the face privacy plugin's fetch scripts share, sourced by each after it defines usage(): the DIR...
# arguments, a scratch folder that goes when the script ends, and copying what was fetched into each DIR.

# Sets directories to the arguments, or to $1 when there are none. --help prints usage(); another
# option prints it to stderr and exits with 2.
take_directories() {
  local default=$1
  shift
  case "${1:-}" in
    -h | --help) usage; exit 0 ;;
    -*) usage >&2; exit 2 ;;
  esac
  directories=("$@")
  ((${#directories[@]})) || directories=("$default")
}

# Sets scratch to a new folder, removed when the script exits.
make_scratch() {
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
}

# Copies the files given into each of the directories, making those that do not exist yet.
copy_into_directories() {
  local directory
  for directory in "${directories[@]}"; do
    mkdir -p "$directory"
    cp "$@" "$directory/"
  done
}
