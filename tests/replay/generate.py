#!/usr/bin/env python3
"""Writes scenarios the real platform can set up, for the differential replay.

    generate.py COUNT SEED OUT_DIR

Each is a scenario file (the line format of tests/scenario/scenario.h) put
together from pieces that stress what the simulated NT must get right: where
the program lies and how it is named (trailing dots and blanks, case, drive
letters, per-drive variables), PATH and COMSPEC, working and start
directories, parent handle blocks, read-only files, files another process holds, what the program
does. The same COUNT and SEED give the same files.
"""
import random
import sys
from pathlib import Path

BASE = [
    "fp C:\\AGENT\\prog.exe",
    "fp C:\\BIN\\tool.exe",
    "fp C:\\WINDOWS\\cmd.exe",
    "eCOMSPEC=C:\\WINDOWS\\cmd.exe",
]

PROGRAMS = [
    "prog", "prog.exe", "PROG", "Prog.Exe", "prog.", "prog.exe.", "prog.exe ", "prog .",
    "tool", "TOOL.EXE", "C:\\AGENT\\prog", "c:\\agent\\PROG.EXE", "C:/AGENT/prog",
    "C:prog", "..\\AGENT\\prog", ".\\prog", "\\AGENT\\prog", "D:prog", "D:\\BIN\\tool",
    "C:\\WORK\\prog", "WORK\\prog", "missing", "prog.com", "prog.bat.exe", "x>", "pro<",
    "C:\\AGENT \\prog", "sub.\\prog", "prog:s", "C:\\Program Files\\app\\prog",
]

PATHS = [
    "ePATH=C:\\BIN;C:\\WINDOWS", "ePATH=C:\\BIN\\;C:\\NONE", "ePath=c:\\bin",
    "ePATH=;;C:\\BIN;;", "ePATH=C:\\BIN.;C:\\WINDOWS", "ePATH=C:\\BIN ;C:\\WINDOWS",
    "ePATH=\"C:\\BIN\"", "ePATH=D:\\BIN", "ePATH=D:BIN", "ePATH=C:BIN", "ePATH=\\BIN",
    "ePATH=C:\\NONE;D:\\NONE", "",
]

EXTRA_FILES = [
    "fp C:\\AGENT\\prog.com", "fp C:\\WORK\\prog.exe", "fp D:\\BIN\\tool.exe",
    "fp D:\\prog.exe", "fp C:\\Program Files\\app\\prog.exe", "fd C:\\WORK",
    "fd D:\\WORK", "f C:\\AGENT\\prog.exe", "fp C:\\AGENT \\prog.exe",
    "fp6 C:\\AGENT\\prog.exe", "fp6 C:\\BIN\\tool.exe", "fr C:\\JOBS\\other.txt",
    "fp C:\\AGENT\\sub\\prog.exe", "fp C:\\BIN\\Tool.Exe",
]

WORKDIRS = [
    "", "WC:\\WORK", "Wc:\\work\\", "WC:\\WORK.", "WC:\\WORK ", "WD:\\WORK", "WD:",
    "WC:\\NOWHERE", "W..\\WORK", "WWORK", "WC:\\AGENT", "WC:\\JOBS\\job.rec",
]

START_DIRS = ["", "cC:\\AGENT", "cC:\\JOBS", "cC:\\", "cC:\\AGENT \\", "cC:\\Start.",
              "cC:\\a b\\c", "cD:\\"]

DRIVE_VARIABLES = ["", "e=D:=D:\\WORK", "e=D:=D:\\BIN", "e=D:=C:\\WORK", "e=C:=C:\\WORK",
                   "e=D:=D:\\NONE"]

FLAGS = ["", "", "", "FC:\\JOBS\\JOB.FLG", "Fc:/jobs/job.flg", "FC:\\JOBS\\job.flg.",
         "FC:\\JOBS\\job.flg ", "FC:\\JOBS\\*.flg", "FC:\\JOBS\\job.fl?", "FC:\\JOBS\\job.f<",
         "F..\\JOBS\\job.flg", "qm", "qr", "qd", "F\\JOBS\\job.rec"]

BLOCKS = ["", "", "", "k03000000c1c1c1030000000700000b000000",
          "k05000000c1c1c10101030000000700000b000000ffffffff11000000",
          "k03000000c1c1c1030000000000000007000000000000000b00000000000000",
          "k0000000000", "k02000000c1c103000000"]

ACTS = ["", "", "", "bf", "bR", "br", "ba", "bfa"]

HOLDS = ["", "", "", "Hrwd C:\\JOBS\\job.flg", "Hrw C:\\JOBS\\job.flg",
         "Hrwd C:\\JOBS\\job.rec", "Hr C:\\JOBS\\job.rec", "Hrw C:\\AGENT\\prog.exe"]

STREAMS = ["", "", "h111", "h222", "h212", "h131", "h414", "h121"]


def scenario(rng):
    lines = list(BASE)
    lines.append(rng.choice(PATHS))
    for _ in range(rng.randrange(3)):
        lines.append(rng.choice(EXTRA_FILES))
    if any(line.startswith(("fp D:", "fd D:", "fp6 D:")) for line in lines) or rng.random() < 0.2:
        lines.append("rD")
    lines.append("P" + rng.choice(PROGRAMS))
    if rng.random() < 0.5:
        lines.append("A" + rng.choice(["a b", "\"quoted arg\"", "x" * 40, "/c echo", ""]))
    if rng.random() < 0.2:
        lines.append("U1")
    for pool in (WORKDIRS, START_DIRS, DRIVE_VARIABLES, FLAGS, BLOCKS, ACTS, STREAMS, HOLDS):
        lines.append(rng.choice(pool))
    if rng.random() < 0.15:
        lines.append(rng.choice(["a11", "a12", "a20", "a30", "a40"]))
    lines.append("x%d" % rng.choice([0, 3, 255, -1, 259]))
    lines += ["iabc", "i"]
    return "\n".join(line for line in lines if line) + "\n"


def main():
    count, seed, out = int(sys.argv[1]), int(sys.argv[2]), Path(sys.argv[3])
    out.mkdir(parents=True, exist_ok=True)
    rng = random.Random(seed)
    for i in range(count):
        (out / ("gen-%04d" % i)).write_text(scenario(rng), encoding="latin-1")


if __name__ == "__main__":
    main()
