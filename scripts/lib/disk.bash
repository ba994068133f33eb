# Sourced by the scripts that build whole trees. A link that runs out of disk dies of a bus error in
# the linker (it writes its output through a mapping), which reads like a compiler fault; saying so
# before the build starts tells the user what to free instead.

# mq_require_free_disk <gigabytes> <tree...>: fails unless the file system holding the first tree
# has room for a whole build of the given size, less what the trees already hold (a warm tree
# rebuilds in place). MQ_SKIP_DISK_CHECK=1 skips the check.
mq_require_free_disk() {
  local need_gb=$1
  shift
  [ "${MQ_SKIP_DISK_CHECK:-0}" = "1" ] && return 0
  local held_kb=0 tree kb
  for tree in "$@"; do
    if [ -d "$tree" ]; then
      kb=$(du -sk "$tree" 2>/dev/null | cut -f1)
      held_kb=$((held_kb + ${kb:-0}))
    fi
  done
  local probe=$1
  while [ ! -d "$probe" ]; do probe=$(dirname "$probe"); done
  local free_kb
  free_kb=$(df -Pk "$probe" | awk 'NR == 2 { print $4 }')
  local missing_kb=$((need_gb * 1024 * 1024 - held_kb - free_kb))
  if [ "$missing_kb" -gt 0 ]; then
    printf '%s: %d GB free on the disk of %s; a whole build takes about %d GB (the trees hold %d GB of it now).\n' \
      "$(basename "$0")" $((free_kb / 1024 / 1024)) "$probe" "$need_gb" $((held_kb / 1024 / 1024)) >&2
    printf 'Free about %d GB (other build trees, e.g. old clones or worktrees), or set MQ_SKIP_DISK_CHECK=1 to build anyway.\n' \
      $(((missing_kb + 1024 * 1024 - 1) / 1024 / 1024)) >&2
    return 1
  fi
}
