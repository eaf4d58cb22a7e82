#!/usr/bin/env bash
# Runs every test program that CTest knows in a build tree once as one whole process (all its
# cases in one run, no filter), in the working folder and with the environment CTest gives it.
# CTest runs one case per process; this catches what only shows when cases share a process
# (state left behind, a lifetime fault). Several programs run at a time.
#
#   scripts/run-whole-tests.sh <build tree> [jobs]
#
# Fails when any program fails, after showing the end of that program's output; each output
# is kept in <build tree>/whole-tests/<program>.log.
set -uo pipefail

tree=$(cd "${1:?usage: run-whole-tests.sh <build tree> [jobs]}" && pwd)
jobs=${2:-$(nproc)}
per_program_timeout=${WHOLE_TEST_TIMEOUT:-900}
logs="$tree/whole-tests"
rm -rf "$logs"
mkdir -p "$logs"

# From "ctest -N -V": the program of each test (the first word of its command), its working
# folder and its environment, each program once.
declare -A wd_of env_of
programs=()
current=""
in_env=0
while IFS= read -r line; do
  if [[ $line =~ ^[0-9]+:\ Test\ command:\ ([^ ]+) ]]; then
    current=${BASH_REMATCH[1]}
    in_env=0
    if [[ -v wd_of[$current] ]]; then
      current=""
    else
      programs+=("$current")
      wd_of[$current]=$tree
      env_of[$current]=""
    fi
  elif [[ -n $current && $line =~ ^[0-9]+:\ Working\ Directory:\ (.*)$ ]]; then
    wd_of[$current]=${BASH_REMATCH[1]}
  elif [[ -n $current && $line =~ ^[0-9]+:\ Environment\ variables:\ *$ ]]; then
    in_env=1
  elif [[ -n $current && $in_env -eq 1 && $line =~ ^[0-9]+:\ \ (.+)$ ]]; then
    env_of[$current]+="${BASH_REMATCH[1]}"$'\n'
  else
    in_env=0
  fi
done < <(cd "$tree" && ctest -N -V)

if [ ${#programs[@]} -eq 0 ]; then
  echo "run-whole-tests: no test programs found in $tree" >&2
  exit 1
fi

run_one() {
  local program=$1 log=$2
  local -a env_args=()
  local kv
  while IFS= read -r kv; do
    [ -n "$kv" ] && env_args+=("$kv")
  done <<< "${env_of[$program]}"
  local began=$SECONDS rc=0
  (cd "${wd_of[$program]}" && env "${env_args[@]}" timeout "$per_program_timeout" "$program") \
    > "$log" 2>&1 || rc=$?
  echo "$((SECONDS - began)) $(basename "$program")" >> "$logs/durations"
  return "$rc"
}

failed=()
declare -A pid_program
running=0
# Waits for one program to end and notes it when it failed.
reap() {
  local pid rc
  wait -n -p pid
  rc=$?
  running=$((running - 1))
  if [ "$rc" -ne 0 ]; then
    failed+=("${pid_program[$pid]}")
  fi
}
start=$SECONDS
for program in "${programs[@]}"; do
  while [ "$running" -ge "$jobs" ]; do
    reap
  done
  run_one "$program" "$logs/$(basename "$program").log" &
  pid_program[$!]=$program
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  reap
done

echo "run-whole-tests: ${#programs[@]} programs run whole in $((SECONDS - start)) s" \
  "(longest: $(sort -rn "$logs/durations" | head -3 | awk '{printf "%s %ss ", $2, $1}'))"
if [ ${#failed[@]} -gt 0 ]; then
  for program in "${failed[@]}"; do
    log="$logs/$(basename "$program").log"
    echo "==== $(basename "$program") failed run whole (last 200 lines; all of it in $log) ===="
    tail -n 200 "$log"
  done
  echo "run-whole-tests: failed run whole: $(for p in "${failed[@]}"; do basename "$p"; done | tr '\n' ' ')" >&2
  exit 1
fi
