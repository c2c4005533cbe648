# Shared by the benchmark scripts: two whole commands timed in turn.
# Needs `runs` set by the caller.

seconds() {  # the wall time of "$@", in seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# pair NAME-A NAME-B -- A's command ;; B's command: medians of A and B, run in turn.
pair() {
  local label_a="$1" label_b="$2"; shift 2
  local a=() b=() in_b=0 arg
  for arg in "$@"; do
    if [ "$arg" = ";;" ]; then in_b=1; elif [ "$in_b" -eq 0 ]; then a+=("$arg"); else b+=("$arg"); fi
  done
  local ta=() tb=() k
  for ((k = 0; k < runs; k++)); do
    ta+=("$(seconds "${a[@]}")")
    tb+=("$(seconds "${b[@]}")")
  done
  local ma mb
  ma=$(printf '%s\n' "${ta[@]}" | median)
  mb=$(printf '%s\n' "${tb[@]}" | median)
  printf '  %-34s %7.2f s   %-34s %7.2f s   ratio %.2f\n' "$label_a" "$ma" "$label_b" "$mb" "$(awk -v a="$ma" -v b="$mb" 'BEGIN { print a / b }')"
}

