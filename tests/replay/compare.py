#!/usr/bin/env python3
"""Compares the simulated and the real runs of the differential replay.

    compare.py WORK_DIR LABEL

WORK_DIR holds replay_sim's index, NNNN.sim and the driver's NNNN.real. Prints
every difference, one block per scenario, and closes with
"LABEL: N scenarios, N agree, N differ". Exit status 1 when any differ.
"""
import sys
from pathlib import Path

# Values written as hex (observe.h); shown decoded.
HEX_KEYS = {"module", "cmdline", "cwd", "envchange", "stdout", "stderr", "setupfail"}


def read(path):
    items = {}
    for line in path.read_text(encoding="latin-1").splitlines():
        if not line:
            continue
        key, _, value = line.partition(" ")
        items.setdefault(key, []).append(value)
    return items


def show(key, value):
    if key in HEX_KEYS:
        text = bytes.fromhex(value).decode("latin-1")
        return repr(text if len(text) <= 200 else text[:200] + "...")
    if key == "path":
        path, _, state = value.partition(" ")
        return repr(bytes.fromhex(path).decode("latin-1")) + " " + state
    if key == "record" and len(value) > 64:
        return "%d bytes" % (len(value) // 2)
    return value


def record_difference(sim, real):
    """The record's differing byte ranges, for a record both sides have."""
    a, b = bytes.fromhex(sim), bytes.fromhex(real)
    spans = []
    i = 0
    while i < max(len(a), len(b)):
        if i < len(a) and i < len(b) and a[i] == b[i]:
            i += 1
            continue
        start = i
        while i < max(len(a), len(b)) and not (i < len(a) and i < len(b) and a[i] == b[i]):
            i += 1
        spans.append("%d-%d sim %s real %s" % (start, i - 1, a[start:i][:16].hex(), b[start:i][:16].hex()))
    return "; ".join(spans[:4]) + ("" if len(a) == len(b) else " (sim %d bytes, real %d)" % (len(a), len(b)))


def differences(sim, real):
    found = []
    for key in sorted(set(sim) | set(real)):
        a, b = sim.get(key, []), real.get(key, [])
        if a == b:
            continue
        # The image path's case is the platform's to choose (wine gives the
        # stored case of each folder, the drive letter as typed); no program
        # or host reads it from the agent.
        if key == "module" and [bytes.fromhex(v).lower() for v in a] == [
                bytes.fromhex(v).lower() for v in b]:
            continue
        if key == "record" and len(a) == 1 and len(b) == 1 and a[0] not in ("none", "dir") and b[0] not in ("none", "dir"):
            found.append("  record: " + record_difference(a[0], b[0]))
            continue
        if key in ("envchange", "path"):
            only_sim = [v for v in a if v not in b]
            only_real = [v for v in b if v not in a]
            for v in only_sim:
                found.append("  %s only simulated: %s" % (key, show(key, v)))
            for v in only_real:
                found.append("  %s only real: %s" % (key, show(key, v)))
            continue
        found.append("  %s: sim %s, real %s" % (
            key, ", ".join(show(key, v) for v in a) or "-", ", ".join(show(key, v) for v in b) or "-"))
    return found


# Differences docs/wine-vs-windows.md explains: the platform under test is
# not Windows there, and the simulated NT keeps Windows' behaviour. Each rule
# names its section, and holds only when the scenario has the feature AND the
# difference is the one that feature makes; any other difference in such a
# scenario stays unexplained. (The real half runs as an unprivileged user in
# the sandbox, so read-only files behave as on Windows and need no rule.)
def setup_lines(work, number):
    return (work / (number + ".setup")).read_text(encoding="latin-1").splitlines()


def first(items, key):
    return items.get(key, [""])[0]


def differing_keys(sim, real):
    return {key for key in set(sim) | set(real) if sim.get(key, []) != real.get(key, [])} - {"module"}


def record_bytes_differing(sim, real):
    """The offsets where both records' bytes differ, or None when either is no file."""
    a, b = first(sim, "record"), first(real, "record")
    if a in ("", "none", "dir") or b in ("", "none", "dir"):
        return None
    a, b = bytes.fromhex(a), bytes.fromhex(b)
    if len(a) != len(b):
        return None
    return {i for i in range(len(a)) if a[i] != b[i]}, a, b


def known_difference(setup, sim, real):
    keys = differing_keys(sim, real)
    sim_exit, real_exit = first(sim, "exit"), first(real, "exit")
    # Wine opens a file whose deletion is pending (another process holds it);
    # Windows refuses: the record the program removed is stored again there.
    if (any(l.startswith("hold ") for l in setup) and any(l.startswith("act rm ") for l in setup)
            and keys <= {"exit", "record", "flag", "flagafter", "path"}
            and sim_exit == "513" and real_exit != "513"):
        return "opening a file whose deletion is pending"
    # A per-drive variable that is no path: Windows' search reports "not
    # found" (launch detail 0x0101), wine's another failure (0x010F).
    for line in setup:
        if line.startswith("env "):
            entry = bytes.fromhex(line[4:])
            value = entry[4:]
            if (entry[:1] == b"=" and entry[2:4] == b":=" and
                    not (len(value) >= 3 and value[1:3] == b":\\") and not value.startswith(b"\\\\")):
                spans = record_bytes_differing(sim, real)
                if (keys == {"record"} and spans is not None and spans[0] == {1052}
                        and spans[1][1052] == 0x01 and spans[2][1052] == 0x0F):
                    return "a per-drive variable that is no path"
    # DOS wildcards (< > ") in the flag file's name: Windows' lookup finds no
    # file (515), wine's matches them as wildcards and finds it.
    flag = next((bytes.fromhex(l.split(" ", 2)[2]) for l in setup if l.startswith("record ")), b"")
    if (len(flag) >= 278 and any(c in flag[22:278].split(b"\0")[0] for c in b"<>\"")
            and sim_exit == "515" and real_exit != "515"):
        return "DOS wildcards in a search"
    return None


def main():
    work, label = Path(sys.argv[1]), sys.argv[2]
    total = agree = differ = skipped = known = 0
    for line in (work / "index").read_text(encoding="latin-1").splitlines():
        number, status, name = (line.split(" ", 3) + [""] * 3)[:3]
        if status != "replay":
            continue
        real_path = work / (number + ".real")
        if not real_path.exists():
            print("%s %s: not run on the platform" % (number, name))
            total += 1
            differ += 1
            continue
        real = read(real_path)
        failure = bytes.fromhex(real.get("setupfail", [""])[0]).decode("latin-1")
        if "skip" in real or failure.startswith("exists:"):
            skipped += 1
            continue
        total += 1
        sim = read(work / (number + ".sim"))
        found = differences(sim, real)
        if found:
            differ += 1
            reason = known_difference(setup_lines(work, number), sim, real)
            if reason:
                known += 1
            print("%s %s:%s" % (number, name, " (known: %s)" % reason if reason else ""))
            print("\n".join(found))
        else:
            agree += 1
    print("%s: %d scenarios, %d agree, %d differ (%d of them known, see docs/wine-vs-windows.md;"
          " %d not settable in this prefix)" % (label, total, agree, differ, known, skipped))
    return 1 if differ > known else 0


if __name__ == "__main__":
    sys.exit(main())
