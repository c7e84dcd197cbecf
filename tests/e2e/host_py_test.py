#!/usr/bin/env python3
"""The sample host, examples/host.py, run under wine against the built agent:
what it prints and the exit code it ends with, for a job that runs, a program
that is not found and records the agent rejects.

    host_py_test.py --host examples/host.py --agent ntagent.exe --probe probe.exe
"""
import argparse
import os
import subprocess
import sys
import tempfile
import unittest

OPTIONS = None


class SampleHostTest(unittest.TestCase):
    def run_host(self, host_args, env=None):
        result = subprocess.run(
            [sys.executable, OPTIONS.host, "--wine", "--agent", OPTIONS.agent] + host_args,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=dict(os.environ, **(env or {})), timeout=120, universal_newlines=True)
        lines = result.stdout.splitlines()
        return result.returncode, lines[-1] if lines else "", result.stderr

    def test_outcomes(self):
        cases = [
            # (what, host arguments, environment, last line, exit code)
            ("a program that runs and exits with 3",
             ["--", OPTIONS.probe], {"NTPROBE_EXIT": "3"}, "ran: exit code 3", 3),
            ("a program that is not found",
             ["--", "ntagent-no-such-program"], {},
             "launch failed: program not found (status 0x01010001)", 127),
            ("a record with another protocol version",
             ["--protocol-version", "1.1", "--", OPTIONS.probe], {},
             "agent failed: version mismatch or no record path (exit code 241, status 0x000000F1)",
             125),
            # 517 reaches Linux as 5 through wine; the host has to widen it.
            ("a record with a wrong signature",
             ["--signature", "!wdx", "--", OPTIONS.probe], {},
             "agent failed: incorrect signature (exit code 517, status 0x000000F2)", 125),
        ]
        with tempfile.TemporaryDirectory() as folder:
            report = os.path.join(folder, "probe.txt")
            for what, host_args, env, line, code in cases:
                with self.subTest(what):
                    env = dict(env, NTPROBE_OUT=report)
                    got_code, got_line, stderr = self.run_host(host_args, env)
                    self.assertEqual((got_line, got_code), (line, code), stderr)

    def test_arguments_reach_the_program_as_given(self):
        with tempfile.TemporaryDirectory() as folder:
            report = os.path.join(folder, "probe.txt")
            code, line, stderr = self.run_host(
                ["--", OPTIONS.probe, "plain", "with blank", 'quote"d', "trailing\\"],
                {"NTPROBE_OUT": report})
            self.assertEqual((line, code), ("ran: exit code 0", 0), stderr)
            with open(report, newline="") as f:
                lines = f.read().split("\r\n")
            self.assertEqual(
                [l for l in lines if l.startswith("argv") and not l.startswith("argv0")],
                ["argv1=plain", "argv2=with blank", 'argv3=quote"d', "argv4=trailing\\"])


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    for name in ("--host", "--agent", "--probe"):
        parser.add_argument(name, required=True)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
