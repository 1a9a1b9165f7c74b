#!/usr/bin/env python3
"""Runs the examples of the request and answer reference against the simulator and compares.

An example is a line `<!-- checked example: EXPORT -->` followed by two fenced blocks: the request
(for VERSION: the driver key) and the answer exactly as tfhost prints it (the fragment, then the
`-- error:` and `-- result:` lines). The examples run in document order as one tfhost script, so
handles carry over as they do in a host. The service address in `<URL>` is replaced by the
simulator's, and a log file name is compared by its folder and name without the day.

usage: check_examples.py TFHOST TFSIMULATOR LIBRARY DOCUMENT
"""
import os
import re
import subprocess
import sys
import tempfile
import time

MARK = re.compile(r"^<!-- checked example: (\w+) -->\s*$")
LOG = re.compile(r"<LogFileName>[^<]*/LogFiles/TaxFree/([^<]*)_\d{8}\.log</LogFileName>")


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


def main():
    tfhost, simulator, library, document = sys.argv[1:5]
    cases = examples(document)
    if not cases:
        sys.exit(f"{document}: no checked examples")
    with tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, TMPDIR=os.path.join(work, "tmp"), LC_ALL="C")
        os.makedirs(env["TMPDIR"])
        sim = subprocess.Popen([simulator, "--cert-dir", work], stdout=subprocess.PIPE, text=True, env=env)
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
            env["SSL_CERT_FILE"] = cert
            script = []
            for n, (export, request, _) in enumerate(cases):
                if export == "VERSION":
                    script.append(f"VERSION {request.strip()}")
                    continue
                name = f"request{n}.xml"
                with open(os.path.join(work, name), "w", encoding="utf-8") as f:
                    f.write(re.sub(r"<URL>[^<]*</URL>", f"<URL>{url}</URL>", request))
                script.append(f"{export} {name}")
            with open(os.path.join(work, "session.tfs"), "w") as f:
                f.write("\n".join(script) + "\n")
            run = subprocess.run([tfhost, "--lib", library, "--script", os.path.join(work, "session.tfs")],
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
    for (export, _, documented), actual in zip(cases, answers):
        if normalise(documented) != normalise(actual):
            failed += 1
            print(f"--- {export}: the reference shows\n{documented}\n--- the library answers\n{actual}")
    print(f"{len(cases) - failed} of {len(cases)} examples match")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
