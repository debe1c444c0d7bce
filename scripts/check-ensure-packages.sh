#!/usr/bin/env bash
# Checks scripts/ensure-packages.sh against stand-ins for id, sudo and
# apt-get: what it installs and how, that it is quiet when apt works and shows
# apt's output when apt fails, and that without root or sudo it prints the
# command to run and exits with 1.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The stand-ins log each call to $tmp/calls. apt-get talks as much as apt
# does, fails as STUB_APT_FAIL says (a list of "install" and "update", one
# per call, "ok" to succeed), and its install makes the commands of
# STUB_PROVIDES.
mkdir "$tmp/bin"
for tool in env true seq chmod; do ln -s "$(type -P $tool)" "$tmp/bin/$tool"; done
cat >"$tmp/bin/id" <<'EOF'
#!/bin/bash
echo "${STUB_UID:-0}"
EOF
cat >"$tmp/bin/apt-get" <<'EOF'
#!/bin/bash
echo "apt-get DEBIAN_FRONTEND=${DEBIAN_FRONTEND-} $*" >>"$STUB_DIR/calls"
for i in $(seq 300); do echo "Selecting previously unselected package $i."; done
read -r outcome rest <"$STUB_DIR/outcomes" || outcome=ok
echo "$rest" >"$STUB_DIR/outcomes"
if [ "$outcome" != ok ]; then echo "E: Unable to locate package stub ($outcome)"; exit 100; fi
if [[ " $* " == *" install "* ]]; then
  for c in ${STUB_PROVIDES-}; do printf '#!/bin/bash\n' >"$STUB_DIR/bin/$c"; chmod +x "$STUB_DIR/bin/$c"; done
fi
EOF
chmod +x "$tmp/bin/id" "$tmp/bin/apt-get"
sudo_stub() {  # sudo_stub allow|refuse
  if [ "$1" = allow ]; then
    printf '#!/bin/bash\necho "sudo $*" >>"$STUB_DIR/calls"\nexec "$@"\n' >"$tmp/bin/sudo"
  else
    printf '#!/bin/bash\necho "Sorry, user stub may not run sudo." >&2\nexit 1\n' >"$tmp/bin/sudo"
  fi
  chmod +x "$tmp/bin/sudo"
}

failures=0
# check NAME UID SUDO APT_OUTCOMES STATUS STDOUT STDERR_PATTERN CALLS -- ARGS...
# SUDO is none, allow or refuse; STDERR_PATTERN is a bash pattern; CALLS the
# calls expected, one a line.
check() {
  local name=$1 uid=$2 sudo=$3 outcomes=$4 status=$5 stdout=$6 stderr=$7 calls=$8
  shift 9
  rm -f "$tmp/bin/sudo" "$tmp/bin/tool-"? "$tmp/calls"
  [ "$sudo" = none ] || sudo_stub "$sudo"
  echo "$outcomes" >"$tmp/outcomes"
  touch "$tmp/calls"
  local got=0
  env -i PATH="$tmp/bin" STUB_DIR="$tmp" STUB_UID="$uid" STUB_PROVIDES="tool-a tool-b tool-c" \
    "$BASH" "$root/scripts/ensure-packages.sh" "$@" >"$tmp/out" 2>"$tmp/err" || got=$?
  local out err
  out=$(<"$tmp/out") err=$(<"$tmp/err")
  if [ "$got" != "$status" ] || [ "$out" != "$stdout" ] || [[ $err != $stderr ]] ||
    [ "$(<"$tmp/calls")" != "$calls" ]; then
    echo "ensure-packages, $name: WRONG"
    echo "  status $got (expected $status)"
    echo "  stdout: $(head -c 300 "$tmp/out")"
    echo "  stderr: $(head -c 600 "$tmp/err")"
    echo "  calls: $(<"$tmp/calls")"
    failures=$((failures + 1))
  fi
}

install_calls="apt-get DEBIAN_FRONTEND=noninteractive -q -y install pkg-a pkg-b"
no_root="ensure-packages: pkg-a pkg-b must be installed, which needs root.
As root, run:
  ?(apt-get update && )apt-get install -y pkg-a pkg-b"
shopt -s extglob
args=(tool-a=pkg-a tool-b=pkg-b tool-c=pkg-a env=pkg-env "$tmp/bin/i*=pkg-id")
check "nothing missing" 0 none "" 0 "" "" "" -- env=pkg-env "$tmp/bin/i*=pkg-id"
check "as root" 0 none "ok" 0 "Installing: pkg-a pkg-b" "" "$install_calls" -- "${args[@]}"
check "without root or sudo" 1000 none "" 1 "" "$no_root" "" -- "${args[@]}"
check "with sudo" 1000 allow "ok" 0 "Installing: pkg-a pkg-b" "" \
  "sudo true
sudo env DEBIAN_FRONTEND=noninteractive apt-get -q -y install pkg-a pkg-b
$install_calls" -- "${args[@]}"
check "refused by sudo" 1000 refuse "" 1 "" "Sorry, user stub may not run sudo.
$no_root" "" -- "${args[@]}"
check "with old package lists" 0 none "install ok ok" 0 "Installing: pkg-a pkg-b" "" \
  "$install_calls
apt-get DEBIAN_FRONTEND=noninteractive -q -y update
$install_calls" -- "${args[@]}"
check "when apt fails" 0 none "install ok install" 1 "Installing: pkg-a pkg-b" \
  "*Selecting previously unselected package 300.
E: Unable to locate package stub (install)
ensure-packages: apt-get could not install pkg-a pkg-b (see above)" \
  "$install_calls
apt-get DEBIAN_FRONTEND=noninteractive -q -y update
$install_calls" -- "${args[@]}"
check "when a package lacks its marker" 0 none "ok" 1 "Installing: pkg-a pkg-x" \
  "ensure-packages: pkg-a pkg-x installed, but tool-x is still missing" \
  "apt-get DEBIAN_FRONTEND=noninteractive -q -y install pkg-a pkg-x" -- tool-a=pkg-a tool-x=pkg-x
[ $failures -eq 0 ] || exit 1
echo "ensure-packages: quiet installs, apt's output on failure, the command without root or sudo"
