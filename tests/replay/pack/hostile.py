#!/usr/bin/env python3
"""Set-ups that try to reach out of the conformance pack's folder and drives.

    hostile.py PACK_SCENARIOS OUT_DIR CANARY

Takes the pack's first scenario and writes OUT_DIR/index, NNNN.setup and
NNNN.sim in the pack's form, each set-up with one path that leads to the
folder CANARY (a Unix path) by another way than a drive letter: the NT and
device forms, a network name, a single leading slash (a Unix path under
wine), a device name. The pack's driver must refuse every one before it
builds anything ("skip leaves-its-drives"). Written to OUT_DIR/expect as
"NNNN reason". A drive letter needs no refusal: the pack moves every letter
a scenario names to a letter of its own; the last case names the canary
by Z: and checks that it reaches nothing.
"""
import sys
from pathlib import Path


def hexed(text):
    return text.encode("latin-1").hex()


def main():
    source, out, canary = Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3]
    first = next(l.split()[0] for l in (source / "index").read_text().splitlines()
                 if l.split()[1:2] == ["replay"])
    setup = (source / (first + ".setup")).read_text(encoding="latin-1")
    sim = (source / (first + ".sim")).read_text(encoding="latin-1")
    windows = canary.replace("/", "\\")
    record = next(l for l in setup.splitlines() if l.startswith("record "))

    def with_flag(flag):
        kind, data = record.split(" ")[1], bytearray(bytes.fromhex(record.split(" ")[2]))
        field = flag.encode("latin-1")[:255]
        data[22:278] = field + bytes(256 - len(field))
        return setup.replace(record, "record %s %s" % (kind, data.hex()))

    cases = [
        ("dir, NT form", setup + "dir %s\n" % hexed("\\\\?\\unix" + windows + "\\made")),
        ("file, device form", setup + "file %s %s\n" % (hexed("\\\\.\\Z:" + windows + "\\x.txt"), hexed("x"))),
        ("program, object name", setup + "prog %s\n" % hexed("\\??\\unix" + windows + "\\p.exe")),
        ("hold, network name", setup + "hold 7 %s\n" % hexed("\\\\server\\share\\E3-target.txt")),
        ("act, Unix path", setup + "act rm %s\n" % hexed(canary + "/sub")),
        ("looked, device", setup + "looked %s\n" % hexed("CON")),
        ("flag, NT form", with_flag("\\\\?\\unix" + windows + "\\E4-target.txt")),
        ("start folder, Unix path", setup.replace(
            next(l for l in setup.splitlines() if l.startswith("startdir ")),
            "startdir " + hexed(canary))),
    ]
    out.mkdir(parents=True, exist_ok=True)
    index, expect = [], []
    for number, (name, text) in enumerate(cases):
        key = "%04d" % number
        (out / (key + ".setup")).write_text(text, encoding="latin-1")
        (out / (key + ".sim")).write_text(sim, encoding="latin-1")
        index.append("%s replay hostile-%s" % (key, name.replace(", ", "-").replace(" ", "-")))
        expect.append("%s leaves-its-drives" % key)
    # By drive letter: moved to a free letter that stays unmapped, so the
    # program's removal is refused as outside the scenario and nothing is made.
    key = "%04d" % len(cases)
    (out / (key + ".setup")).write_text(setup + "act rm %s\n" % hexed("Z:" + windows + "\\sub"),
                                        encoding="latin-1")
    (out / (key + ".sim")).write_text(sim, encoding="latin-1")
    index.append("%s replay hostile-act-drive-z" % key)
    expect.append("%s act-outside-scenario" % key)
    (out / "index").write_text("\n".join(index) + "\n")
    (out / "expect").write_text("\n".join(expect) + "\n")


if __name__ == "__main__":
    main()
