#!/usr/bin/env python3
"""Many jobs at once through examples/host.py's run(), from several threads,
each with PIPE on both output streams and its own input: chatter.exe writes
a marker of the job's own to both, more than a pipe holds for most jobs, and
echoes its input. Every job's bytes must be exactly its own, and none may
stall on a full pipe.

    host_py_concurrency.py --host HOST_PY --agent AGENT --chatter CHATTER
                           [--threads 8] [--jobs 6]

Runs under wine (run(wine=True)); prints one line with the counts and exits
1 when a job was wrong or did not finish within its time.
"""

import argparse
import importlib.util
import os
import shutil
import sys
import tempfile
import threading
import time

OUTPUT_SIZES = (0, 70000, 150000, 300000)
INPUT_SIZES = (0, 100, 90000)
# A job that takes this long stalled: chatter takes well under a second.
JOB_LIMIT_SECONDS = 120
BANNER_HEAD = b"Korvane NT Agent\r\nVersion 1.0\r\n"


def pattern(marker, stream, size):
    unit = ("%s.%s " % (marker, stream)).encode("ascii")
    return (unit * (size // len(unit) + 1))[:size]


def strip_banner(error):
    if not error.startswith(BANNER_HEAD):
        return None
    credits_end = error.find(b"\r\n", len(BANNER_HEAD))
    if credits_end < 0 or error[credits_end + 2:credits_end + 4] != b"\r\n":
        return None
    return error[credits_end + 4:]


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--agent", required=True)
    parser.add_argument("--chatter", required=True)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--jobs", type=int, default=6, help="jobs per thread")
    options = parser.parse_args(argv)

    spec = importlib.util.spec_from_file_location("ntagent_host", options.host)
    host = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(host)

    problems, lock, counts = [], threading.Lock(), {"jobs": 0, "wrong": 0, "slow": 0}
    scratch = tempfile.mkdtemp(prefix="hostpy-cc-")

    def note(what):
        with lock:
            counts["wrong"] += 1
            if len(problems) < 10:
                problems.append(what)

    def one(thread, n):
        marker = "p%dj%d" % (thread, n)
        size = OUTPUT_SIZES[(thread + n) % len(OUTPUT_SIZES)]
        given = pattern(marker, "in", INPUT_SIZES[(thread + n // 2) % len(INPUT_SIZES)])
        # Most jobs take both streams through PIPE; every fourth sends
        # standard output to a file and standard error nowhere.
        to_file = n % 4 == 3
        if to_file:
            path = os.path.join(scratch, marker + ".out")
            with open(path, "wb") as out:
                result = host.run(options.chatter, [marker, str(size)], stdout=out,
                                  stderr=host.DEVNULL, input=given, wine=True,
                                  agent=options.agent, timeout=JOB_LIMIT_SECONDS)
            with open(path, "rb") as out:
                output, error = out.read(), None
        else:
            result = host.run(options.chatter, [marker, str(size)], stdout=host.PIPE,
                              stderr=host.PIPE, input=given, wine=True, agent=options.agent,
                              timeout=JOB_LIMIT_SECONDS)
            output, error = result.stdout, result.stderr
        with lock:
            counts["jobs"] += 1
        if result.outcome != "ran" or result.program_exit_code != 0:
            note("%s: %s" % (marker, result.line))
            if result.outcome == "timed out":
                with lock:
                    counts["slow"] += 1
            return
        if output != pattern(marker, "out", size) + given:
            note("%s: standard output is not its own (%d bytes, begins %r)"
                 % (marker, len(output or b""), (output or b"")[:40]))
        elif error is not None and strip_banner(error) != pattern(marker, "err", size):
            note("%s: standard error is not the banner and its own (%d bytes)"
                 % (marker, len(error)))

    def worker(thread):
        for n in range(options.jobs):
            try:
                one(thread, n)
            except Exception as error:  # a job that raised is a wrong one
                note("p%dj%d: %r" % (thread, n, error))

    start = time.monotonic()
    threads = [threading.Thread(target=worker, args=(t,)) for t in range(options.threads)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print("host.py run(): %d threads, %d jobs, %d wrong, %d stalled past %d s, %.0f s"
          % (options.threads, counts["jobs"], counts["wrong"], counts["slow"],
             JOB_LIMIT_SECONDS, time.monotonic() - start))
    for problem in problems:
        print("  " + problem)
    shutil.rmtree(scratch, ignore_errors=True)
    expected = options.threads * options.jobs
    return 0 if counts["wrong"] == 0 and counts["jobs"] == expected else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
