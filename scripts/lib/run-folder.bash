# A walk's own temporary folder, as every test executable has one (cmake/TestMain.cpp): made in
# the system's temporary folder as "mq-tests-XXXXXX" with its owner's number and start, the
# walk's TMPDIR (so what it and the programs it starts put there lands in it), and removed by the
# walk's end; a walk killed outright leaves it to the next test executable's start, which removes
# every such folder whose owner is gone. Sourced after saved-process.bash.

mq_run_folder=""

mq_make_run_folder() {
  mq_run_folder="$(mktemp -d "${TMPDIR:-/tmp}/mq-tests-XXXXXX")" || return 1
  # Written whole under another name first, so a run beside it never reads half an owner.
  echo "$$ $(mq_pid_start $$)" >"$mq_run_folder/owner.new"
  mv "$mq_run_folder/owner.new" "$mq_run_folder/owner"
  export TMPDIR="$mq_run_folder"
}

mq_remove_run_folder() {
  [[ -n "$mq_run_folder" && -d "$mq_run_folder" ]] || return 0
  rm -rf -- "$mq_run_folder"
  mq_run_folder=""
}
