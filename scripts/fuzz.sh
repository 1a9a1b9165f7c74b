#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz) and runs each in turn, one process at a time.
#
#   scripts/fuzz.sh [seconds-per-target]   the long campaign (default 600 s a target). The corpus
#       grows in ${QV_FUZZ_CORPUS:-$TMPDIR/qv-fuzz-corpus}/<target> across runs, seeded from
#       fuzz/corpus and fuzz/regressions; inputs that fail land in <that folder>/artifacts/<target>.
#   scripts/fuzz.sh --smoke [seconds]      the test command's short run (default 5 s a target):
#       corpus and regressions copied to a temporary folder, so nothing is written into the repo.
#
# QV_FUZZ_TARGETS="exports values" limits the run to those targets. Per target it prints the
# executions and the coverage (cov: edges, ft: features) of libFuzzer's final figures. Exit status
# 1 when any target found a failing input.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

mode=campaign
if [[ ${1:-} == --smoke ]]; then mode=smoke; shift; fi
seconds=${1:-$([[ $mode == smoke ]] && echo 5 || echo 600)}
read -r -a targets <<<"${QV_FUZZ_TARGETS:-exports receipt nfreceipt values codepage ciphers driver_messages}"

if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

work=$(mktemp -d "${TMPDIR:-/tmp}/qv-fuzz-run.XXXXXX")
trap 'rm -rf "$work"' EXIT
if [[ $mode == campaign ]]; then
  store=${QV_FUZZ_CORPUS:-${TMPDIR:-/tmp}/qv-fuzz-corpus}
  mkdir -p "$store"
fi

status=0
for target in "${targets[@]}"; do
  run=$work/$target
  mkdir -p "$run"
  # The exports target writes device logs beside its executable: a copy in the run folder keeps
  # them out of the build tree, and they go with the folder.
  cp "build/fuzz/bin/fuzz_$target" "$run/"
  if [[ $mode == smoke ]]; then
    corpus=$run/corpus
    artifacts=$run/artifacts
  else
    corpus=$store/$target
    artifacts=$store/artifacts/$target
  fi
  mkdir -p "$corpus" "$artifacts"
  for seeds in "fuzz/corpus/$target" "fuzz/regressions/$target"; do
    if [[ -d $seeds ]] && compgen -G "$seeds/*" >/dev/null; then cp -n "$seeds"/* "$corpus/"; fi
  done

  log=$run/fuzz.log
  # -detect_leaks=0: no leak check after each input (the log writer thread makes it run on nearly
  # every one, a tenth of the speed); LeakSanitizer still checks when each process exits.
  options=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 -detect_leaks=0
           -dict="$root/fuzz/dict/$target.dict" -artifact_prefix="$artifacts/")
  # The campaign goes on past a failing input (one child process at a time, each failure kept),
  # so one known fault does not hide the next.
  [[ $mode == campaign ]] && options+=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  set +e
  # TMPDIR too: the driver target writes the store configuration cache there.
  # QV_OPEN_COMMAND=true: a PDF voucher of a fuzzed reply is not handed to a desktop viewer.
  (cd "$run" && TMPDIR="$run" QV_OPEN_COMMAND=true ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
    "./fuzz_$target" "${options[@]}" "$corpus") >"$log" 2>&1
  result=$?
  set -e
  if [[ $mode == campaign ]]; then
    cp "$log" "$store/$target.log"
    runs=$(sed -n 's/^#\([0-9]*\): cov:.*/\1/p' "$log" | tail -1 || true)
  else
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1 || true)
  fi
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)
  if ((result == 0)); then verdict=ok; else verdict="FAILED (exit $result)"; status=1; fi
  printf 'fuzz_%-16s %10s runs in %ss  cov %-6s ft %-7s %s\n' "$target" "${runs:-?}" "$seconds" "${cov:-?}" \
    "${ft:-?}" "$verdict"
  if ((result != 0)); then
    # What failed, and the frames in our own sources.
    grep -E -A3 'fuzz property failed|runtime error|ERROR: (AddressSanitizer|LeakSanitizer)|ERROR: libFuzzer: (timeout|out-of-memory)|uncaught exception|terminate called' "$log" \
      | cut -c1-600 | head -20 || true
    grep -E '^ +#[0-9]+ .* in .*\.\./\.\./' "$log" | grep -v '/fuzz/FuzzCheck.h' | head -8 || true
    for input in "$artifacts"/*; do
      [[ -f $input ]] || continue
      echo "  failing input: $input"
      # The smoke run's folder goes away: show the input itself (base64) so it can be replayed.
      if [[ $mode == smoke ]]; then echo "  base64: $(base64 -w0 "$input" | cut -c1-4000)"; fi
    done | head -20
    if [[ $mode == campaign ]]; then
      echo "  distinct failures (count, first line):"
      grep -oE 'fuzz property failed at [^ ]*|runtime error: [^0-9]*|ERROR: (AddressSanitizer|LeakSanitizer): [a-z-]+|ERROR: libFuzzer: [a-z-]+' "$log" \
        | sort | uniq -c | sort -rn | sed 's/^/   /' || true
      echo "  full log: $store/$target.log"
    fi
  fi
done
exit $status
