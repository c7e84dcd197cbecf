#!/usr/bin/env python3
"""Checks a conformance pack's run against scripts/replay.sh's, scenario by scenario.

    crosscheck.py PACK_INDEX REPORT REPLAY_INDEX REPLAY_VERDICTS LABEL

PACK_INDEX and REPORT are the pack's scenarios/index and the
conformance-report.txt of its run; REPLAY_INDEX and REPLAY_VERDICTS are
scripts/replay.sh's runs/index and verdictsNN (replay_compare --verdicts) of
the same prefix. Scenarios are matched by name. For every scenario both ran,
the pack's outcome must be the replay's: the same agreement, the same
explanation, not settable in both. The one outcome allowed to differ is what
the pack expects of Windows and the replay of wine: a held file deleted with
legacy semantics, which the pack must then explain as such; or, where the
replay explains wine opening a file whose deletion is pending, the pack
agreeing, as Windows 10 leaves no such file (only for a scenario whose
observation legacy semantics change: the pack holds NNNN.legacy for it).
Prints both sides' counts over those scenarios; exit status 1 on any other
mismatch.
"""
import os
import re
import sys

LEGACY = "a held file deleted with legacy semantics"
PENDING = "opening a file whose deletion is pending"


def replayed(index):
    """Name -> number of the scenarios an index lists as replayed."""
    names = {}
    for line in open(index, encoding="latin-1"):
        fields = line.split()
        if len(fields) >= 3 and fields[1] == "replay":
            names[fields[2]] = fields[0]
    return names


def pack_outcomes(index, report):
    """Name -> (outcome, reason) from the pack's report: the scenarios it
    lists as differing or not settable, every other one agreeing."""
    names = replayed(index)
    outcome = {name: ("agree", "") for name in names}
    section = None
    for line in open(report, encoding="latin-1"):
        line = line.rstrip("\r\n")
        if line.startswith("Not settable here"):
            section = "not-settable"
            continue
        if line.startswith("Differences, in full:"):
            section = "differ"
            continue
        if section == "not-settable":
            match = re.match(r"  (\d+) (\S+): (.*)$", line)
            if match:
                outcome[match.group(2)] = ("not-settable", match.group(3))
        elif section == "differ":
            match = re.match(r"(\d+) (\S+):(?: \(explained: (.*)\))?(?: not run on the platform)?$", line)
            if match:
                reason = match.group(3) or ""
                outcome[match.group(2)] = ("explained" if reason else "differ", reason)
    return outcome


def replay_outcomes(verdicts):
    outcome = {}
    for line in open(verdicts, encoding="latin-1"):
        fields = line.rstrip("\n").split(" ", 3)
        if len(fields) >= 3:
            outcome[fields[1]] = (fields[2], fields[3] if len(fields) > 3 else "")
    return outcome


def counts(outcomes):
    ran = [o for o in outcomes if o[0] != "not-settable"]
    return "%d scenarios, %d agree, %d differ (%d of them explained); %d not settable" % (
        len(ran), sum(o[0] == "agree" for o in ran), sum(o[0] != "agree" for o in ran),
        sum(o[0] == "explained" for o in ran), len(outcomes) - len(ran))


def main():
    pack_index, report, replay_index, replay_verdicts, label = sys.argv[1:6]
    pack = pack_outcomes(pack_index, report)
    replay = replay_outcomes(replay_verdicts)
    both = sorted(set(pack) & set(replay) & set(replayed(replay_index)))
    numbers = replayed(pack_index)
    scenarios = os.path.dirname(pack_index)
    mismatches = []
    legacy = 0
    for name in both:
        (p, why), (r, rwhy) = pack[name], replay[name]
        if (p, why) == (r, rwhy) or (p == r == "not-settable"):
            continue
        if p == "explained" and why == LEGACY and r == "agree":
            legacy += 1
            continue
        if p == "explained" and r == "explained" and why == LEGACY + ", and " + rwhy:
            continue
        if (p == "agree" and r == "explained" and rwhy == PENDING and
                os.path.exists(os.path.join(scenarios, numbers[name] + ".legacy"))):
            legacy += 1
            continue
        mismatches.append("  %s: the pack %s%s, scripts/replay.sh %s%s" % (
            name, p, " (%s)" % why if why else "", r, " (%s)" % rwhy if rwhy else ""))
    print("%s, the %d scenarios both hold:" % (label, len(both)))
    print("  the pack:          " + counts([pack[n] for n in both]))
    print("  scripts/replay.sh: " + counts([replay[n] for n in both]))
    print("  the same outcome for each but %d where wine deletes a held file the legacy way "
          "(the pack expects Windows 10's way)" % legacy)
    if mismatches:
        print("%d scenarios with another outcome:" % len(mismatches))
        print("\n".join(mismatches))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
