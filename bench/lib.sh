# Shared by the benchmark scripts (sourced): rounds that interleave our program
# with its peers, so a machine whose load changes during the run weighs on both
# sides alike; every run bounded in time; min and median of every side and the
# ratio of each (above 1: ours is faster, or lighter).
#
#   bench_limit=<seconds>        the time limit of one run (BENCH_LIMIT, default 600)
#   limited <seconds> <cmd...>   the command, killed with its children when it overruns
#   seconds_of <cmd...>          the command within the limit, its output dropped;
#                                prints its wall time in seconds
#   interleave <label> <unit> <rounds> <ours-fn> [<peer-name> <peer-fn>]...
#                                runs the functions round by round (the order turned
#                                about every round), each printing one value in <unit>,
#                                and prints the summary: unit "s" (or another time, or
#                                memory or CPU) is better lower, a rate ("/s") higher
#   bench_load                   the load averages and cores, for the report

bench_limit=${BENCH_LIMIT:-600}

bench_load() { echo "load $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"; }

limited() {
  local seconds=$1 rc=0
  shift
  timeout --kill-after=10 "$seconds" "$@" || rc=$?
  if ((rc == 124 || rc == 137)); then echo "timed out after ${seconds}s: $*" >&2; fi
  return $rc
}

seconds_of() {
  local start end
  start=$(date +%s%N)
  limited "$bench_limit" "$@" >/dev/null || return 1
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.4f\n", ns / 1e9 }'
}

# Prints the header line of interleave's summaries.
bench_header() {
  printf '%-36s %-24s %11s %11s %11s %11s %7s %7s\n' "step" "peer" "ours min" "ours med" "peer min" "peer med" \
    "r(min)" "r(med)"
}

interleave() {
  local label=$1 unit=$2 rounds=$3 ours=$4
  shift 4
  local -a names=() fns=()
  while (($#)); do
    names+=("$1")
    fns+=("$2")
    shift 2
  done
  local -a ours_values=() peer_values=()
  local r i v
  for ((i = 0; i < ${#names[@]}; i++)); do peer_values[i]=""; done
  local load_before
  load_before=$(cut -d' ' -f1 /proc/loadavg)
  for ((r = 0; r < rounds; r++)); do
    # Even rounds start with ours, odd rounds with the peers.
    if ((r % 2 == 0)); then
      v=$("$ours") || { echo "$label: our run failed" >&2; return 1; }
      ours_values+=("$v")
    fi
    for ((i = 0; i < ${#names[@]}; i++)); do
      v=$("${fns[i]}") || { echo "$label: ${names[i]} failed" >&2; return 1; }
      peer_values[i]+="$v "
    done
    if ((r % 2 == 1)); then
      v=$("$ours") || { echo "$label: our run failed" >&2; return 1; }
      ours_values+=("$v")
    fi
  done
  for ((i = 0; i < ${#names[@]}; i++)); do
    python3 - "$label" "$unit" "${names[i]}" "${ours_values[*]}" "${peer_values[i]}" <<'PY'
import statistics, sys
label, unit, peer = sys.argv[1], sys.argv[2], sys.argv[3]
ours = [float(v) for v in sys.argv[4].split()]
theirs = [float(v) for v in sys.argv[5].split()]
higher_better = unit.endswith("/s")
def ratio(o, p):
    if higher_better:
        return o / p if p else float("inf")
    return p / o if o else float("inf")
om, od = min(ours), statistics.median(ours)
pm, pd = min(theirs), statistics.median(theirs)
fmt = lambda v: f"{v:.4g} {unit}"
print(f"{label:<36} {peer:<24} {fmt(om):>11} {fmt(od):>11} {fmt(pm):>11} {fmt(pd):>11} {ratio(om, pm):7.2f} {ratio(od, pd):7.2f}")
PY
  done
  echo "  ($rounds interleaved rounds; load $load_before before, $(cut -d' ' -f1 /proc/loadavg) after)"
}
