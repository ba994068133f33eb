# Saved process numbers, signalled only while they still name the process saved (see
# saved_process.py): a number outlives its process, and the system gives it out again.
# Sourced; each function's exit status says whether it did anything.

mq_saved_process_py="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/saved_process.py"

# The start of a running process (field 22 of /proc/PID/stat); nothing (status 1) when it is gone
# or a zombie. Saved beside the number when the process is started ("$! $(mq_pid_start $!)").
mq_pid_start() {
  local stat
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
  local -a fields
  read -ra fields <<<"${stat##*) }"
  [[ ${#fields[@]} -ge 20 && ${fields[0]} != Z && ${fields[0]} != X ]] || return 1
  echo "${fields[19]}"
}

# Whether PID still runs as the process that started at START.
mq_saved_alive() {  # PID START
  [[ -n "${2:-}" ]] && [[ "$(mq_pid_start "$1")" == "$2" ]]
}

mq_signal_saved() {  # SIGNAL PID START
  [[ -n "${2:-}" && -n "${3:-}" ]] || return 1
  python3 "$mq_saved_process_py" signal "$1" "$2" "$3"
}

# The group that the saved process PGID (started at START) leads: while it runs or is unreaped, or
# while members of its group are left.
mq_signal_saved_group() {  # SIGNAL PGID START
  [[ -n "${2:-}" && -n "${3:-}" ]] || return 1
  python3 "$mq_saved_process_py" group "$1" "$2" "$3"
}

# A number another program recorded (nobody saved its start): signalled only while its program
# lies in FOLDER.
mq_signal_within() {  # SIGNAL PID FOLDER
  [[ -n "${2:-}" && -n "${3:-}" ]] || return 1
  python3 "$mq_saved_process_py" within "$1" "$2" "$3"
}
