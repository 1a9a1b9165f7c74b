#!/usr/bin/env python3
"""Runs the examples of the request and answer reference against the simulator and compares.

An example is a line `<!-- checked example: EXPORT -->` followed by two fenced blocks: the request
(for VERSION: the driver key) and the answer exactly as tfhost prints it (the fragment, then the
`-- error:` and `-- result:` lines). The examples run in document order as one tfhost script, so
handles and the voucher number carry over as they do in a host.

In a request: the service address in `<URL>` is replaced by the simulator's; `{NOW}` is replaced by
the current date-time (`yyyy-mm-ddThh:nn:ss`, a sale inside the store's issuing period); tfhost
itself replaces `{HANDLE}` (the last OPEN's handle) and `{VOUCHER}` (the last voucher number PRINT
answered).

In an answer, the values that change from run to run are placeholders matched by pattern:
  {VOUCHER}      a voucher number; every {VOUCHER} of the page must be the same number
  {TRANSACTION}  a transaction identifier of the service
  {DATETIME}     a date-time yyyy-mm-ddThh:nn:ss
  {PORT}         the simulator's port; must be the port it printed
  {LOGFILE}      a device log path …/LogFiles/TaxFree/<Driver>_<LogId>_<yyyymmdd>.log
Everything else must match exactly. A `<LogFileName>` written as a literal path is compared by its
folder and name without the day, so the page may show a realistic path.

PRINT needs the shopper form under a display: tfhost runs under `xvfb-run -a`, the simulator's
page submits itself (`--autosubmit 0`), PDF vouchers are handed to `true` (QV_OPEN_COMMAND) so no
viewer opens, and TMPDIR and XDG_DATA_HOME are private to the run.

usage: check_examples.py TFHOST TFSIMULATOR LIBRARY DOCUMENT
"""
import datetime
import os
import re
import subprocess
import sys
import tempfile
import time

MARK = re.compile(r"^<!-- checked example: (\w+) -->\s*$")
LOG = re.compile(r"<LogFileName>[^<]*/LogFiles/TaxFree/([^<]*)_\d{8}\.log</LogFileName>")
PLACEHOLDER = re.compile(r"\{(VOUCHER|TRANSACTION|DATETIME|PORT|LOGFILE)\}")
PATTERNS = {
    "VOUCHER": r"[A-Za-z0-9-]+",
    "TRANSACTION": r"[A-Za-z0-9-]+",
    "DATETIME": r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d",
    "PORT": r"\d+",
    "LOGFILE": r"(?:…|/[^<\n]*)/LogFiles/TaxFree/[^/<\n]+_(?:DAY|\d{8})\.log",
}
# Placeholders that name one value for the whole page.
BOUND = ("VOUCHER", "PORT")


def examples(path):
    lines = open(path, encoding="utf-8").read().split("\n")
    found, i = [], 0
    while i < len(lines):
        m = MARK.match(lines[i])
        i += 1
        if not m:
            continue
        blocks = []
        while len(blocks) < 2 and i < len(lines):
            if lines[i].startswith("```"):
                j = i + 1
                while not lines[j].startswith("```"):
                    j += 1
                blocks.append("\n".join(lines[i + 1:j]))
                i = j
            i += 1
        if len(blocks) != 2:
            sys.exit(f"{path}: example {m.group(1)} lacks its request or answer block")
        found.append((m.group(1), blocks[0], blocks[1]))
    return found


def normalise(text):
    return LOG.sub(r"<LogFileName>…/LogFiles/TaxFree/\1_DAY.log</LogFileName>", text.strip())


def matches(documented, actual, bound):
    """Whether actual is documented with its placeholders filled in; binds page-wide values."""
    pattern, at, seen = [], 0, set()
    text = normalise(documented)
    for m in PLACEHOLDER.finditer(text):
        pattern.append(re.escape(text[at:m.start()]))
        name = m.group(1)
        if name in bound:
            pattern.append(re.escape(bound[name]))
        elif name in BOUND and name in seen:
            pattern.append(f"(?P={name})")
        elif name in BOUND:
            pattern.append(f"(?P<{name}>{PATTERNS[name]})")
            seen.add(name)
        else:
            pattern.append(f"(?:{PATTERNS[name]})")
        at = m.end()
    pattern.append(re.escape(text[at:]))
    found = re.fullmatch("".join(pattern), normalise(actual))
    if found is None:
        return False
    for name in seen:
        bound[name] = found.group(name)
    return True


def main():
    tfhost, simulator, library, document = sys.argv[1:5]
    cases = examples(document)
    if not cases:
        sys.exit(f"{document}: no checked examples")
    with tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, TMPDIR=os.path.join(work, "tmp"), XDG_DATA_HOME=os.path.join(work, "data"),
                   QV_OPEN_COMMAND="true", LC_ALL="C")
        os.makedirs(env["TMPDIR"])
        sim = subprocess.Popen([simulator, "--cert-dir", work, "--autosubmit", "0"], stdout=subprocess.PIPE,
                               text=True, env=env)
        try:
            url = cert = None
            deadline = time.monotonic() + 30
            while (url is None or cert is None) and time.monotonic() < deadline:
                line = sim.stdout.readline()
                if not line:
                    break
                if line.startswith("URL "):
                    url = line[4:].strip()
                elif line.startswith("CERT "):
                    cert = line[5:].strip()
            if url is None or cert is None:
                sys.exit("tfsimulator printed no address")
            port = re.search(r":(\d+)/", url)
            if port is None:
                sys.exit(f"tfsimulator printed an address without a port: {url}")
            env["SSL_CERT_FILE"] = cert
            now = datetime.datetime.now().strftime("%Y-%m-%dT%H:%M:%S")
            script = []
            for n, (export, request, _) in enumerate(cases):
                if export == "VERSION":
                    script.append(f"VERSION {request.strip()}")
                    continue
                name = f"request{n}.xml"
                request = re.sub(r"<URL>[^<]*</URL>", f"<URL>{url}</URL>", request).replace("{NOW}", now)
                with open(os.path.join(work, name), "w", encoding="utf-8") as f:
                    f.write(request)
                script.append(f"{export} {name}")
            with open(os.path.join(work, "session.tfs"), "w") as f:
                f.write("\n".join(script) + "\n")
            run = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24 -noreset", tfhost, "--lib", library, "--script",
                                  os.path.join(work, "session.tfs")],
                                 capture_output=True, text=True, env=env, timeout=120)
        finally:
            sim.terminate()
            sim.wait(timeout=10)
    if run.returncode != 0:
        sys.exit(f"tfhost failed ({run.returncode}):\n{run.stdout}{run.stderr}")
    answers = re.split(r"^== .*\n", run.stdout, flags=re.M)[1:]
    if len(answers) != len(cases):
        sys.exit(f"{len(cases)} examples but {len(answers)} answers:\n{run.stdout}")
    failed = 0
    bound = {"PORT": port.group(1)}
    for (export, _, documented), actual in zip(cases, answers):
        if not matches(documented, actual, bound):
            failed += 1
            print(f"--- {export}: the reference shows\n{documented}\n--- the library answers\n{actual}")
    print(f"{len(cases) - failed} of {len(cases)} examples match")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
