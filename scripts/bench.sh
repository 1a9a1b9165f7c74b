#!/usr/bin/env bash
# Builds the benchmarks in release mode (preset "release", build/release), runs them and prints one
# table: operation, median, p90, ratio to its floor, target, met or not.
#   scripts/bench.sh [ROUNDS]     ROUNDS of the interleaved handshake rounds (default 300)
#   PRESET=default scripts/bench.sh   the same from an existing build of another preset
# The first-operation figures are medians over 5 fresh processes each (the two kinds alternating).
# The shopper form's figures (PRINT with the real helper) need xvfb-run; FORM=0 leaves them out.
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
"$BIN/bench_handshakes" "$ROUNDS" >"$OUT/handshakes.txt"
"$BIN/bench_handshakes" --after-idle >>"$OUT/handshakes.txt"
for i in 1 2 3 4 5; do
  "$BIN/bench_handshakes" --first-op >>"$OUT/first.txt"
  "$BIN/bench_handshakes" --first-op-later | sed 's/^ROW first_open /ROW first_open_later /' >>"$OUT/first.txt"
done
GB=(--benchmark_repetitions=10 --benchmark_format=json)
"$BIN/host_open_close_bench" "${GB[@]}" --benchmark_out="$OUT/openclose.json" >/dev/null
"$BIN/bench_logwriter" "${GB[@]}" --benchmark_out="$OUT/logwriter.json" >/dev/null
"$BIN/bench_receipt" "${GB[@]}" --benchmark_out="$OUT/receipt.json" >/dev/null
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
def rowfile(path, prefix=""):
    for line in open(path):
        p = line.split()
        if p and p[0] == "ROW":
            rows.setdefault(prefix + p[1], []).append((float(p[2]), float(p[3])))
rowfile(os.path.join(out, "handshakes.txt"))
rowfile(os.path.join(out, "first.txt"))

def pick(name):
    vals = rows[name]
    if len(vals) == 1:
        return vals[0]
    meds = sorted(v[0] for v in vals)
    return meds[len(meds) // 2], meds[min(len(meds) - 1, len(meds) * 9 // 10)]

def unit_ms(b):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
    return b["real_time"] * scale

table = []
full = pick("bare_full_cycle")
resumed = pick("bare_resumed_cycle")
elig = pick("eligibility")
table.append(("ELIGIBILITY (config cached)", elig, elig[0] / full[0], "<= 1.00x full floor", elig[0] <= full[0]))
idle = pick("eligibility_after_idle")
table.append(("ELIGIBILITY (config cached) after 1.3 s idle", idle, idle[0] / full[0], "report (not side by side)", None))
table.append(("floor: bare Beast full cycle", full, 1.0, "floor", None))
table.append(("floor: bare Beast resumed cycle", resumed, resumed[0] / full[0], "report", None))
table.append(("fresh process: OPEN", pick("first_open"), None, "report", None))
table.append(("fresh process: OPEN, at once ELIGIBILITY (fetch)", pick("first_operation"), None, "report", None))
table.append(("fresh process: ELIGIBILITY (fetch) 0.5 s after OPEN", pick("first_operation_later"), None,
              "no store loading", None))
table.append(("  loading the system certificate store alone", pick("store_load"), None, "report", None))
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
        table.append((label, figures, None, "report", None))

form_path = os.path.join(out, "form.json")
if os.path.exists(form_path):
    runs = {}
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
                      med <= 150 and p90 <= 250))
        table.append((f"  the same, cold helper (started with SetTaxFree)", (cold["reply_to_page_ms"],
                      cold["reply_to_page_p90_ms"]), 1.0, "floor (before)", None))
    nowarm = form(0, 2)
    if nowarm is not None and form(0, 0) is not None:
        table.append(("  warm helper without its engine warm-up, service answers at once",
                      (nowarm["reply_to_page_ms"], nowarm["reply_to_page_p90_ms"]),
                      nowarm["reply_to_page_ms"] / form(0, 0)["reply_to_page_ms"], "report", None))
    warm = form(0, 1)
    if warm is not None and "helper_rss_mib" in warm:
        table.append(("  memory the waiting warm helper holds (helper + web + network processes)",
                      (f"{warm['helper_rss_mib']:.0f} MiB RSS", f"{warm['helper_pss_mib']:.0f} MiB PSS"), None,
                      "report", None))
    load = json.load(open(form_path))["context"].get("load_avg")
    if load:
        table.append(("  load average when the form runs began (1, 5, 15 min)", (" / ".join(f"{l:.1f}" for l in load), None),
                      None, "report", None))

def fmt(ms):
    if isinstance(ms, str):
        return ms
    return f"{ms:.3f} ms" if ms >= 0.01 else f"{ms * 1000:.2f} us"
print(f"| operation | median | p90 | ratio to floor | target | met |")
print(f"|---|---|---|---|---|---|")
for name, (med, p90), ratio, target, met in table:
    r = f"{ratio:.2f}x" if ratio is not None else "-"
    m = "-" if met is None else ("yes" if met else "NO")
    print(f"| {name} | {fmt(med)} | {fmt(p90) if p90 is not None else '-'} | {r} | {target} | {m} |")
PY
echo
echo "build: $PRESET ($(grep -m1 '^CMAKE_BUILD_TYPE' "$BUILD/CMakeCache.txt" | cut -d= -f2))"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), load average $(cut -d' ' -f1-3 /proc/loadavg)"
