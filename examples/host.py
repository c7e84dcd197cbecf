#!/usr/bin/env python3
"""A sample host for ntagent, in Python with nothing but its standard library.

It hands one job to the agent the way every host does (docs/protocol.md):

  1. write a 1058-byte job record into a file;
  2. create the flag file;
  3. start ntagent.exe with the record path;
  4. wait until the flag file is gone, or the agent has ended;
  5. read the status word and the program's exit code from the record.

It prints the outcome in one line ("ran: exit code 3", "launch failed:
program not found (status 0x01010001)", "agent failed: incorrect signature
(exit code 517, status 0x000000F2)") and exits with the program's exit code,
or 127 (program not found), 126 (found but not started) or 125 (the agent
failed, or this host was misused).

On Windows it runs as it is:

    python host.py [--agent PATH] [--shell] [--dir DIR] -- PROGRAM [ARG ...]

On Linux, --wine starts the agent through wine (the command in $WINE, else
"wine") and hands over paths on wine's Z: drive, so /tmp/x becomes Z:\\tmp\\x.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

# The record: byte-packed, little-endian, texts NUL-terminated in their fields.
#   szSig[11] szVer[11] szFlagFile[256] szExecProg[256] szArgs[256]
#   szWorkDir[256] bUseShell lErrorCode lExitCode (32-bit signed)
RECORD = struct.Struct("<11s11s256s256s256s256siii")
STATUS_OFFSET = 1050  # lErrorCode, then lExitCode
assert RECORD.size == 1058

SIGNATURE = "!WDX"
PROTOCOL_VERSION = "1.0"

AGENT_OK = 0x0000
AGENT_STARTED = 0x00F2
AGENT_ERR_LAUNCH = 0x0001
LAUNCH_NOT_FOUND = 0x0101

AGENT_FAILURES = {
    0x00F1: "version mismatch or no record path",
    0x0201: "record file could not be read or written",
    0x0202: "flag file could not be deleted",
    0x0203: "flag file missing",
    0x0204: "working directory could not be entered or left",
    0x0205: "incorrect signature",
}
LAUNCH_FAILURES = {
    0x0101: "program not found",
    0x0102: "not enough memory to start it",
    0x0103: "argument text too long",
    0x0104: "not an executable the system can run",
    0x010F: "could not be started",
}

EXIT_NOT_FOUND = 127
EXIT_NOT_STARTED = 126
EXIT_AGENT_FAILED = 125

# How often the host looks for the flag file. The agent has no time-out, and
# neither has this host: a program that never ends keeps it waiting.
POLL_SECONDS = 0.02


class HostError(Exception):
    """A job this host cannot hand over; nothing was started."""


def windows_path(path, wine):
    """The path as the agent must see it: under wine, a Unix path on Z:."""
    if wine and path.startswith("/"):
        return "Z:" + path.replace("/", "\\")
    return path


def field(text, what, width=256):
    # Texts travel in the ANSI code page: Windows' own ("mbcs") there, and
    # plain ASCII under wine, where the code page depends on the locale.
    encoding = "mbcs" if sys.platform == "win32" else "ascii"
    try:
        data = text.encode(encoding)
    except UnicodeEncodeError:
        raise HostError("the %s is not in the %s code page: %r" % (what, encoding, text))
    if len(data) >= width:
        raise HostError("the %s is %d bytes; a record holds at most %d" % (what, len(data), width - 1))
    return data  # struct pads it with NULs to the field's width


def make_record(flag_path, program, arg_text, work_dir, shell, signature, version):
    return RECORD.pack(field(signature, "signature", 11), field(version, "version", 11),
                       field(flag_path, "flag file path"), field(program, "program"),
                       field(arg_text, "argument text"), field(work_dir, "working directory"),
                       1 if shell else 0, 0, 0)


def run_job(agent, program, args, shell=False, work_dir="", wine=False,
            signature=SIGNATURE, version=PROTOCOL_VERSION):
    """Runs one job through the agent; returns (agent exit code, status word,
    program exit code, whether the flag file is gone)."""
    folder = tempfile.mkdtemp(prefix="ntagent-")
    try:
        record_path = os.path.join(folder, "job.rec")
        flag_path = os.path.join(folder, "job.flg")
        # The argument text is passed on as written; quote each argument the
        # way the program's C runtime splits its command line.
        arg_text = subprocess.list2cmdline(args)
        record = make_record(windows_path(flag_path, wine), windows_path(program, wine), arg_text,
                             windows_path(work_dir, wine), shell, signature, version)
        with open(record_path, "wb") as f:
            f.write(record)
        with open(flag_path, "wb"):
            pass

        launcher = [os.environ.get("WINE") or "wine"] if wine else []
        # Standard input from nothing: on a bad signature or version the
        # agent waits for one character, and end of input ends the wait.
        agent_process = subprocess.Popen(
            launcher + [windows_path(agent, wine), windows_path(record_path, wine)],
            stdin=subprocess.DEVNULL)

        # The agent writes the outcome into the record before it deletes the
        # flag file, so once the flag file is gone the record is final. An
        # agent that ends with the flag file still there failed before it
        # could finish the job; then only its exit code tells why.
        while os.path.exists(flag_path) and agent_process.poll() is None:
            time.sleep(POLL_SECONDS)
        flag_gone = not os.path.exists(flag_path)
        with open(record_path, "rb") as f:
            data = f.read()
        exit_code = agent_process.wait()
        if len(data) >= RECORD.size:
            status, program_exit = struct.unpack_from("<ii", data, STATUS_OFFSET)
        else:
            status, program_exit = None, None
        if wine:
            exit_code = widen_wine_exit_code(exit_code, status)
        return exit_code, status, program_exit, flag_gone
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def widen_wine_exit_code(exit_code, status):
    """Wine hands a Windows exit code to Linux cut to its low 8 bits, so the
    agent's 513-517 arrive as 1-5. Only 1 is ambiguous, and the record tells:
    a launch failure leaves its status word there, the others never do."""
    if 1 <= exit_code <= 5:
        if exit_code == AGENT_ERR_LAUNCH and status is not None and status & 0xFFFF == AGENT_ERR_LAUNCH:
            return exit_code
        return 0x200 + exit_code
    return exit_code


def describe(exit_code, status, program_exit, flag_gone):
    """The outcome in one line, and the exit code this host ends with."""
    left = "" if flag_gone else "; flag file left in place"
    word = None if status is None else status & 0xFFFFFFFF
    if exit_code == AGENT_OK and word == AGENT_OK:
        return "ran: exit code %d%s" % (program_exit, left), program_exit & 0xFFFFFFFF
    if exit_code == AGENT_ERR_LAUNCH and word is not None and word & 0xFFFF == AGENT_ERR_LAUNCH:
        detail = word >> 16
        line = "launch failed: %s (status 0x%08X)%s" % (
            LAUNCH_FAILURES.get(detail, "unknown launch detail"), word, left)
        return line, EXIT_NOT_FOUND if detail == LAUNCH_NOT_FOUND else EXIT_NOT_STARTED
    line = "agent failed: %s (exit code %d" % (
        AGENT_FAILURES.get(exit_code, "unexpected exit code"), exit_code)
    if word is not None:
        line += ", status 0x%08X" % word
    return line + ")" + left, EXIT_AGENT_FAILED


def default_agent():
    # ntagent.exe beside this script, or one folder up as in the release zip.
    here = os.path.dirname(os.path.abspath(__file__))
    for folder in (here, os.path.dirname(here)):
        candidate = os.path.join(folder, "ntagent.exe")
        if os.path.isfile(candidate):
            return candidate
    return "ntagent.exe"


def main(argv):
    parser = argparse.ArgumentParser(
        description="Run one program through ntagent.exe and print the outcome.")
    parser.add_argument("--agent", default=None, help="path of ntagent.exe")
    parser.add_argument("--shell", action="store_true",
                        help="run the program through the command interpreter (%%COMSPEC%% /c)")
    parser.add_argument("--dir", default="", help="directory to run the program in")
    parser.add_argument("--wine", action="store_true",
                        help="on Linux: start the agent through wine, paths on Z:")
    parser.add_argument("--signature", default=SIGNATURE,
                        help="record signature to write (to see the agent reject a record)")
    parser.add_argument("--protocol-version", default=PROTOCOL_VERSION,
                        help="record version to write (to see the agent reject a record)")
    parser.add_argument("program", help="program to run: a name or a path")
    parser.add_argument("args", nargs="*", help="its arguments")
    options = parser.parse_args(argv)

    agent = options.agent or default_agent()
    program, work_dir = options.program, options.dir
    if options.wine:
        # Paths are handed over whole: the agent does not share this
        # process's idea of the current directory's Unix name.
        agent = os.path.abspath(agent)
        if "/" in program:
            program = os.path.abspath(program)
        if work_dir:
            work_dir = os.path.abspath(work_dir)
    try:
        outcome = run_job(agent, program, options.args, options.shell, work_dir, options.wine,
                          options.signature, options.protocol_version)
    except (HostError, OSError) as error:
        print("host.py: %s" % error, file=sys.stderr)
        return EXIT_AGENT_FAILED
    line, code = describe(*outcome)
    print(line, flush=True)
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
