#!/usr/bin/env python3
"""The sample host, examples/host.py, run under wine against the built agent:
what it prints and the exit code it ends with, for a job that runs, a program
that is not found and records the agent rejects; every row of the shared
argument table (tests/args/arg_cases.jsonl) through it to a program and to a
batch file; Ctrl-C and a missing agent. With --utf8-agent and --wide-probe,
also host.py --utf8: names and arguments in any language through the UTF-8
agent to a program that reads the wide API.

    host_py_test.py --host examples/host.py --agent ntagent.exe --probe probe.exe \\
        --sleeper sleeper.exe [--utf8-agent ntagent-utf8.exe --wide-probe wide_probe.exe]
        [--report FILE] [unittest options]

--report writes the table's outcome, with what each batch file received, as
Markdown.
"""
import argparse
import importlib.util
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

OPTIONS = None
CASES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "args", "arg_cases.jsonl")

# Writes each argument it receives as "[%1] ["%~1"]": %1 as cmd handed it
# over, %~1 without its quotes, which must be the argument as given.
ARGS_BATCH = (b"@echo off\r\n:next\r\nif [%1]==[] goto :eof\r\n"
              b"echo [%1] [\"%~1\"]\r\nshift\r\ngoto next\r\n")
# What an argument that got out of its quotes would leave behind.
INJECTED = ("INJECTED", "pwn.txt", "file.txt")


def load_cases():
    rows = []
    with open(CASES, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                rows.append(json.loads(line))
    return rows


def run_host(host_args, env=None, folder=None):
    result = subprocess.run(
        [sys.executable, OPTIONS.host, "--wine", "--agent", OPTIONS.agent] + host_args,
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        env=dict(os.environ, **(env or {})), cwd=folder, timeout=120)
    # Programs under wine write the ANSI code page; host.py's messages are
    # its own, in UTF-8.
    return (result.returncode, result.stdout.decode("cp1252", "replace"),
            result.stderr.decode("utf-8", "replace"))


def read_text(path):
    try:
        with open(path, encoding="ascii") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def out_lines(out):
    # Not splitlines(): it would also split at characters an argument may hold.
    return [line[:-1] if line.endswith("\r") else line for line in out.split("\n")][:-1]


def probe_argv(report_path):
    """argv1.. of each probe report in the file, one list per run."""
    runs = []
    with open(report_path, "rb") as f:
        text = f.read().decode("cp1252")
    for line in text.split("\r\n"):
        if line == "--- probe":
            runs.append([])
        elif line.startswith("argv") and not line.startswith("argv0="):
            runs[-1].append(line.split("=", 1)[1])
    return runs


def packs(rows, room=230):
    """The rows in runs that fit one record's argument text: each argument is
    quoted on its own, so a run of several rows' arguments tests each row as
    alone, and the table takes a few dozen agent starts instead of hundreds.
    The room is a bound on the quoted text, under the field's 255 bytes."""
    run, used = [], 0
    for row in rows:
        size = sum(2 * len(a.encode("cp1252")) + 3 for a in row["args"])
        if run and used + size > room:
            yield run
            run, used = [], 0
        run.append(row)
        used += size
    if run:
        yield run


class SampleHostTest(unittest.TestCase):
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
            # The record's preset status word is no outcome: a program that is
            # not the agent and ends with 0 is not a job that ran.
            ("an agent path that names another program",
             ["--agent", OPTIONS.sleeper, "--", OPTIONS.probe], {},
             "agent failed: unexpected exit code (exit code 0, status 0x000000F2); "
             "flag file left in place", 125),
        ]
        with tempfile.TemporaryDirectory() as folder:
            report = os.path.join(folder, "probe.txt")
            for what, host_args, env, line, code in cases:
                with self.subTest(what):
                    env = dict(env, NTPROBE_OUT=report)
                    got_code, out, err = run_host(host_args, env)
                    lines = out.splitlines()
                    self.assertEqual((lines[-1] if lines else "", got_code), (line, code), err)

    def test_refusals_name_the_cause_and_start_nothing(self):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "args.bat"), "wb") as f:
                f.write(ARGS_BATCH)
            cases = [
                # (what, host arguments, agent, stderr holds)
                ("no agent where --agent says", ["--", "args.bat"],
                 os.path.join(folder, "ntagent.exe"), "no agent at " + folder),
                ("a percent for a batch file", ["--", "args.bat", "ok", "100%"], OPTIONS.agent,
                 'argument 2, "100%", holds a %'),
                ("a line break for a batch file", ["--", "args.bat", "a\necho INJECTED"],
                 OPTIONS.agent, 'argument 1, "a\\x0Aecho INJECTED", holds a line break'),
                ("a batch file's name with cmd syntax", ["--", "a&b.bat"], OPTIONS.agent,
                 "holds '&', which cmd would act on"),
                ("a character outside the code page", ["--", OPTIONS.probe, "\u0416"],
                 OPTIONS.agent, "argument 1, \"\u0416\", holds '\u0416', which the ANSI code page"),
                ("... and what takes it", ["--", OPTIONS.probe, "\u0416"], OPTIONS.agent,
                 "--utf8 passes it on, through the UTF-8 agent"),
                ("an argument text over 255 bytes", ["--", OPTIONS.probe, "x" * 256],
                 OPTIONS.agent, "the argument text is 256 bytes"),
            ]
            for what, host_args, agent, message in cases:
                with self.subTest(what):
                    result = subprocess.run(
                        [sys.executable, OPTIONS.host, "--wine", "--agent", agent] + host_args,
                        stdin=subprocess.DEVNULL, capture_output=True, cwd=folder, timeout=60)
                    err = result.stderr.decode("utf-8", "replace")
                    self.assertEqual(result.returncode, 125, err)
                    self.assertEqual(result.stdout, b"")
                    self.assertIn(message, err)
                    self.assertNotIn("Traceback", err)
                    self.assertEqual(sorted(os.listdir(folder)), ["args.bat"])

    def test_a_batch_file_found_on_path_gets_the_batch_rule(self):
        # The name has no extension and the file lies in a PATH directory:
        # only the agent's own search order tells the host it is a batch file.
        with tempfile.TemporaryDirectory() as folder:
            tools = os.path.join(folder, "tools")
            os.mkdir(tools)
            with open(os.path.join(tools, "Args.CMD"), "wb") as f:
                f.write(ARGS_BATCH)
            hostile = "x&echo INJECTED>pwn.txt"
            code, out, err = run_host(["--", "args", hostile],
                                      {"WINEPATH": "Z:" + tools.replace("/", "\\")}, folder)
            self.assertEqual((code, out.splitlines()),
                             (0, ['["%s"] ["%s"]' % (hostile, hostile), "ran: exit code 0"]), err)
            self.assertEqual(sorted(os.listdir(folder)), ["tools"])

    def test_shell_text_is_passed_as_written(self):
        with tempfile.TemporaryDirectory() as folder:
            report = os.path.join(folder, "probe.txt")
            code, out, err = run_host(["--shell", "--", OPTIONS.probe, "two words", '"kept together"'],
                                      {"NTPROBE_OUT": report})
            self.assertEqual((code, out.splitlines()[-1]), (0, "ran: exit code 0"), err)
            self.assertEqual(probe_argv(report), [["two", "words", "kept together"]])

    def test_ctrl_c_and_termination_end_the_job(self):
        # The sleeper starts a copy of itself that it does not wait for:
        # both must be gone, and the job's folder with them.
        for signum, code in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            with self.subTest(signal.Signals(signum).name), \
                    tempfile.TemporaryDirectory() as folder:
                pids = os.path.join(folder, "pids.txt")
                temp = os.path.join(folder, "temp")
                os.mkdir(temp)
                host = subprocess.Popen(
                    [sys.executable, OPTIONS.host, "--wine", "--agent", OPTIONS.agent, "--",
                     OPTIONS.sleeper, "4000", pids, "1"],
                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    env=dict(os.environ, TMPDIR=temp))
                deadline = time.monotonic() + 60
                while read_text(pids).count("\n") < 2 and time.monotonic() < deadline:
                    time.sleep(0.1)
                host.send_signal(signum)
                out, err = host.communicate(timeout=60)
                err = err.decode("utf-8", "replace")
                self.assertEqual(read_text(pids).count("\n"), 2, "the sleepers did not start")
                self.assertEqual(host.returncode, code, err)
                self.assertIn("interrupted: the agent and everything it started were ended", err)
                self.assertNotIn("Traceback", err)
                # (wine keeps a folder of its own there)
                self.assertEqual([n for n in os.listdir(temp) if n.startswith("ntagent-")], [],
                                 "the job's folder is left")
                time.sleep(5)  # past the sleepers' time
                self.assertNotIn("ended", read_text(pids), "a process of the job ran on")


def wine_path(path):
    return "Z:" + path.replace("/", "\\")


def job_processes(marks):
    """The processes whose command line holds one of the marks: in the
    sandbox's process namespace, this test's own."""
    found = []
    for pid in os.listdir("/proc"):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                line = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except (OSError, ValueError):
            continue
        if pid.isdigit() and int(pid) != os.getpid() and any(m in line for m in marks):
            found.append("%s: %s" % (pid, line))
    return found


class ContainmentTest(unittest.TestCase):
    """What a hostile job could do through host.py, each against a canary:
    a folder the test owns that is not the job's folder."""

    def test_a_batch_file_is_recognised_however_it_is_spelled(self):
        # The agent (wine, as Windows) finds BatDir\tool.bat for each spelling;
        # a host that took it for a program would let the argument's & run
        # a second command.
        with tempfile.TemporaryDirectory() as folder:
            os.mkdir(os.path.join(folder, "BatDir"))
            with open(os.path.join(folder, "BatDir", "tool.bat"), "wb") as f:
                f.write(ARGS_BATCH)
            canary = os.path.join(folder, "canary")
            os.mkdir(canary)
            hostile = "x&echo.>%s" % wine_path(os.path.join(canary, "INJECTED2.txt"))
            at = wine_path(folder)
            spellings = [
                os.path.join(folder, "batdir", "tool"),  # a Linux path in another case
                at + "\\missing\\..\\BatDir\\tool",  # through a folder that is not there
                at + "\\BATDIR\\TOOL",
                at + "\\BatDir.\\tool",  # a folder's name with a trailing dot
                at + "\\batdir\\tool.BAT. .",  # trailing dots and blanks
            ]
            for program in spellings:
                with self.subTest(program):
                    code, out, err = run_host(["--", program, hostile], folder=folder)
                    self.assertEqual(os.listdir(canary), [], "a second command ran")
                    if program.endswith(" .") and code == 126:
                        # Wine's loader refuses "x.bat ." as an executable;
                        # Windows runs the batch file. Nothing ran either way.
                        self.assertIn("0x01040001", out)
                        continue
                    self.assertEqual((code, out_lines(out)),
                                     (0, ['["%s"] ["%s"]' % (hostile, hostile),
                                          "ran: exit code 0"]), err)

    def test_what_it_cannot_tell_gets_no_cmd_syntax(self):
        with tempfile.TemporaryDirectory() as folder:
            for name in ("BatDir", "BATDIR"):  # wine takes one of them: which?
                os.mkdir(os.path.join(folder, name))
                with open(os.path.join(folder, name, "tool.bat"), "wb") as f:
                    f.write(ARGS_BATCH)
            # A folder no one can look into (even root, as the sandbox may be).
            os.symlink("loop", os.path.join(folder, "loop"))
            canary = os.path.join(folder, "canary")
            os.mkdir(canary)
            hostile = "x&echo.>%s" % wine_path(os.path.join(canary, "INJECTED3.txt"))
            for program in (os.path.join(folder, "batdir", "tool"),
                            os.path.join(folder, "loop", "tool"),
                            "\\\\server\\share\\tool"):
                with self.subTest(program):
                    code, out, err = run_host(["--", program, hostile], folder=folder)
                    self.assertEqual((code, out), (125, ""), err)
                    self.assertIn("cannot tell whether", err)
                    self.assertIn("holds '&', which cmd would act on", err)
                    self.assertEqual(os.listdir(canary), [])

    def test_every_double_dash_after_the_first_is_the_programs(self):
        with tempfile.TemporaryDirectory() as folder:
            report = os.path.join(folder, "probe.txt")
            for args in (["a", "--", "b", "--"], ["--"]):
                with self.subTest(args):
                    if os.path.exists(report):
                        os.remove(report)
                    code, out, err = run_host(["--", OPTIONS.probe] + args,
                                              {"NTPROBE_OUT": report})
                    self.assertEqual((code, out.splitlines()[-1:]), (0, ["ran: exit code 0"]), err)
                    self.assertEqual(probe_argv(report), [args])

    def test_a_killed_host_leaves_no_job_behind(self):
        # SIGKILL runs none of host.py's own code: its watchdog ends the
        # job's processes (the agent, the sleeper and the copy it leaves
        # running, all a minute from their end) and removes the job's folder.
        with tempfile.TemporaryDirectory() as folder:
            pids = os.path.join(folder, "pids.txt")
            temp = os.path.join(folder, "temp")
            os.mkdir(temp)
            host = subprocess.Popen(
                [sys.executable, OPTIONS.host, "--wine", "--agent", OPTIONS.agent, "--",
                 OPTIONS.sleeper, "60000", pids, "1"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                env=dict(os.environ, TMPDIR=temp))
            deadline = time.monotonic() + 60
            while read_text(pids).count("\n") < 2 and time.monotonic() < deadline:
                time.sleep(0.1)
            jobs = [n for n in os.listdir(temp) if n.startswith("ntagent-")]
            # The test's folder, in every job process's command line: the
            # agent's record, the sleepers' file of ids, the watchdog's folder.
            marks = [os.path.basename(folder)]
            running = job_processes(marks)
            host.kill()
            host.wait(timeout=30)
            self.assertEqual(read_text(pids).count("\n"), 2, "the sleepers did not start")
            self.assertEqual(len(jobs), 1, "no job folder while the job ran")
            self.assertTrue(running, "the job's processes are not to be seen")
            deadline = time.monotonic() + 20
            while (job_processes(marks) or os.path.exists(os.path.join(temp, jobs[0]))) and \
                    time.monotonic() < deadline:
                time.sleep(0.2)
            self.assertEqual(job_processes(marks), [], "a process of the job runs on")
            self.assertFalse(os.path.exists(os.path.join(temp, jobs[0])), "the job's folder is left")


def load_host():
    """examples/host.py as a module, for what its command line cannot carry."""
    spec = importlib.util.spec_from_file_location("sample_host", OPTIONS.host)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def wide_report(path):
    """The wide probe's report: argv, cwd and cmdline, each as text."""
    report = {"argv": []}
    with open(path, "rb") as f:
        for line in f.read().decode("ascii").split("\r\n"):
            key, eq, value = line.partition("=")
            if not eq or key == "argc":
                continue
            text = bytes.fromhex(value).decode("utf-8", "surrogatepass")
            if key.startswith("argv"):
                report["argv"].append(text)
            else:
                report[key] = text
    return report


class Utf8HostTest(unittest.TestCase):
    """host.py --utf8: the job in UTF-8, through the UTF-8 agent."""

    def setUp(self):
        if not (OPTIONS.utf8_agent and OPTIONS.wide_probe):
            self.skipTest("no --utf8-agent and --wide-probe given")

    def test_names_and_arguments_in_any_language_arrive_whole(self):
        # No cmd syntax here: host.py cannot tell whether a name outside ASCII
        # is a batch file, so it refuses '"' and the like for such a program
        # (the agent's own table passes them: utf8_e2e).
        args = ["Жук", "два слова", "日本", "\U0001F600", "e\u0301", "Ωμέγα", ""]
        with tempfile.TemporaryDirectory() as folder:
            work = os.path.join(folder, "Игорь 日本")
            os.mkdir(work)
            shutil.copy(OPTIONS.wide_probe, os.path.join(work, "проба.exe"))
            out_file = os.path.join(folder, "wide.txt")
            result = subprocess.run(
                [sys.executable, OPTIONS.host, "--wine", "--utf8", "--agent", OPTIONS.utf8_agent,
                 "--dir", work, "--", "проба"] + args,
                stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                env=dict(os.environ, WIDEPROBE_OUT="Z:" + out_file.replace("/", "\\"),
                         WIDEPROBE_EXIT="7"))
            err = result.stderr.decode("utf-8", "replace")
            self.assertEqual((result.returncode, result.stdout.decode("utf-8").splitlines()[-1:]),
                             (7, ["ran: exit code 7"]), err)
            got = wide_report(out_file)
            self.assertEqual(got["argv"], ["проба"] + args)
            self.assertEqual(got["cwd"], "Z:" + work.replace("/", "\\"))
            print("\nhost.py --utf8: the wide probe received %r in %r" % (got["argv"], got["cwd"]),
                  file=sys.stderr)

    def test_only_an_unpaired_surrogate_is_refused(self):
        host = load_host()
        with self.assertRaises(host.HostError) as refused:
            host.run_job(OPTIONS.utf8_agent, OPTIONS.wide_probe, ["ok", "a\ud83db"], wine=True,
                         utf8=True)
        self.assertIn('argument 2, "a\\ud83db", holds an unpaired surrogate (\\ud83d)',
                      str(refused.exception))
        self.assertEqual(host.encoded("\U0001F600\u0416", "x", True),
                         "\U0001F600\u0416".encode("utf-8"))

    def test_the_code_page_refusal_is_widened_from_wine(self):
        # 518 reaches Linux as 6 through wine.
        host = load_host()
        self.assertEqual(host.widen_wine_exit_code(6, 0xF2), 518)
        self.assertEqual(host.describe(518, 0xF2, 0, False)[0],
                         "agent failed: this Windows did not give the UTF-8 agent the UTF-8 code "
                         "page (exit code 518, status 0x000000F2); flag file left in place")


class ArgumentTableTest(unittest.TestCase):
    """Every row of the shared table through host.py, to a program (the
    probe) and to a batch file: intact, or refused by the rule, and nothing
    runs a second command."""

    results = {}  # (peer, name) -> {"exe": (verdict, detail), "bat": (verdict, detail)}

    @classmethod
    def setUpClass(cls):
        cls.rows = load_cases()

    def record(self, row, target, verdict, detail):
        self.results.setdefault((row["peer"], row["name"]), {"row": row})[target] = (verdict, detail)

    def check_untouched(self, folder, out, keep):
        self.assertEqual(sorted(os.listdir(folder)), sorted(keep))
        for mark in INJECTED:
            self.assertNotIn(mark + "\r\n", out)

    def refused(self, row, target, program, folder, keep, why):
        code, out, err = run_host(["--", program] + row["args"], folder=folder)
        with self.subTest(row["peer"] + " " + row["name"], to=target):
            self.assertEqual((code, out), (125, ""), err)
            self.assertIn(why, err)
            self.check_untouched(folder, out, keep)
        self.record(row, target, "refused", err.strip().replace("host.py: ", ""))

    def test_to_a_program(self):
        with tempfile.TemporaryDirectory() as folder:
            report = os.path.join(folder, "probe.txt")
            runnable = [r for r in self.rows if r.get("ansi", True)]
            for row in self.rows:
                if not row.get("ansi", True):
                    self.refused(row, "exe", OPTIONS.probe, folder, [], "ANSI code page")
            for run in packs(runnable):
                args = [a for row in run for a in row["args"]]
                if os.path.exists(report):
                    os.remove(report)
                code, out, err = run_host(["--", OPTIONS.probe] + args, {"NTPROBE_OUT": report},
                                          folder)
                self.assertEqual((code, out.splitlines()[-1:]), (0, ["ran: exit code 0"]), err)
                self.check_untouched(folder, out, ["probe.txt"])
                got = probe_argv(report)[0]
                at = 0
                for row in run:
                    mine = got[at:at + len(row["args"])]
                    at += len(row["args"])
                    with self.subTest(row["peer"] + " " + row["name"], to="exe"):
                        self.assertEqual(mine, row["args"])
                    self.record(row, "exe", "intact" if mine == row["args"] else "FAILED", mine)
                self.assertEqual(at, len(got), "extra arguments: %r" % got[at:])

    def test_to_a_batch_file(self):
        with tempfile.TemporaryDirectory() as folder:
            def write(name):
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(ARGS_BATCH)
            write("args.bat")
            plain = []
            for row in self.rows:
                program = row.get("program")
                if not row.get("ansi", True):
                    self.refused(row, "bat", "args.bat", folder, ["args.bat"], "ANSI code page")
                elif row["batch"] == "refuse":
                    self.refused(row, "bat", "args.bat", folder, ["args.bat"],
                                 "a batch file cannot be given it intact")
                elif program:
                    self.named_batch(row)
                else:
                    plain.append(row)
            for run in packs(plain):
                args = [a for row in run for a in row["args"]]
                code, out, err = run_host(["--", "args.bat"] + args, folder=folder)
                lines = out_lines(out)
                self.assertEqual((code, lines[-1:]), (0, ["ran: exit code 0"]), err)
                self.check_untouched(folder, out, ["args.bat"])
                self.compare_batch_lines(run, lines[:-1])

    def named_batch(self, row):
        # The file is made under the name with its trailing dots and blanks
        # dropped, as Windows opens it.
        name = row["program"].rstrip(". ")
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(ARGS_BATCH)
            code, out, err = run_host(["--", row["program"]] + row["args"], folder=folder)
            self.check_untouched(folder, out, [name])
            if row["program"] != name and code == 126:
                # Wine's loader takes "x.cmd ." for an executable and refuses
                # it; Windows runs the batch file. Nothing ran either way.
                self.assertIn("0x01040001", out)
                self.record(row, "bat", "not started by wine", out.strip())
                return
            lines = out_lines(out)
            self.assertEqual((code, lines[-1:]), (0, ["ran: exit code 0"]), err)
            self.compare_batch_lines([row], lines[:-1])

    def compare_batch_lines(self, run, lines):
        at = 0
        for row in run:
            mine = lines[at:at + len(row["args"])]
            at += len(row["args"])
            tails = ['] ["%s"]' % a for a in row["args"]]
            intact = len(mine) == len(tails) and all(
                line[:1] == "[" and line.endswith(tail) for line, tail in zip(mine, tails))
            received = [line[1:-len(tail)] if intact else line for line, tail in zip(mine, tails)]
            with self.subTest(row["peer"] + " " + row["name"], to="bat"):
                self.assertTrue(intact, (row["args"], mine))
            self.record(row, "bat", "intact" if intact else "FAILED", received)
        self.assertEqual(at, len(lines), "extra lines: %r" % lines[at:])

    @classmethod
    def tearDownClass(cls):
        summary = {}
        for (peer, _), result in cls.results.items():
            counts = summary.setdefault(peer, {})
            for target in ("exe", "bat"):
                verdict = result.get(target, ("not run",))[0]
                key = target + " " + verdict
                counts[key] = counts.get(key, 0) + 1
        print("\nhost.py through the argument table (rows per peer):", file=sys.stderr)
        for peer, counts in summary.items():
            print("  %-8s %s" % (peer, ", ".join("%s %d" % kv for kv in sorted(counts.items()))),
                  file=sys.stderr)
        if OPTIONS.report:
            write_report(OPTIONS.report, cls.results, summary)


def write_report(path, results, summary):
    def cell(text):
        return str(text).replace("|", "\\|").replace("\n", "\\n").replace("\r", "\\r")

    with open(path, "w", encoding="utf-8") as f:
        f.write("# host.py through the shared argument table\n\n")
        f.write("| peer | rows | to a program | to a batch file |\n|---|---|---|---|\n")
        for peer, counts in summary.items():
            rows = sum(1 for (p, _) in results if p == peer)
            exe = ", ".join("%s %d" % (k[4:], v) for k, v in sorted(counts.items()) if k[:3] == "exe")
            bat = ", ".join("%s %d" % (k[4:], v) for k, v in sorted(counts.items()) if k[:3] == "bat")
            f.write("| %s | %d | %s | %s |\n" % (peer, rows, exe, bat))
        f.write("\n## What each batch file received\n\n"
                "%1 as cmd handed it over (the batch file's %~1 is the argument itself when "
                "intact); a refused list names its argument and nothing runs.\n\n"
                "| peer | case | arguments | batch file received |\n|---|---|---|---|\n")
        for row in load_cases():  # in the table's order
            result = results.get((row["peer"], row["name"]), {"row": row})
            peer, name = row["peer"], row["name"]
            verdict, detail = result.get("bat", ("not run", ""))
            program = result["row"].get("program")
            shown = json.dumps(result["row"]["args"], ensure_ascii=False)
            if program:
                shown = "%s %s" % (json.dumps(program), shown)
            got = " ".join(detail) if verdict == "intact" else "%s: %s" % (verdict, detail)
            f.write("| %s | %s | `%s` | %s |\n" % (peer, cell(name), cell(shown), cell(got)))


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    for name in ("--host", "--agent", "--probe", "--sleeper"):
        parser.add_argument(name, required=True)
    parser.add_argument("--utf8-agent")
    parser.add_argument("--wide-probe")
    parser.add_argument("--report")
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
