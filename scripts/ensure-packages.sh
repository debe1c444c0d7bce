#!/usr/bin/env bash
# Installs the Debian packages whose marker file or command is missing.
# Usage: scripts/ensure-packages.sh MARKER=PACKAGE ...
# A MARKER starting with / is a file (globs allowed), otherwise a command.
set -euo pipefail
missing=()
for pair in "$@"; do
  marker=${pair%%=*} package=${pair#*=}
  if [[ $marker == /* ]]; then
    compgen -G "$marker" >/dev/null && continue
  else
    command -v "$marker" >/dev/null && continue
  fi
  missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get install -y -qq "${missing[@]}" >/dev/null 2>&1 ||
  { $sudo apt-get update -qq && $sudo apt-get install -y -qq "${missing[@]}"; }
