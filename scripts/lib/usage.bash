# Sourced by the bash scripts of scripts/: `--help` (or -h) as the first argument prints the
# script's usage, the comment block at its top, and exits 0 before the script installs or builds
# anything.
mq_answer_help() {
  case "${1:-}" in
    -h | --help)
      sed -n '2,/^[^#]/{/^#/{s/^# \{0,1\}//;p}}' "$0"
      exit 0
      ;;
  esac
}
