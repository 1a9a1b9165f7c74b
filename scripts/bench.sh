#!/usr/bin/env bash
# Builds the benchmarks in release mode (preset "release", build/release), runs them and prints one
# table: operation, median, p90, ratio (to its floor, or to the goal's rate), goal, met or not, load.
#   scripts/bench.sh [ROUNDS]     ROUNDS of the interleaved handshake rounds (default 300)
#   PRESET=default scripts/bench.sh   the same from an existing build of another preset
# The first-operation figures are medians over FIRST_PROCESSES (default 15) fresh processes each (the
# four kinds in turn): one process is one sample, and a handful of them swings by a third.
# The shopper form's figures (PRINT with the real helper) need xvfb-run; FORM=0 leaves them out.
# Each row shows the load average (1 min) of the machine when its program started: on the shared
# 2-core machine a figure is only comparable to figures taken at a similar load.
# With build/fuzz/bin/fuzz_exports present (scripts/fuzz.sh builds it), also the exports fuzz
# target's speed over its seed corpus, per CPU-second of the process (so a loaded machine does
# not hide it); FUZZ_SECONDS (default 10) long, QV_BENCH_FUZZ=0 leaves it out (one fuzzer at a time).
set -euo pipefail
cd "$(dirname "$0")/.."
ROUNDS="${1:-300}"
PRESET="${PRESET:-release}"
BUILD="build/$PRESET"
JOBS="${JOBS:-2}"

if [[ ! -f "$BUILD/build.ninja" ]]; then
  CMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}" \
  CMAKE_C_COMPILER_LAUNCHER="${CMAKE_C_COMPILER_LAUNCHER:-ccache}" cmake --preset "$PRESET" >/dev/null
fi
cmake --build "$BUILD" -j"$JOBS" --target bench_handshakes host_open_close_bench bench_logwriter bench_receipt >/dev/null

OUT="$(mktemp -d)"
trap 'rm -rf "$OUT"' EXIT
BIN="$BUILD/bin"
# "LOAD <1-min load average>" before each program: the rows it prints carry that load.
load() { echo "LOAD $(cut -d' ' -f1 /proc/loadavg)"; }
{ load; "$BIN/bench_handshakes" "$ROUNDS"; load; "$BIN/bench_handshakes" --after-idle; } >"$OUT/handshakes.txt"
for ((i = 0; i < ${FIRST_PROCESSES:-15}; ++i)); do
  for kind in first-op first-op-later first-op-fetch first-op-fetch-later; do
    { load; "$BIN/bench_handshakes" --$kind | sed -E "s/^ROW (first_open|first_load) /ROW \1_$kind /"; } >>"$OUT/first.txt"
  done
done
GB=(--benchmark_repetitions=10 --benchmark_format=json)
for b in "host_open_close_bench openclose" "bench_logwriter logwriter" "bench_receipt receipt"; do
  set -- $b
  load >"$OUT/$2.load"
  "$BIN/$1" "${GB[@]}" --benchmark_out="$OUT/$2.json" >/dev/null
done
FUZZ="build/fuzz/bin/fuzz_exports"
if [[ -x $FUZZ && ${QV_BENCH_FUZZ:-1} != 0 ]]; then
  mkdir -p "$OUT/fuzz-corpus" "$OUT/fuzz-run"
  cp fuzz/corpus/exports/* "$OUT/fuzz-corpus/"
  [[ -d fuzz/regressions/exports ]] && cp fuzz/regressions/exports/* "$OUT/fuzz-corpus/"
  load >"$OUT/fuzz.load"
  # In a folder of its own: the target's devices write their logs beside the executable.
  cp "$FUZZ" "$OUT/fuzz-run/"
  python3 - "$OUT" "${FUZZ_SECONDS:-10}" "$PWD/fuzz/dict/exports.dict" <<'PY'
import re, resource, subprocess, sys
out, seconds, dictionary = sys.argv[1], sys.argv[2], sys.argv[3]
run = subprocess.run([out + "/fuzz-run/fuzz_exports", "-max_total_time=" + seconds, "-print_final_stats=1",
                      "-detect_leaks=0", "-dict=" + dictionary, out + "/fuzz-corpus"],
                     cwd=out + "/fuzz-run", stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
used = resource.getrusage(resource.RUSAGE_CHILDREN)
cpu = used.ru_utime + used.ru_stime
m = re.search(r"stat::number_of_executed_units:\s*(\d+)", run.stderr)
wall = re.search(r"stat::average_exec_per_sec:\s*(\d+)", run.stderr)
if run.returncode != 0 or not m:
    sys.exit("fuzz_exports failed:\n" + run.stderr[-2000:])
open(out + "/fuzz.txt", "w").write(f"{int(m.group(1))} {cpu} {wall.group(1) if wall else 0}\n")
PY
fi
# The shopper form: from the SetTaxFree reply to the page shown, warm helper and cold, under a
# display of its own.
if [[ "${FORM:-1}" != 0 ]] && command -v xvfb-run >/dev/null; then
  cmake --build "$BUILD" -j"$JOBS" --target driver_form_start_bench >/dev/null
  xvfb-run -a -s "-noreset -screen 0 1280x1024x24" "$BIN/driver_form_start_bench" --benchmark_format=json \
    --benchmark_out="$OUT/form.json" >/dev/null
fi

python3 - "$OUT" <<'PY'
import json, os, statistics, sys
out = sys.argv[1]
rows = {}
loads = {}
def rowfile(path, prefix=""):
    load = None
    for line in open(path):
        p = line.split()
        if p and p[0] == "LOAD":
            load = float(p[1])
        if p and p[0] == "ROW":
            rows.setdefault(prefix + p[1], []).append((float(p[2]), float(p[3])))
            loads.setdefault(prefix + p[1], []).append(load)
rowfile(os.path.join(out, "handshakes.txt"))
rowfile(os.path.join(out, "first.txt"))

def load_of(name):
    vals = [f"{v:.1f}" for v in sorted(v for v in loads.get(name, []) if v is not None)]
    if not vals:
        return "-"
    return vals[0] if vals[0] == vals[-1] else f"{vals[0]}-{vals[-1]}"

def pick(name):
    vals = rows[name]
    if len(vals) == 1:
        return vals[0]
    meds = sorted(v[0] for v in vals)
    return meds[len(meds) // 2], meds[min(len(meds) - 1, len(meds) * 9 // 10)]

def unit_ms(b):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
    return b["real_time"] * scale

# Rows: (name, (median, p90), ratio, goal, met, load).
table = []
full = pick("bare_full_cycle")
resumed = pick("bare_resumed_cycle")
elig = pick("eligibility")
table.append(("ELIGIBILITY (config cached) / resumed floor", elig, elig[0] / resumed[0], "<= 1.10x (issue 22, goal 2)",
              elig[0] <= 1.10 * resumed[0], load_of("eligibility")))
table.append(("ELIGIBILITY (config cached) / full floor", elig, elig[0] / full[0], "<= 1.00x",
              elig[0] <= full[0], load_of("eligibility")))
# After 1.3 s idle, beside the bare resumed cycle after the same idle (what idleness costs any client).
idle = pick("eligibility_after_idle")
idle_floor = pick("bare_resumed_after_idle")
table.append(("ELIGIBILITY (config cached) after 1.3 s idle / resumed floor after idle", idle, idle[0] / idle_floor[0],
              "report", None, load_of("eligibility_after_idle")))
table.append(("  floor: bare Beast resumed cycle after 1.3 s idle", idle_floor, None, "report", None,
              load_of("bare_resumed_after_idle")))
table.append(("floor: bare Beast full cycle", full, 1.0, "floor", None, load_of("bare_full_cycle")))
table.append(("floor: bare Beast resumed cycle", resumed, resumed[0] / full[0], "floor of goal 2", None,
              load_of("bare_resumed_cycle")))
table.append(("fresh process: loading the library", pick("first_load_first-op"), None, "report", None,
              load_of("first_load_first-op")))
table.append(("fresh process: OPEN", pick("first_open_first-op"), None, "report", None, load_of("first_open_first-op")))
# A fresh process after an earlier one of the same day (configuration cached), and the day's first
# process (configuration fetched); each at once after OPEN and half a second after it.
for row, what in (("first_operation", "ELIGIBILITY at once after OPEN"),
                  ("first_operation_later", "ELIGIBILITY 0.5 s after OPEN"),
                  ("first_operation_fetch", "day's first, ELIGIBILITY (fetch) at once after OPEN"),
                  ("first_operation_fetch_later", "day's first, ELIGIBILITY (fetch) 0.5 s after OPEN")):
    first = pick(row)
    # "A later one": the next call of the same processes, back to back, taken a moment after the
    # first one on the same machine; the interleaved run's steady rounds above are minutes away,
    # and this machine's speed drifts by a third between runs (its rows beside, as a report).
    later = pick("then_eligibility")
    table.append((f"fresh process: {what} / the next ELIGIBILITY, back to back", first, first[0] / later[0],
                  "<= 2x (issue 22, goal 3)", first[0] <= 2 * later[0], load_of(row)))
    table.append(("  the same / ELIGIBILITY of the interleaved run", first, first[0] / elig[0], "report", None,
                  load_of(row)))
    if row.endswith("_later"):
        # Beside it, against a later call after the same half second of idleness (in the same
        # processes): what the first call pays beyond what the pause costs any call.
        paused = pick("then_eligibility_after_pause")
        table.append(("  the same / later ELIGIBILITY after the same 0.5 s pause", first, first[0] / paused[0],
                      "report", None, load_of(row)))
table.append(("  the next ELIGIBILITY, back to back (same processes)", pick("then_eligibility"), None, "report", None,
              load_of("first_operation")))
table.append(("  later ELIGIBILITY 0.5 s after the one before (same processes)", pick("then_eligibility_after_pause"),
              None, "report", None, load_of("first_operation_later")))
table.append(("  reading the whole system certificate bundle (left out)", pick("store_load"), None, "report", None,
              load_of("store_load")))
def file_load(name):
    path = os.path.join(out, name + ".load")
    return f"{float(open(path).read().split()[1]):.1f}" if os.path.exists(path) else "-"
fuzz = os.path.join(out, "fuzz.txt")
if os.path.exists(fuzz):
    runs, cpu, wall_rate = open(fuzz).read().split()
    per_cpu = int(runs) / float(cpu)
    table.append((f"fuzz_exports executions per CPU-second ({wall_rate}/s wall)", None, per_cpu / 10000,
                  ">= 10,000/s (issue 22, goal 4)", per_cpu >= 10000, file_load("fuzz"), f"{per_cpu:,.0f}/s"))
for f in ("openclose", "logwriter", "receipt"):
    data = json.load(open(os.path.join(out, f + ".json")))
    per, agg = {}, {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                agg[b["run_name"]] = unit_ms(b)
            continue
        per.setdefault(b["run_name"], []).append(unit_ms(b))
    for name in sorted(set(per) | set(agg)):
        label = "OPEN+CLOSE" if f == "openclose" else f + ": " + name
        vals = sorted(per.get(name, []))
        if vals:  # median and p90 over the repetitions
            figures = (vals[len(vals) // 2], vals[min(len(vals) - 1, len(vals) * 9 // 10)])
        else:     # the benchmark reports its aggregates only
            figures = (agg[name], None)
        table.append((label, figures, None, "report", None, file_load(f)))

form_path = os.path.join(out, "form.json")
if os.path.exists(form_path):
    runs = {}
    form_load = json.load(open(form_path))["context"].get("load_avg") or [None]
    form_load = form_load[0]
    for b in json.load(open(form_path))["benchmarks"]:
        if "error_message" in b:
            print(f"form benchmark {b['name']}: {b['error_message']}", file=sys.stderr)
            continue
        runs[b["name"].split("/", 1)[1]] = b
    def form(answer, kind):
        b = runs.get(f"answer_ms:{answer}/warm:{kind}/iterations:{b_iter}")
        return b
    b_iter = next((n.rsplit(":", 1)[1] for n in runs), "10")
    names = {1000: "after 1 s", 0: "at once"}
    for answer in (0, 1000):
        warm, cold = form(answer, 1), form(answer, 0)
        if warm is None or cold is None:
            continue
        med, p90 = warm["reply_to_page_ms"], warm["reply_to_page_p90_ms"]
        table.append((f"PRINT form, warm helper: SetTaxFree reply -> page shown, service answers {names[answer]}",
                      (med, p90), med / cold["reply_to_page_ms"], "<= 150 ms median, <= 250 ms p90",
                      med <= 150 and p90 <= 250, form_load))
        table.append((f"  the same, cold helper (started with SetTaxFree)", (cold["reply_to_page_ms"],
                      cold["reply_to_page_p90_ms"]), 1.0, "floor (before)", None, form_load))
    nowarm = form(0, 2)
    if nowarm is not None and form(0, 0) is not None:
        table.append(("  warm helper without its engine warm-up, service answers at once",
                      (nowarm["reply_to_page_ms"], nowarm["reply_to_page_p90_ms"]),
                      nowarm["reply_to_page_ms"] / form(0, 0)["reply_to_page_ms"], "report", None, form_load))
    warm = form(0, 1)
    if warm is not None and "helper_rss_mib" in warm:
        table.append(("  memory the waiting warm helper holds (helper + web + network processes)",
                      (f"{warm['helper_rss_mib']:.0f} MiB RSS", f"{warm['helper_pss_mib']:.0f} MiB PSS"), None,
                      "report", None, form_load))
    load = json.load(open(form_path))["context"].get("load_avg")
    if load:
        table.append(("  load average when the form runs began (1, 5, 15 min)", (" / ".join(f"{l:.1f}" for l in load), None),
                      None, "report", None, None))

def fmt(ms):
    if isinstance(ms, str):
        return ms
    return f"{ms:.3f} ms" if ms >= 0.01 else f"{ms * 1000:.2f} us"
print(f"| operation | median | p90 | ratio | goal | met | load |")
print(f"|---|---|---|---|---|---|---|")
for row in table:
    name, figures, ratio, target, met, load = row[:6]
    r = f"{ratio:.2f}x" if ratio is not None else "-"
    m = "-" if met is None else ("yes" if met else "NO")
    if figures is None:  # a rate, not a time
        med, p90 = row[6], "-"
    else:
        med, p90 = fmt(figures[0]), fmt(figures[1]) if figures[1] is not None else "-"
    print(f"| {name} | {med} | {p90} | {r} | {target} | {m} | {load if load is not None else '-'} |")
PY
echo
echo "build: $PRESET ($(grep -m1 '^CMAKE_BUILD_TYPE' "$BUILD/CMakeCache.txt" | cut -d= -f2))"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), load average $(cut -d' ' -f1-3 /proc/loadavg)"
