#!/usr/bin/env python3
"""Checks .github/workflows/windows.yml, which has never run here: it is
valid YAML, says it is untried, builds the pack the way this repository
does, and runs the pack's conformance.cmd and keeps its report.

    workflow_check.py WORKFLOW PACK_ZIP

PACK_ZIP is a pack the build made; its name must match what the workflow
uploads and unpacks.
"""
import fnmatch
import os
import sys

import yaml


def steps(job):
    return job.get("steps", [])


def runs(job):
    return "\n".join(step.get("run", "") for step in steps(job))


def uploads(job):
    return [step["with"]["path"] for step in steps(job)
            if step.get("uses", "").startswith("actions/upload-artifact") and "with" in step]


def main():
    workflow, pack_zip = sys.argv[1], sys.argv[2]
    text = open(workflow, encoding="utf-8").read()
    document = yaml.safe_load(text)
    problems = []
    if not text.startswith("# UNTRIED"):
        problems.append("it does not begin by saying it is untried")
    jobs = document.get("jobs", {})
    pack, windows = jobs.get("pack", {}), jobs.get("windows", {})
    if "cmake --preset release" not in runs(pack) or "--target package" not in runs(pack):
        problems.append("the pack job does not build the release preset's package")
    zip_name = os.path.basename(pack_zip)
    if not any(fnmatch.fnmatch("build/release/package/" + zip_name, path) for path in uploads(pack)):
        problems.append("the pack job uploads no build/release/package/%s" % zip_name)
    if "conformance.cmd" not in runs(windows):
        problems.append("the windows job does not run conformance.cmd")
    if not any(path.endswith("/conformance-report.txt") for path in uploads(windows)):
        problems.append("the windows job keeps no conformance-report.txt")
    if windows.get("needs") != "pack":
        problems.append("the windows job does not wait for the pack")
    for problem in problems:
        print("%s: %s" % (workflow, problem))
    if not problems:
        print("%s: valid YAML, untried, builds and runs %s" % (workflow, zip_name))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
