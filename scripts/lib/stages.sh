# Stages of the project's scripts (sourced by scripts/test.sh and scripts/demo.sh): a line
# when a stage starts, the build's progress, errors as they come, and per stage its result,
# what it counted, its wall time and its CPU time (user + system of everything it ran).
# Each stage keeps its full output in a log file, named on failure.

stage_names=() stage_results=() stage_details=() stage_walls=() stage_cpus=() stage_logs=()
stage_detail=  # set by a stage's command: what it counted ("614 of 614 tests passed")
stage_log=     # set by a stage's command: where its full output is
# A stage's command runs in a subshell, so its CPU time is its own even beside another stage.

if [ -t 1 ]; then stage_tty=1; else stage_tty=0; fi
stage_ticks=$(getconf CLK_TCK 2>/dev/null || echo 100)

# CPU time of the script's finished children, in ticks (fields cutime and cstime).
stage_cpu_ticks() { awk '{ print $16 + $17 }' "/proc/$$/stat"; }
stage_now_ms() { echo $(($(date +%s%N) / 1000000)); }
stage_seconds_of() { printf '%d.%d' $(($1 / 1000)) $(($1 % 1000 / 100)); }  # ms -> "12.3"
stage_cpu_of() { printf '%d.%d' $(($1 / stage_ticks)) $(($1 * 10 / stage_ticks % 10)); }  # ticks -> "12.3"
stage_start_ms=$(stage_now_ms) stage_start_cpu=$(stage_cpu_ticks)

# stage_exec <record file> <command...>, in a subshell: runs a stage's command and writes its
# status, wall time (ms), CPU time (ticks of the subshell's children), detail and log.
stage_exec() {
  local record=$1 start rc=0 me=$BASHPID
  shift
  stage_detail= stage_log=
  start=$(stage_now_ms)
  "$@" || rc=$?
  printf '%s\n' "$rc" $(($(stage_now_ms) - start)) "$(awk '{ print $16 + $17 }' "/proc/$me/stat")" \
    "$stage_detail" "$stage_log" >"$record"
  return $rc
}

# stage_record <name> <record file>: adds a finished stage to the table and prints its line.
stage_record() {
  local name=$1 fields=()
  mapfile -t fields <"$2"
  rm -f "$2"
  local rc=${fields[0]:-1} detail=${fields[3]:-} log=${fields[4]:-}
  stage_names+=("$name")
  stage_results+=("$([ "$rc" = 0 ] && echo ok || echo FAILED)")
  stage_details+=("$detail")
  stage_walls+=("$(stage_seconds_of "${fields[1]:-0}")")
  stage_cpus+=("$(stage_cpu_of "${fields[2]:-0}")")
  stage_logs+=("$log")
  if [ "$rc" = 0 ]; then
    echo "   $name: ok${detail:+, $detail} ($(stage_last_times))"
  else
    echo "   $name: FAILED${detail:+, $detail} ($(stage_last_times))${log:+; full log: $log}" >&2
  fi
  return "$rc"
}

# stage <name> <command...>: runs one stage and records it; returns the command's status.
stage() {
  local name=$1 record
  shift
  echo "== $name"
  record=$(mktemp)
  (stage_exec "$record" "$@") || true
  stage_record "$name" "$record"
}

# stage_background <name> <command...>: starts a stage beside the next ones (one at a time);
# its output is kept and printed by stage_wait_background.
stage_bg_pid= stage_bg_name= stage_bg_out= stage_bg_record=
stage_background() {
  stage_bg_name=$1
  shift
  echo "== $stage_bg_name: started beside the next stages (its output follows when they end)"
  stage_bg_out=$(mktemp) stage_bg_record=$(mktemp)
  (stage_tty=0; stage_exec "$stage_bg_record" "$@") >"$stage_bg_out" 2>&1 &
  stage_bg_pid=$!
}

stage_wait_background() {
  [ -n "$stage_bg_pid" ] || return 0
  wait "$stage_bg_pid" || true
  stage_bg_pid=
  echo "== $stage_bg_name (ran beside the stages above)"
  cat "$stage_bg_out"
  rm -f "$stage_bg_out"
  stage_record "$stage_bg_name" "$stage_bg_record"
}

stage_last_times() { echo "${stage_walls[-1]} s wall, ${stage_cpus[-1]} s CPU"; }

# stage_skip <name> <why>: a stage that could not run because one it needs failed.
stage_skip() {
  echo "== $1: not run ($2)"
  stage_names+=("$1") stage_results+=("not run") stage_details+=("$2") stage_walls+=(-) stage_cpus+=(-) stage_logs+=("")
}

# stage_summary: the table of all stages; returns non-zero when one did not pass.
stage_summary() {
  local i bad=0
  echo
  echo "== times (wall; CPU = user + system of all it ran)"
  printf '%-24s %-8s %9s %9s  %s\n' stage result wall CPU what
  for i in "${!stage_names[@]}"; do
    printf '%-24s %-8s %9s %9s  %s\n' "${stage_names[$i]}" "${stage_results[$i]}" \
      "$(stage_seconds "${stage_walls[$i]}")" "$(stage_seconds "${stage_cpus[$i]}")" "${stage_details[$i]}"
    [ "${stage_results[$i]}" = ok ] || bad=1
  done
  printf '%-24s %-8s %9s %9s\n' total "$([ $bad = 0 ] && echo ok || echo FAILED)" \
    "$(stage_seconds_of $(($(stage_now_ms) - stage_start_ms))) s" "$(stage_cpu_of $(($(stage_cpu_ticks) - stage_start_cpu))) s"
  for i in "${!stage_names[@]}"; do
    if [ "${stage_results[$i]}" = FAILED ] && [ -n "${stage_logs[$i]}" ]; then
      echo "${stage_names[$i]}: full log in ${stage_logs[$i]}"
    fi
  done
  return $bad
}
stage_seconds() { [ "$1" = - ] && echo - || echo "$1 s"; }

# stage_filter <progress-regex> <quiet-regex> <log>: copies stdin to <log>; lines matching
# <progress-regex> (whose first two groups are done and total) show as progress, lines
# matching <quiet-regex> only go to the log, every other line is printed as it comes.
# On a terminal the progress is one line rewritten in place, elsewhere a line per tenth.
stage_filter() {
  local progress=$1 quiet=$2 log=$3 line tenth=0 drawn=0 last_total= width=${COLUMNS:-100}
  : >"$log"
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    if [ -n "$progress" ] && [[ $line =~ $progress ]]; then
      local done=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
      [ "$total" = "$last_total" ] || tenth=0 last_total=$total  # ninja re-ran cmake: a new plan
      if [ $stage_tty = 1 ]; then
        printf '\r\033[K   [%s/%s] %.*s' "$done" "$total" $((width - 16)) "${line#*] }"
        drawn=1
      elif [ "$total" -gt 0 ] && [ $((done * 10 / total)) -gt "$tenth" ]; then
        tenth=$((done * 10 / total))
        echo "   $((done * 100 / total))% ($done of $total)"
      fi
    fi
    [ -n "$quiet" ] && [[ $line =~ $quiet ]] && continue
    [ $drawn = 1 ] && printf '\r\033[K' && drawn=0
    printf '%s\n' "$line"
  done
  [ $drawn = 1 ] && printf '\r\033[K'
  return 0
}

# build_preset <preset> [<target>...]: configures and builds a preset with progress;
# output in build/<preset>/configure.log and build/<preset>/build.log.
build_preset() {
  local preset=$1
  shift
  local dir=build/$preset targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  mkdir -p "$dir"
  stage_log=$dir/configure.log
  if ! cmake --preset "$preset" >"$dir/configure.log" 2>&1; then
    cat "$dir/configure.log" >&2
    return 1
  fi
  stage_log=$dir/build.log
  local rc
  NINJA_STATUS='[%f/%t] ' cmake --build --preset "$preset" -j "${BUILD_JOBS:-$(nproc)}" "${targets[@]}" 2>&1 |
    stage_filter '^\[([0-9]+)/([0-9]+)\] ' '^\[[0-9]+/[0-9]+\] |^ninja: no work to do' "$dir/build.log"
  rc=${PIPESTATUS[0]}
  local steps
  steps=$(sed -nE 's/^\[([0-9]+)\/[0-9]+\] .*/\1/p' "$dir/build.log" | tail -1)
  stage_detail=${steps:+$steps build steps}
  stage_detail=${stage_detail:-up to date}
  local images
  images=$(grep -c ': PE32+ .* EFI ' "$dir/build.log" || true)
  [ "$images" -gt 0 ] && stage_detail+=", $images EFI images checked"
  return "$rc"
}
