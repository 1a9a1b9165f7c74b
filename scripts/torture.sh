#!/usr/bin/env bash
# The whole torture run: the day at the till (OPEN, ELIGIBILITY, PRINT with a PDF voucher,
# CHECKSTATUS, REPRINT, VOID, GETSUPPORT, PRINT with a text voucher through the printer manager,
# CLOSE, unload) counted in a clean run (K fallible calls), then run K times with call k failing
# in run k, each run in a process of its own under AddressSanitizer with leak checking. Prints one
# line per run and a summary; exit status 0 when every run kept every invariant.
#
#   bash scripts/torture.sh [--only OPERATION] [--from K] [--to K]
#
# The test command runs the bounded subset (--only PRINT, ctest -R torture_print in the asan
# preset). Not part of the test command: the whole run takes a while.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

cmake --preset asan >/dev/null
cmake --build --preset asan -j2 --target qv_torture
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
bin="$root/build/asan/bin"
exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$bin/qv_torture" --lib "$bin/QVTF_VEZOVO_10.so" "$@"
