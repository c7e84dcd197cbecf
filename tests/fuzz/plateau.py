#!/usr/bin/env python3
"""The fuzzer's coverage over time: reads libFuzzer's output on standard
input, passes it through unchanged, and writes one line per coverage report
to TSV: seconds since the start, executions, edges, features.

    agent_fuzz ... 2>&1 | plateau.py TSV
    plateau.py --report TSV CORPUS_DIR START_EPOCH PNG

--report prints the edges at the half and at the end, the edges found in the
second half and the corpus inputs added then (by their time), and draws the
curve into PNG with gnuplot when it is installed.
"""
import os
import re
import shutil
import subprocess
import sys
import time

LINE = re.compile(r"^#(\d+)\s+\w+\s+cov: (\d+) ft: (\d+)")


def record(tsv):
    start = time.monotonic()
    with open(tsv, "w") as out:
        for line in sys.stdin:
            sys.stdout.write(line)
            match = LINE.match(line)
            if match:
                out.write("%.1f\t%s\t%s\t%s\n" % ((time.monotonic() - start,) + match.groups()))
                out.flush()


def report(tsv, corpus, start_epoch, png):
    rows = [tuple(float(v) for v in line.split("\t")) for line in open(tsv) if line.strip()]
    if not rows:
        print("plateau: no coverage lines")
        return 1
    end = rows[-1][0]
    half = end / 2
    at_half = max((r for r in rows if r[0] <= half), key=lambda r: r[0], default=rows[0])
    last = rows[-1]
    print("plateau: %d s, %d executions; edges %d at %d s (the half), %d at the end: "
          "%d new edges and %d new features in the second half"
          % (end, last[1], at_half[2], half, last[2], last[2] - at_half[2], last[3] - at_half[3]))
    for r in rows:
        if r[0] > half and r[2] > at_half[2]:
            print("plateau: edge count %d first at %d s" % (r[2], r[0]))
            at_half = r
    late = []
    for name in os.listdir(corpus):
        added = os.path.getmtime(os.path.join(corpus, name)) - start_epoch
        if added > half:
            late.append((added, name))
    late.sort()
    print("plateau: %d corpus inputs added in the second half (new features, not always new edges)"
          % len(late))
    for added, name in late[-20:]:
        print("plateau:   %5d s  %s" % (added, name))
    if shutil.which("gnuplot"):
        script = ("set terminal png size 900,500 noenhanced; set output '%s'; set xlabel 'seconds';"
                  "set ylabel 'edges'; set y2label 'features'; set ytics nomirror; set y2tics;"
                  "set key bottom right; set title 'agent_fuzz coverage over time';"
                  "plot '%s' using 1:3 with lines title 'edges' axes x1y1,"
                  " '' using 1:4 with lines title 'features' axes x1y2" % (png, tsv))
        subprocess.run(["gnuplot", "-e", script], check=True)
        print("plateau: picture in %s" % png)
    else:
        print("plateau: gnuplot is not installed (apt-get install gnuplot-nox); no picture")
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 6 and sys.argv[1] == "--report":
        sys.exit(report(sys.argv[2], sys.argv[3], float(sys.argv[4]), sys.argv[5]))
    if len(sys.argv) == 2:
        record(sys.argv[1])
        sys.exit(0)
    print(__doc__, file=sys.stderr)
    sys.exit(2)
