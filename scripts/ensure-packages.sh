#!/usr/bin/env bash
# Installs the Debian packages whose marker file or command is missing.
# Usage: scripts/ensure-packages.sh MARKER=PACKAGE ...
# A MARKER starting with / is a file (globs allowed), otherwise a command.
# Says only what it installs; apt's own output is shown when apt fails. With
# neither root nor sudo it prints the command that installs them, and exits
# with 1.
set -euo pipefail
have() {
  if [[ $1 == /* ]]; then compgen -G "$1" >/dev/null; else command -v "$1" >/dev/null; fi
}
missing=() markers=()
for pair in "$@"; do
  marker=${pair%%=*} package=${pair#*=}
  have "$marker" && continue
  markers+=("$marker")
  [[ " ${missing[*]-} " == *" $package "* ]] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# A machine whose package lists were never fetched (a fresh container) needs
# them first.
lists=(/var/lib/apt/lists/*_Packages*)
command=""
[ -e "${lists[0]}" ] || command="apt-get update && "
command+="apt-get install -y ${missing[*]}"

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  # sudo asks for a password here if it needs one; a user it refuses gets the
  # command to give to whoever is root.
  if ! command -v sudo >/dev/null || ! sudo true; then
    echo "ensure-packages: ${missing[*]} must be installed, which needs root." >&2
    echo "As root, run:" >&2
    echo "  $command" >&2
    exit 1
  fi
  sudo=(sudo)
fi

echo "Installing: ${missing[*]}"
# apt-get says what it does in hundreds of lines; they are kept for a failure.
apt() {
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -y "$@" </dev/null 2>&1
}
if ! out=$(apt install "${missing[@]}"); then
  # Lists that are missing or out of date name no package, or old versions.
  if ! out=$(apt update) || ! out=$(apt install "${missing[@]}"); then
    printf '%s\n' "$out" >&2
    echo "ensure-packages: apt-get could not install ${missing[*]} (see above)" >&2
    exit 1
  fi
fi
for marker in "${markers[@]}"; do
  have "$marker" ||
    { echo "ensure-packages: ${missing[*]} installed, but $marker is still missing" >&2; exit 1; }
done
