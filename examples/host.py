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
or 127 (program not found), 126 (found but not started), 125 (the agent
failed, or this host refused the job: nothing ran), or 130 (Ctrl-C ended
the job; SIGTERM and SIGHUP end it too, with 143 and 129).

The agent passes the argument text as written, so the host writes it by the
rule of what will read it (docs/protocol.md, "Passing arguments safely"):

  - a program: each argument quoted the way the C runtime splits a command
    line, so the program's argv is the list given here;
  - a .bat or .cmd file (named so, or found so by the agent's own search):
    each argument bare or in double quotes, and a list that holds ", %, a
    line break or another control character is refused, the argument named,
    because cmd cannot hand such an argument to a batch file intact;
  - --shell: the words joined with blanks, as written, for cmd to read.

Texts travel in the ANSI code page; a character it cannot hold is refused,
never turned into '?'. With --utf8 (run()'s utf8=True) the job goes to the
UTF-8 agent, ntagent-utf8.exe (Windows 10 version 1903 or later), in UTF-8,
which holds every character: only an unpaired surrogate is refused.

Which rule applies depends on the file the agent will start, which this host
finds as Windows does: names in any case, '..' resolved, trailing dots and
blanks dropped. Where it cannot tell (a folder it cannot read, a path form
it does not follow), it refuses a word holding what cmd would act on rather
than guess.

Nothing of the job outlives this host, however it ends: on Linux a
watchdog process ends the job's process group and removes the job's folder
once this host has gone (SIGKILL included); on Windows this host and all it
starts are in a job object that ends them when it closes.

It is a module as well as a command. run() hands one job over the way
subprocess.run() runs a program, and gives back the outcome, the codes and
any bytes it captured:

    import host
    result = host.run("tool.exe", ["a b", "c"], stdout=host.PIPE, stderr=host.PIPE)
    result.outcome            # "ran", "launch failed", "agent failed" or "timed out"
    result.program_exit_code  # the program's exit code when it ran
    result.stdout             # its bytes (stderr: the agent's banner, then the program's)

On Windows it runs as it is:

    python host.py [--agent PATH] [--utf8] [--shell] [--dir DIR] -- PROGRAM [ARG ...]

On Linux, --wine starts the agent through wine (the command in $WINE, else
"wine") and hands over paths on wine's Z: drive, so /tmp/x becomes Z:\\tmp\\x.
"""

import argparse
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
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
    0x0206: "this Windows did not give the UTF-8 agent the UTF-8 code page",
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
EXIT_INTERRUPTED = 130  # as a shell reports a program ended by SIGINT
EXIT_TIMED_OUT = 124

# What run() takes for a stream besides None (this process's own) and a file.
PIPE = subprocess.PIPE
DEVNULL = subprocess.DEVNULL

# The agent's search for a program (src/launch/path_walk.cpp): a name whose
# last part has no dot is tried with these, in this order.
EXTENSIONS = (".com", ".exe", ".bat", ".cmd")
# The PATH a program sees in a new wine prefix (`wine cmd /c echo %PATH%`);
# wine does not take the Unix PATH, only WINEPATH in front of it.
WINE_DEFAULT_PATH = ("C:\\windows\\system32;C:\\windows;C:\\windows\\system32\\wbem;"
                     "C:\\windows\\system32\\WindowsPowershell\\v1.0")

# How often the host looks for the flag file. The agent has no time-out, and
# neither has this host: a program that never ends keeps it waiting.
POLL_SECONDS = 0.02


class HostError(Exception):
    """A job this host cannot hand over; nothing was started."""


class Stopped(BaseException):
    """SIGTERM or SIGHUP: the job is ended as for Ctrl-C."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def stop_on(signum, frame):
    raise Stopped(signum)


def windows_path(path, wine):
    """The path as the agent must see it: under wine, a Unix path on Z:."""
    if wine and path.startswith("/"):
        return "Z:" + path.replace("/", "\\")
    return path


def ansi_encoding():
    # Windows' own ANSI code page there; under wine the Western one, 1252.
    return "mbcs" if sys.platform == "win32" else "cp1252"


def ansi(text, what):
    """The text in the ANSI code page, or HostError naming the character."""
    encoding = ansi_encoding()
    try:
        # "strict" refuses where Windows would put '?' in the character's place.
        return text.encode(encoding, "strict")
    except UnicodeEncodeError as error:
        raise HostError("%s, %s, holds %r, which the ANSI code page (%s) cannot hold; "
                        "--utf8 passes it on, through the UTF-8 agent" % (
                            what, shown(text), text[error.start], encoding))


def encoded(text, what, utf8):
    """The text in the agent's code page: UTF-8 for a UTF-8 agent, which
    lacks only unpaired surrogates (half a character), else the ANSI one."""
    if not utf8:
        return ansi(text, what)
    try:
        return text.encode("utf-8", "strict")
    except UnicodeEncodeError as error:
        raise HostError("%s, %s, holds an unpaired surrogate (\\u%04x), which UTF-8 cannot hold"
                        % (what, shown(text), ord(text[error.start])))


def shown(text):
    """A text for a message: in double quotes, control characters as \\xNN,
    surrogates as \\uXXXX (they cannot be printed)."""
    def one(c):
        if ord(c) < 0x20:
            return "\\x%02X" % ord(c)
        return "\\u%04x" % ord(c) if 0xD800 <= ord(c) <= 0xDFFF else c
    return '"' + "".join(one(c) for c in text) + '"'


def field(text, what, width=256, utf8=False):
    data = encoded(text, "the " + what, utf8)
    if len(data) >= width:
        raise HostError("the %s is %d bytes; a record holds at most %d" % (what, len(data), width - 1))
    return data  # struct pads it with NULs to the field's width


# --- The argument text -----------------------------------------------------

def c_runtime_argument(arg):
    """One argument as the C runtime's split gives it back: bare when it can
    be, else in double quotes, with a backslash before each quote and each
    backslash doubled where it would otherwise escape a quote."""
    if arg and not any(c in arg for c in ' \t\n\v"'):
        return arg
    out, backslashes = ['"'], 0
    for c in arg:
        if c == "\\":
            backslashes += 1
            continue
        out.append("\\" * (backslashes * 2 + 1 if c == '"' else backslashes))
        out.append(c)
        backslashes = 0
    out.append("\\" * (backslashes * 2) + '"')  # the closing quote still closes
    return "".join(out)


# cmd takes these in a batch argument as they are; anything else goes inside
# double quotes, where & | < > ^ ( ) , ; = and blanks lose their meaning.
BATCH_PLAIN = frozenset("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789#$*+-./:?@\\_~")


def batch_unpassable(c):
    """Why cmd cannot hand a character to a batch file intact; None if it can."""
    if c == '"':
        return "a double quote, which cmd cannot take inside a quoted argument"
    if c == "%":
        return "a %, which cmd expands before the batch file sees it"
    if c in "\r\n":
        return "a line break, which ends cmd's command"
    if ord(c) < 0x20 and c != "\t":
        return "a control character"
    return None


def batch_arguments(args):
    """The argument text for a .bat or .cmd, or HostError naming the first
    argument cmd could not pass on intact."""
    words = []
    for number, arg in enumerate(args, 1):
        for c in arg:
            why = batch_unpassable(c)
            if why:
                raise HostError("argument %d, %s, holds %s: a batch file cannot be given it intact"
                                % (number, shown(arg), why))
        words.append(arg if arg and all(c in BATCH_PLAIN for c in arg) else '"%s"' % arg)
    return " ".join(words)


def check_batch_program(program):
    for c in program:
        if c in "&|<>^" or batch_unpassable(c):
            raise HostError("the batch file's name %s holds %r, which cmd would act on"
                            % (shown(program), c))


def is_batch_name(path):
    """Whether the file system opens this name as a .bat or .cmd: a case of
    its own, trailing dots and blanks, or the unnamed stream all count."""
    name = path.lower()
    if name.endswith("::$data"):
        name = name[:-len("::$data")]
    name = name.rstrip(". ")
    return name.endswith(".bat") or name.endswith(".cmd")


# --- Finding the program as the agent will ---------------------------------

def is_absolute(path):
    return path[:1] in ("\\", "/") or path[1:2] == ":"  # a drive, relative or not


def in_dir(folder, path):
    # The agent searches after it has entered the working directory.
    if not folder or is_absolute(path):
        return path
    return folder + ("" if folder[-1] in "\\/" else "\\") + path


def path_elements(value):
    """PATH as the agent walks it: runs of ';' separate, double quotes group
    and are dropped, and an empty element ends the walk."""
    elements, i = [], 0
    while i < len(value):
        while i < len(value) and value[i] == ";":
            i += 1
        if i >= len(value):
            break
        element, quoted = [], False
        while i < len(value) and (quoted or value[i] != ";"):
            if value[i] == '"':
                quoted = not quoted
            else:
                element.append(value[i])
            i += 1
        if not element:
            break
        elements.append("".join(element))
    return elements


def windows_names(path):
    """The path as Windows resolves it by name, before it looks at any file:
    (root, names), the root a drive letter, or "" for the current directory;
    '.' and '..' resolved, a name that ends in one dot without it, and the
    last name without its trailing dots and blanks. None for the forms whose
    resolution this host does not follow: UNC and device paths, a drive's own
    current directory ("C:x"), the current drive's root ("\\x"), and names
    made of dots alone."""
    path = path.replace("/", "\\")
    if path.startswith("\\"):
        return None
    root, rest = "", path
    if path[1:2] == ":":
        if path[2:3] != "\\":
            return None
        root, rest = path[0].lower(), path[3:]
    pieces = rest.split("\\")
    names = []
    for number, name in enumerate(pieces, 1):
        if number == len(pieces):
            name = name.rstrip(". ")
        elif name.endswith(".") and name.strip(".") != "":
            name = name[:-1]
        if name in ("", "."):
            continue
        if name == "..":
            if names:
                names.pop()
            elif not root:
                return None  # above the current directory: this host does not follow it
            continue
        if name.strip(".") == "":
            return None
        names.append(name)
    return root, names


class Places:
    """Where a Windows path the agent will see lies on this machine, and
    whether a file is there, found as Windows finds it."""

    def __init__(self, wine, env=None):
        self.wine = wine
        self.env = os.environ if env is None else env

    def exists(self, path):
        """True or False when this host can tell; None when it cannot."""
        if not self.wine:
            try:
                os.stat(path)
                return True
            except (FileNotFoundError, NotADirectoryError):
                return False
            except (OSError, ValueError):
                return None
        resolved = windows_names(path)
        if resolved is None:
            return None
        root, names = resolved
        if root:
            prefix = os.environ.get("WINEPREFIX") or os.path.expanduser("~/.wine")
            if not os.path.isdir(os.path.join(prefix, "dosdevices")):
                return None
            folder = os.path.join(prefix, "dosdevices", root + ":")
        else:
            folder = os.getcwd()
        for name in names:
            try:
                entries = os.listdir(folder)
            except (FileNotFoundError, NotADirectoryError):
                return False
            except OSError:
                return None
            # Wine takes the name as it is, else the one entry that matches
            # it whatever the case.
            if name not in entries:
                matches = [e for e in entries if e.lower() == name.lower() or
                           e.upper() == name.upper()]
                if len(matches) != 1:
                    # None: which one wine takes. Or none, where a letter
                    # outside ASCII might fold otherwise, or a made-up short
                    # (8.3) name might match.
                    if matches or not name.isascii() or "~" in name:
                        return None
                    return False
                name = matches[0]
            folder = os.path.join(folder, name)
        return os.path.exists(folder)

    def path_value(self):
        # The PATH the agent will see: the job's environment's.
        if not self.wine:
            return self.env.get("PATH", "")
        extra = self.env.get("WINEPATH", "")
        return (extra + ";" if extra else "") + WINE_DEFAULT_PATH


def try_name(places, name, folder):
    """The name the way the agent tries it: as it is when its last part has
    a dot, otherwise with each extension. Returns (the first that is there,
    or None; whether this host could tell for each one tried before it)."""
    cut = max(name.rfind("\\"), name.rfind("/"))
    if cut < 0:
        cut = name.find(":")
    working = ".\\" + name if cut < 0 else name
    last = name if cut < 0 else name[cut:]
    sure = True
    for candidate in [working] if "." in last else [working + ext for ext in EXTENSIONS]:
        there = places.exists(in_dir(folder, candidate))
        if there:
            return candidate, sure
        sure = sure and there is not None
    return None, sure


def find_program(places, program, folder):
    """What the agent will start for this program text: the current (or
    working) directory first, then each PATH directory. Returns (the file,
    or None if nothing; whether this host can be sure of it)."""
    here, sure = try_name(places, program, folder)
    if here:
        return in_dir(folder, here), sure
    if "/" in program:
        return None, sure
    for element in path_elements(places.path_value()):
        if element[-1] not in "\\/":
            element += "\\"
        found, known = try_name(places, element + program, folder)
        sure = sure and known
        if found:
            return in_dir(folder, found), sure
    return None, sure


# What cmd acts on in a bare argument: & | < > ^ ( ) outside double quotes,
# % inside them too, and the quote itself, which turns them on and off.
CMD_METACHARACTERS = frozenset('&|<>^%"()')


def check_cmd_free(program, args):
    """For a program this host cannot tell from a batch file: HostError when
    a word holds something cmd would act on, were it one. The name is held
    to what a batch file's name may hold."""
    words = [("the program's name", program, frozenset("&|<>^%\""))]
    words += [("argument %d" % n, arg, CMD_METACHARACTERS) for n, arg in enumerate(args, 1)]
    for what, word, refused in words:
        for c in word:
            if c in refused or ord(c) < 0x20:
                raise HostError("cannot tell whether %s is a batch file, and %s, %s, holds %r, "
                                "which cmd would act on if it is" % (shown(program), what,
                                                                     shown(word), c))


def argument_text(program, args, shell, work_dir, wine, env=None):
    """The record's argument text for this job, by the rule of what reads it."""
    if shell:
        return " ".join(args)  # cmd's own syntax, as the caller wrote it
    found, sure = find_program(Places(wine, env), program, work_dir)
    if is_batch_name(program) or is_batch_name(found or ""):
        check_batch_program(program)
        return batch_arguments(args)
    if not sure:
        check_cmd_free(program, args)
    return " ".join(c_runtime_argument(arg) for arg in args)


def make_record(flag_path, program, arg_text, work_dir, shell, signature, version, utf8=False):
    return RECORD.pack(field(signature, "signature", 11), field(version, "version", 11),
                       field(flag_path, "flag file path", utf8=utf8),
                       field(program, "program", utf8=utf8),
                       field(arg_text, "argument text", utf8=utf8),
                       field(work_dir, "working directory", utf8=utf8),
                       1 if shell else 0, AGENT_STARTED, 0)


class Result:
    """What run() gives back.

    outcome            "ran", "launch failed", "agent failed" or "timed out"
    line               the outcome in one line, as the command prints it
    exit_code          the code the command ends with: the program's when it
                       ran; 127, 126, 125 or 124 otherwise
    program_exit_code  the record's lExitCode when the program ran, else None
    status             the record's lErrorCode (None when no whole record was read)
    agent_exit_code    the agent's exit code (None when the job timed out)
    flag_deleted       whether the flag file was gone once the agent had ended
    stdout, stderr     the bytes captured with PIPE, else None; the agent's own
                       messages (its banner first) are on stderr
    """

    def __init__(self, **fields):
        self.__dict__.update(fields)

    def __repr__(self):
        return "Result(%s)" % ", ".join("%s=%r" % item for item in sorted(self.__dict__.items()))


def outcome_word(exit_code, status):
    word = None if status is None else status & 0xFFFFFFFF
    if exit_code == AGENT_OK and word == AGENT_OK:
        return "ran"
    if exit_code == AGENT_ERR_LAUNCH and word is not None and word & 0xFFFF == AGENT_ERR_LAUNCH:
        return "launch failed"
    return "agent failed"


def wine_environment(env):
    """Under wine the job's variables are laid over this process's: wine
    needs its own (WINEPREFIX, HOME, the Unix PATH that finds it), and the
    job's Windows PATH is wine's plus WINEPATH."""
    if env is None:
        return None
    merged = dict(os.environ)
    merged.update(env)
    return merged


def copy_out(stream, chunks):
    """Reads a pipe to its end, in a thread of its own."""
    while True:
        chunk = stream.read(65536)
        if not chunk:
            break
        chunks.append(chunk)


def copy_in(stream, data):
    try:
        stream.write(data)
    except (BrokenPipeError, OSError):
        pass  # the program stopped reading: the rest has nowhere to go
    finally:
        try:
            stream.close()
        except OSError:
            pass


def run(program, args=(), *, cwd=None, shell=False, timeout=None, env=None, stdout=None,
        stderr=None, input=None, wine=False, agent=None, utf8=False,
        signature=SIGNATURE, version=PROTOCOL_VERSION):
    """Runs one job through the agent, as subprocess.run() runs a program.

    program, args  the program (a name, found by the agent's own search, or a
                   path) and its arguments; each reaches the program intact,
                   or HostError says why not (nothing runs then)
    cwd            the job's working directory (the record's), None for the agent's
    shell          run through %COMSPEC% /c: program and args joined with
                   blanks, cmd's own syntax, as written
    timeout        seconds; when they are up the agent and everything it
                   started are ended and the outcome is "timed out" (exit
                   code 124), where subprocess.run() would raise
    env            the job's environment, whole, as subprocess takes it; the
                   agent searches its PATH and starts the program with it
                   (under wine it is laid over this process's: see
                   wine_environment)
    stdout, stderr None (this process's own), PIPE (captured into the
                   result), DEVNULL, or an open file (or descriptor)
    input          bytes for the job's standard input; without it the input
                   is the null device, so a prompt of the agent's ends at once
    wine           start the agent through wine (the command in $WINE, else
                   "wine"); paths on wine's Z: drive
    agent          the agent to start; ntagent.exe beside this file by default
                   (ntagent-utf8.exe with utf8)
    utf8           texts in UTF-8, any language, for a UTF-8 agent
    signature, version  what the record says (only to see the agent refuse one)

    Both outputs can be PIPE with input given: each is copied by a thread of
    its own, so a program that fills one pipe while the other is read never
    stalls. Once the agent has ended, what the job left running is ended too
    (on Linux; on Windows a program's leftover that holds a pipe keeps run()
    waiting for it, as subprocess.run() does)."""
    agent = agent or default_agent(utf8)
    args = list(args)
    work_dir = cwd or ""
    if wine:
        # Paths are handed over whole: the agent does not share this
        # process's idea of the current directory's Unix name.
        agent = os.path.abspath(agent)
        if "/" in program:
            program = os.path.abspath(program)
        if work_dir:
            work_dir = os.path.abspath(work_dir)
    if not os.path.isfile(agent):
        raise HostError("no agent at %s: give the path of ntagent.exe" % agent)
    if not program:
        raise HostError("the program name is empty")
    if input is not None and not isinstance(input, (bytes, bytearray, memoryview)):
        raise TypeError("input takes bytes")
    exit_code, status, program_exit, flag_gone, timed_out, out, err = run_job(
        agent, program, args, shell, work_dir, wine, signature, version, env=env, stdout=stdout,
        stderr=stderr, input=input, timeout=timeout, utf8=utf8)
    if timed_out:
        line = "timed out after %g s: the agent and everything it started were ended" % timeout
        return Result(outcome="timed out", line=line, exit_code=EXIT_TIMED_OUT,
                      program_exit_code=None, status=status, agent_exit_code=None,
                      flag_deleted=flag_gone, stdout=out, stderr=err)
    line, code = describe(exit_code, status, program_exit, flag_gone)
    word = outcome_word(exit_code, status)
    return Result(outcome=word, line=line, exit_code=code,
                  program_exit_code=program_exit if word == "ran" else None, status=status,
                  agent_exit_code=exit_code, flag_deleted=flag_gone, stdout=out, stderr=err)


def run_job(agent, program, args, shell=False, work_dir="", wine=False,
            signature=SIGNATURE, version=PROTOCOL_VERSION, env=None, stdout=None, stderr=None,
            input=None, timeout=None, utf8=False):
    """Runs one job through the agent; returns (agent exit code, status word,
    program exit code, whether the flag file is gone, whether the time ran
    out, captured standard output, captured standard error). utf8=True writes
    the record in UTF-8, for a UTF-8 agent (ntagent-utf8.exe)."""
    folder = tempfile.mkdtemp(prefix="ntagent-")
    watchdog = None
    try:
        if sys.platform != "win32":
            watchdog = start_watchdog(folder)
        record_path = os.path.join(folder, "job.rec")
        flag_path = os.path.join(folder, "job.flg")
        program, work_dir = windows_path(program, wine), windows_path(work_dir, wine)
        for number, arg in enumerate(args, 1):
            encoded(arg, "argument %d" % number, utf8)
        # The agent passes the argument text on as written.
        arg_text = argument_text(program, args, shell, work_dir, wine, env)
        record = make_record(windows_path(flag_path, wine), program, arg_text, work_dir, shell,
                             signature, version, utf8)
        with open(record_path, "wb") as f:
            f.write(record)
        with open(flag_path, "wb"):
            pass

        launcher = [os.environ.get("WINE") or "wine"] if wine else []
        # Standard input from nothing unless the job has some: on a bad
        # signature or version the agent waits for one character, and end of
        # input ends the wait. The agent and all it starts form a group of
        # their own, so this host can end the whole job.
        if sys.platform == "win32":
            group = {"creationflags": subprocess.CREATE_NEW_PROCESS_GROUP}
        else:
            group = {"start_new_session": True}
        try:
            agent_process = subprocess.Popen(
                launcher + [windows_path(agent, wine), windows_path(record_path, wine)],
                stdin=DEVNULL if input is None else PIPE, stdout=stdout, stderr=stderr,
                env=wine_environment(env) if wine else env, **group)
        except FileNotFoundError:
            raise HostError("cannot start %s: it is not installed or not on PATH"
                            % (launcher[0] if wine else agent))
        if watchdog:
            try:
                watchdog.stdin.write(b"%d\n" % agent_process.pid)
                watchdog.stdin.flush()
            except OSError:
                pass  # gone: the job goes on without it, as a host without one

        # Each pipe is served by a thread of its own, so no full pipe stalls
        # the job while this host waits on another.
        copies, captured = [], {}
        if input is not None:
            copies.append(threading.Thread(target=copy_in, args=(agent_process.stdin, input)))
        for name in ("stdout", "stderr"):
            stream = getattr(agent_process, name)
            if stream is not None:
                captured[name] = []
                copies.append(threading.Thread(target=copy_out, args=(stream, captured[name])))
        for copy in copies:
            copy.daemon = True
            copy.start()

        # The agent writes the outcome into the record before it deletes the
        # flag file, so once the flag file is gone the record is final. An
        # agent that ends with the flag file still there failed before it
        # could finish the job; then only its exit code tells why.
        deadline = None if timeout is None else time.monotonic() + timeout
        timed_out = False
        try:
            while os.path.exists(flag_path) and agent_process.poll() is None:
                if deadline is not None and time.monotonic() >= deadline:
                    timed_out = True
                    break
                time.sleep(POLL_SECONDS)
            if timed_out:
                end_job(agent_process)
            flag_gone = not os.path.exists(flag_path)
            with open(record_path, "rb") as f:
                data = f.read()
            if not timed_out:
                remaining = None if deadline is None else max(0, deadline - time.monotonic())
                try:
                    exit_code = agent_process.wait(remaining)
                except subprocess.TimeoutExpired:
                    timed_out = True
                    end_job(agent_process)
            if timed_out:
                exit_code = None
            elif sys.platform != "win32":
                # What the program left running would hold the job's pipes:
                # it ends with the job, as the C++ kit's job object ends it.
                try:
                    os.killpg(agent_process.pid, signal.SIGKILL)
                except OSError:
                    pass
            for copy in copies:
                copy.join()
        except BaseException:
            end_job(agent_process)
            raise
        if len(data) >= RECORD.size:
            status, program_exit = struct.unpack_from("<ii", data, STATUS_OFFSET)
        else:
            status, program_exit = None, None
        if wine and exit_code is not None:
            exit_code = widen_wine_exit_code(exit_code, status)
        out = b"".join(captured["stdout"]) if "stdout" in captured else None
        err = b"".join(captured["stderr"]) if "stderr" in captured else None
        return exit_code, status, program_exit, flag_gone, timed_out, out, err
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        if watchdog:
            stop_watchdog(watchdog)


# The watchdog, a process of its own: it reads the job's process group from
# its standard input, a pipe only this host writes to. "done" there ends it;
# the pipe closing without it means this host was ended outright (SIGKILL
# included), and then it ends the job's processes and removes the folder.
WATCHDOG = r"""
import os, shutil, signal, sys
said = b""
while True:
    try:
        chunk = os.read(0, 256)
    except InterruptedError:
        continue
    if not chunk:
        break
    said += chunk
words = said.split()
if b"done" not in words:
    if words:
        try:
            os.killpg(int(words[0]), signal.SIGKILL)
        except (OSError, ValueError):
            pass
    shutil.rmtree(sys.argv[1], ignore_errors=True)
"""


def start_watchdog(folder):
    # A session of its own: a terminal's Ctrl-C and hang-up reach this host,
    # which ends the job itself, and never the watchdog.
    return subprocess.Popen([sys.executable, "-c", WATCHDOG, folder], stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)


def stop_watchdog(watchdog):
    try:
        watchdog.stdin.write(b"done\n")
        watchdog.stdin.close()
    except OSError:
        pass
    watchdog.wait()


def contain_on_windows():
    """Puts this process, and so everything it starts from now on, in a job
    object that ends them all when its one handle closes: when this host
    ends, however it ends (TerminateProcess included), nothing of the job
    runs on. The handle stays open until then. False where the system
    refuses (a job this process is in may not allow another)."""
    import ctypes
    from ctypes import wintypes

    class Basic(ctypes.Structure):
        _fields_ = [("PerProcessUserTimeLimit", ctypes.c_int64),
                    ("PerJobUserTimeLimit", ctypes.c_int64), ("LimitFlags", wintypes.DWORD),
                    ("MinimumWorkingSetSize", ctypes.c_size_t),
                    ("MaximumWorkingSetSize", ctypes.c_size_t),
                    ("ActiveProcessLimit", wintypes.DWORD), ("Affinity", ctypes.c_size_t),
                    ("PriorityClass", wintypes.DWORD), ("SchedulingClass", wintypes.DWORD)]

    class Extended(ctypes.Structure):
        _fields_ = [("BasicLimitInformation", Basic), ("IoInfo", ctypes.c_uint64 * 6),
                    ("ProcessMemoryLimit", ctypes.c_size_t), ("JobMemoryLimit", ctypes.c_size_t),
                    ("PeakProcessMemoryUsed", ctypes.c_size_t),
                    ("PeakJobMemoryUsed", ctypes.c_size_t)]

    JOB_OBJECT_EXTENDED_LIMIT_INFORMATION = 9
    JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE = 0x2000
    kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
    kernel32.CreateJobObjectW.restype = wintypes.HANDLE
    kernel32.CreateJobObjectW.argtypes = (wintypes.LPVOID, wintypes.LPCWSTR)
    kernel32.SetInformationJobObject.argtypes = (wintypes.HANDLE, ctypes.c_int, wintypes.LPVOID,
                                                 wintypes.DWORD)
    kernel32.GetCurrentProcess.restype = wintypes.HANDLE
    kernel32.AssignProcessToJobObject.argtypes = (wintypes.HANDLE, wintypes.HANDLE)
    kernel32.CloseHandle.argtypes = (wintypes.HANDLE,)
    job = kernel32.CreateJobObjectW(None, None)
    if not job:
        return False
    limits = Extended()
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE
    if not (kernel32.SetInformationJobObject(job, JOB_OBJECT_EXTENDED_LIMIT_INFORMATION,
                                             ctypes.byref(limits), ctypes.sizeof(limits)) and
            kernel32.AssignProcessToJobObject(job, kernel32.GetCurrentProcess())):
        kernel32.CloseHandle(job)
        return False
    return True


def end_job(agent_process):
    """Ends the agent and everything it started, and waits for it."""
    if sys.platform == "win32":
        subprocess.run(["taskkill", "/F", "/T", "/PID", str(agent_process.pid)],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    else:
        try:
            os.killpg(agent_process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    agent_process.kill()
    agent_process.wait()


def widen_wine_exit_code(exit_code, status):
    """Wine hands a Windows exit code to Linux cut to its low 8 bits, so the
    agent's 513-518 arrive as 1-6. Only 1 is ambiguous, and the record tells:
    a launch failure leaves its status word there, the others never do."""
    if 1 <= exit_code <= 6:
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


def agent_places(utf8=False):
    # The agent beside this script, or one folder up as in the release zip.
    here = os.path.dirname(os.path.abspath(__file__))
    name = "ntagent-utf8.exe" if utf8 else "ntagent.exe"
    return [os.path.join(folder, name) for folder in (here, os.path.dirname(here))]


def default_agent(utf8=False):
    for candidate in agent_places(utf8):
        if os.path.isfile(candidate):
            return candidate
    raise HostError("no %s at %s: give its path with --agent"
                    % ("ntagent-utf8.exe" if utf8 else "ntagent.exe",
                       " or ".join(agent_places(utf8))))


def main(argv):
    parser = argparse.ArgumentParser(
        description="Run one program through ntagent.exe and print the outcome.")
    parser.add_argument("--agent", default=None, help="path of ntagent.exe")
    parser.add_argument("--utf8", action="store_true",
                        help="names and arguments in any language: the job in UTF-8, through "
                             "the UTF-8 agent (ntagent-utf8.exe; Windows 10 1903 or later)")
    parser.add_argument("--shell", action="store_true",
                        help="run the program through the command interpreter (%%COMSPEC%% /c)")
    parser.add_argument("--dir", default="", help="directory to run the program in")
    parser.add_argument("--wine", action="store_true",
                        help="on Linux: start the agent through wine, paths on Z:")
    parser.add_argument("--signature", default=SIGNATURE,
                        help="record signature to write (to see the agent reject a record)")
    parser.add_argument("--protocol-version", default=PROTOCOL_VERSION,
                        help="record version to write (to see the agent reject a record)")
    parser.add_argument("program", nargs="?", help="program to run: a name or a path")
    parser.add_argument("args", nargs="*", help="its arguments")
    # argparse would also drop a "--" among the program's arguments: every
    # word after the first "--" is the program's, as it is.
    after = []
    if "--" in argv:
        cut = argv.index("--")
        argv, after = argv[:cut], argv[cut + 1:]
    options = parser.parse_args(argv)
    words = ([] if options.program is None else [options.program]) + options.args + after
    if not words:
        parser.error("the program to run is missing")
    program, args, work_dir = words[0], words[1:], options.dir
    for name in ("SIGTERM", "SIGHUP"):
        if hasattr(signal, name):
            signal.signal(getattr(signal, name), stop_on)
    try:
        if options.agent and not os.path.isfile(options.agent):
            raise HostError("no agent at %s: give the path of ntagent.exe with --agent"
                            % options.agent)
        if sys.platform == "win32":
            contain_on_windows()
        result = run(program, args, cwd=work_dir or None, shell=options.shell,
                     wine=options.wine, agent=options.agent or default_agent(options.utf8),
                     utf8=options.utf8, signature=options.signature,
                     version=options.protocol_version)
    except (HostError, OSError) as error:
        print("host.py: %s" % error, file=sys.stderr)
        return EXIT_AGENT_FAILED
    except (KeyboardInterrupt, Stopped) as stop:
        print("host.py: interrupted: the agent and everything it started were ended",
              file=sys.stderr, flush=True)
        # As a shell reports a program a signal ended: 128 + its number.
        return 128 + stop.signum if isinstance(stop, Stopped) else EXIT_INTERRUPTED
    print(result.line, flush=True)
    return result.exit_code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
