# Sourced by the scripts: how many things to run at once on this machine.
#
# kelvo_jobs WHAT MB_EACH OVERRIDE: prints the count (at least 1) on standard
# output and one line on standard error saying why: the processor count,
# capped by the memory available now divided by what one may take. The
# environment variable named OVERRIDE, when set, is taken instead (and
# reported as such).
kelvo_jobs() {
  local what=$1 each_mb=$2 override=$3
  local cpus avail_kb avail_mb by_memory jobs
  cpus=$(nproc)
  avail_kb=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo 2>/dev/null || true)
  avail_mb=$(( ${avail_kb:-0} / 1024 ))
  if [ -n "${!override:-}" ]; then
    echo "$what: ${!override} at once ($override; $cpus processors, $(kelvo_gb "$avail_mb") GB available)" >&2
    echo "${!override}"
    return
  fi
  by_memory=$(( avail_mb / each_mb ))
  jobs=$cpus
  [ "$by_memory" -lt "$jobs" ] && jobs=$by_memory
  [ "$jobs" -lt 1 ] && jobs=1
  echo "$what: $jobs at once ($cpus processors, $(kelvo_gb "$avail_mb") GB available, about $(kelvo_gb "$each_mb") GB each)" >&2
  echo "$jobs"
}

# Megabytes as gigabytes with one decimal.
kelvo_gb() {
  awk -v mb="$1" 'BEGIN { printf "%.1f", mb / 1024 }'
}
