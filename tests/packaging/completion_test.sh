#!/usr/bin/env bash
# The bash completion of the three programs, run by the real bash-completion
# against the built programs: options from each program's --help, device
# values for the device options and argument, files for the file options.
#   completion_test.sh COMPLETION_FILE BIN_FOLDER...
set -uo pipefail
completion=$1
shift
for folder in "$@"; do PATH="$folder:$PATH"; done
bash_completion=/usr/share/bash-completion/bash_completion
[ -r "$bash_completion" ] || { echo "bash-completion is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/trace-one.txt" "$work/trace-two.txt"

# What bash offers for the words of a command line; the last word is the
# one being completed.
offers() {
  PATH="$PATH" bash --norc --noprofile -c '
    source "$1"; source "$2"; shift 2
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _kx7 "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]:-}"
    printf "%s\n" "${COMPREPLY[@]}"' completion "$bash_completion" "$completion" "$@" 2>&1
}

failures=0
# expect DESCRIPTION WANTED|!UNWANTED -- WORDS...
expect() {
  local what=$1 want=$2
  shift 3
  local got
  got=$(offers "$@")
  if [[ $want == !* ]]; then
    grep -qxF -- "${want#!}" <<<"$got" || return 0
  else
    grep -qxF -- "$want" <<<"$got" && return 0
  fi
  echo "FAIL: $what: '$*' offers:"
  sed 's/^/    /' <<<"$got"
  failures=$((failures + 1))
}

expect "kx7sim options from --help" --trace-max -- kx7sim --trace-m
expect "kx7sim options from --help" --list-ports -- kx7sim --li
expect "kx7-term options" --script -- kx7-term --sc
expect "kx7-controller options" --link -- kx7-controller --li
expect "kx7-controller options" --corrupt-percent -- kx7-controller --corr
expect "no option that does not exist" '!--frobnicate' -- kx7sim --
expect "a COM port for --port" COM12 -- kx7sim --port COM12
expect "every COM port" COM24 -- kx7sim --port COM
expect "not COM25" '!COM25' -- kx7sim --port COM
expect "a COM port as the device argument" COM3 -- kx7sim COM3
expect "a COM port for the controller's --device" '!COM3' -- kx7-controller --device COM3
expect "the network schemes" rfc2217:// -- kx7sim --port rf
expect "a file for --trace" "$work/trace-one.txt" -- kx7sim --trace "$work/trace-o"
expect "a file for --trace=" "$work/trace-two.txt" -- kx7sim --trace="$work/trace-t"
expect "a file for --script" "$work/trace-one.txt" -- kx7-term --script "$work/trace-o"
expect "rates for --rate" 19200 -- kx7-controller --rate 19
expect "the controller's high rates" 57600 -- kx7-controller --rate 5
expect "the terminal's rates only" '!57600' -- kx7sim --rate 5
expect "the terminal's rates" 4800 -- kx7-term --rate 4
expect "nothing for a number" '!--demo' -- kx7-controller --reply-delay ""
if compgen -G "/dev/ttyS*" >/dev/null; then
  first=$(compgen -G "/dev/ttyS*" | head -n 1)
  expect "serial devices present" "$first" -- kx7sim --port /dev/ttyS
  expect "serial devices for the controller" "$first" -- kx7-controller --device /dev/tty
fi
[ "$failures" -eq 0 ] && echo "completion: every case passed"
exit "$failures"
