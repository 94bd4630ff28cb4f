"""Harness for Kalvento's end-to-end tests.

One test runs in one process (run_case.py), which first gets a network
namespace of its own (as root) and becomes the subreaper of everything it
starts. A Session then gives that test its own Xvfb (or, in Wayland mode, a
headless weston and no X display at all), optionally its own D-Bus
session bus (with the accessibility bus activated from it) and a stand-in
StatusNotifierWatcher, a private HOME with XDG folders and storage root, and
default handlers for web addresses and folders that only record what they were
asked to open. The launcher runs from the installed prefix, or from a copy of
it that lacks its runtime or runs the fixture server.

Waits poll with deadlines rather than sleeping for a "long enough".
"""

import ctypes
import errno
import fcntl
import html.parser
import http.cookiejar
import http.server
import json
import os
import random
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request
import zlib

PREFIX = os.environ.get("KALVENTO_E2E_PREFIX", "")
FIXTURES = os.environ.get("KALVENTO_E2E_FIXTURES", "")
ARTIFACTS = os.environ.get("KALVENTO_E2E_ARTIFACTS", "")
HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"

SCREEN = "1920x1080x24"
# The headless compositor's one output; its socket lives in the session's own
# XDG_RUNTIME_DIR, so the name need not be unique beyond the session.
WAYLAND_OUTPUT = (1600, 1000)
WAYLAND_SOCKET = "wayland-1"
BASE_URL = "http://127.0.0.1:3210"
# Set in every launcher's environment: its whole process tree inherits it.
MARKER = "KALVENTO_E2E_SESSION"

# The session a test process runs, and the last one (whose folder run_case.py
# reports or removes).
current_session = None
last_session = None


# ---------------------------------------------------------------- process setup

CLONE_NEWNET = 0x40000000
PR_SET_CHILD_SUBREAPER = 36
SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1


def isolate_process():
    """Gives this process its own loopback (as root) and makes it the reaper of
    every process it starts, so a launcher's orphans are still ours to count.
    Must run before any thread exists."""
    libc = ctypes.CDLL(None, use_errno=True)
    if os.geteuid() == 0:
        if libc.unshare(CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "unshare(CLONE_NEWNET) failed")
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as control:
            request = struct.pack("16sh14x", b"lo", 0)
            flags = struct.unpack("16sh14x", fcntl.ioctl(control, SIOCGIFFLAGS, request))[1]
            fcntl.ioctl(control, SIOCSIFFLAGS, struct.pack("16sh14x", b"lo", flags | IFF_UP))
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER) failed")


def wait_until(condition, timeout, what, interval=0.05):
    """Polls condition until it returns something true; returns that value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def holds_for(condition, duration, interval=0.05):
    """True when condition stays true for the whole duration."""
    deadline = time.monotonic() + duration
    while time.monotonic() < deadline:
        if not condition():
            return False
        time.sleep(interval)
    return bool(condition())


def read_line_from_fd(fd, timeout, what):
    """Reads one line a starting daemon writes to a pipe, then closes the pipe."""
    data = b""
    deadline = time.monotonic() + timeout
    try:
        while not data.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise AssertionError(f"{what} did not start within {timeout} s")
            chunk = os.read(fd, 256)
            if not chunk:
                raise AssertionError(f"{what} exited before it was ready")
            data += chunk
    finally:
        os.close(fd)
    return data.decode().strip()


def read_records(path):
    """The JSON lines a stand-in or the fixture recorded, oldest first; none yet
    while the file does not exist."""
    try:
        with open(path) as recorded:
            return [json.loads(line) for line in recorded if line.strip()]
    except (FileNotFoundError, TypeError):
        return []


def proc_children(parent):
    """(pid, state) of every process whose parent is parent."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == parent:
            found.append((int(entry), fields[0]))
    return found


def descendants(root):
    """Every living process below root."""
    result = []
    pending = [root]
    while pending:
        for pid, state in proc_children(pending.pop()):
            if state != "Z":
                result.append(pid)
            pending.append(pid)
    return result


def alive(pid):
    """Whether pid is a running (not exited) process."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            return cmdline.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return "?"


def link_or_copy(source, target):
    try:
        os.link(source, target)
    except OSError:
        shutil.copy2(source, target)


def rss_mib(pid):
    """The resident memory of pid in MiB, or None once it has gone."""
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return None


# ---------------------------------------------------------------- mounts

CLONE_NEWNS = 0x00020000
MS_RDONLY = 0x1
MS_REMOUNT = 0x20
MS_BIND = 0x1000
MS_REC = 0x4000
MS_PRIVATE = 0x40000
MNT_DETACH = 0x2


def _mount(source, target, kind, flags, options=None):
    libc = ctypes.CDLL(None, use_errno=True)
    encode = lambda text: text.encode() if text is not None else None  # noqa: E731
    if libc.mount(encode(source), encode(target), encode(kind), ctypes.c_ulong(flags),
                  encode(options)) != 0:
        error = ctypes.get_errno()
        raise OSError(error, f"mount {source} on {target}: {os.strerror(error)}")


def private_mounts():
    """Moves this process into a mount namespace of its own, so what it mounts
    reaches only the processes it starts from then on (its session and
    launchers) and vanishes with them. Root only. Call at the start of a case,
    before the session starts anything: unshare refuses a threaded process."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0:
        error = ctypes.get_errno()
        raise OSError(error, f"unshare(CLONE_NEWNS): {os.strerror(error)}")
    _mount(None, "/", None, MS_REC | MS_PRIVATE)


def mount_tmpfs(target, size):
    """A fresh tmpfs of size bytes (rounded up to pages) on target."""
    os.makedirs(target, exist_ok=True)
    _mount("tmpfs", target, "tmpfs", 0, f"size={size},mode=0755")


def bind_read_only(folder):
    """folder, read-only in place: as root, permission bits would not stop a write."""
    _mount(folder, folder, None, MS_BIND)
    _mount(None, folder, None, MS_REMOUNT | MS_BIND | MS_RDONLY)


def unmount(target):
    ctypes.CDLL(None, use_errno=True).umount2(target.encode(), MNT_DETACH)


def fill_file_system(folder):
    """Writes a file in folder until the file system is full; returns its size."""
    written = 0
    block = b"\0" * 4096
    with open(os.path.join(folder, "vulling"), "wb", buffering=0) as out:
        while True:
            try:
                written += out.write(block)
            except OSError as error:
                if error.errno != errno.ENOSPC:
                    raise
                return written


# ---------------------------------------------------------------- HTTP

def http_answer(request, opener=None, timeout=5):
    """(status, headers, body) of a request; an error status is an answer too."""
    try:
        with (opener.open if opener else urllib.request.urlopen)(request, timeout=timeout) as answer:
            return answer.status, answer.headers, answer.read()
    except urllib.error.HTTPError as error:
        with error:
            return error.code, error.headers, error.read()


class _LoginForm(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.action = None
        self.method = None
        self.fields = {}

    def handle_starttag(self, tag, attributes):
        attributes = dict(attributes)
        if tag == "form":
            self.action, self.method = attributes.get("action"), attributes.get("method")
        elif tag == "input" and self.action is not None:
            self.fields[attributes["name"]] = attributes.get("value", "")


class BrowserStandIn:
    """The user's browser, for what "Open in browser" hands the recording
    handler: a fresh cookie jar, the page's form read from the file and posted
    as a page opened from a file posts it (Origin: null), redirects followed."""

    def __init__(self):
        self.jar = http.cookiejar.CookieJar()
        self.opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(self.jar))

    @staticmethod
    def login_file(opened):
        """The file's path, whether the handler got it as a path or a file URI."""
        if opened.startswith("file://"):
            return urllib.parse.unquote(urllib.parse.urlsplit(opened).path)
        return opened

    @classmethod
    def read_form(cls, opened):
        form = _LoginForm()
        with open(cls.login_file(opened), encoding="utf-8") as page:
            form.feed(page.read())
        return form

    def follow(self, opened, form=None):
        """Posts the login in the file (or an earlier read form): (status,
        final address, body) of where the browser ends up."""
        form = form or self.read_form(opened)
        request = urllib.request.Request(
            form.action, data=urllib.parse.urlencode(form.fields).encode(), method="POST",
            headers={"Origin": "null", "Content-Type": "application/x-www-form-urlencoded"})
        try:
            with self.opener.open(request, timeout=5) as answer:
                return answer.status, answer.url, answer.read()
        except urllib.error.HTTPError as error:
            with error:
                return error.code, error.url, error.read()

    def get(self, path):
        return http_answer(urllib.request.Request(BASE_URL + path), self.opener)

    def cookies(self):
        return {cookie.name: cookie.value for cookie in self.jar}


# ---------------------------------------------------------------- another account

class OtherAccount:
    """A second local account on this machine, made for one case and removed
    after it: what another user (a family member, a colleague on the same
    terminal server) can reach of the launcher's files and port. Root only.
    The account's processes run in the case's network namespace, so they see
    the launcher's loopback ports."""

    def __init__(self):
        if os.geteuid() != 0:
            raise unittest.SkipTest("another account needs root")
        self.name = f"kalvento-b{os.getpid()}"[:32]
        # useradd takes a lock on the account files; cases starting at once wait their turn.
        for attempt in range(60):
            made = subprocess.run(["useradd", "--no-create-home", "--shell", "/usr/sbin/nologin",
                                   "--user-group", self.name], capture_output=True, text=True)
            if made.returncode == 0:
                break
            if made.returncode == 9:  # left by an earlier case of this pid
                break
            time.sleep(0.2 + random.random() * 0.3)
        else:
            raise AssertionError(f"useradd {self.name} failed: {made.stderr}")
        import pwd
        self.uid = pwd.getpwnam(self.name).pw_uid

    def run(self, *argv, timeout=20, **options):
        """argv as this account (runuser), its output captured as text."""
        return subprocess.run(["runuser", "-u", self.name, "--", *argv], capture_output=True,
                              text=True, timeout=timeout, stdin=subprocess.DEVNULL, **options)

    def can_read(self, path):
        """Whether this account can list (a folder) or read (a file) path."""
        probe = ("import os, sys\n"
                 "p = sys.argv[1]\n"
                 "try:\n"
                 "    os.listdir(p) if os.path.isdir(p) else open(p, 'rb').read(1)\n"
                 "except OSError:\n"
                 "    sys.exit(1)\n")
        return self.run(PYTHON, "-c", probe, path).returncode == 0

    def close(self):
        for attempt in range(60):
            # A run that timed out can leave the account's process behind, which userdel refuses.
            for pid in self.processes():
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            removed = subprocess.run(["userdel", self.name], capture_output=True)
            if removed.returncode in (0, 6):  # gone, or never made
                return
            time.sleep(0.2 + random.random() * 0.3)
        raise AssertionError(f"userdel {self.name} failed: {removed.stderr!r}")

    def processes(self):
        """The pids of the processes that run as this account."""
        pids = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    if os.stat(f"/proc/{entry}").st_uid == self.uid:
                        pids.append(int(entry))
                except (FileNotFoundError, AttributeError):
                    pass
        return pids


# ---------------------------------------------------------------- X11

class ClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("client", ClientMessageEvent), ("pad", ctypes.c_long * 24)]


class X11:
    """What a window manager would do, for a server that has none."""

    ClientMessage = 33

    def __init__(self, display):
        self.display = display
        self.lib = ctypes.CDLL("libX11.so.6")
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XInternAtom.restype = ctypes.c_ulong
        self.lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                        ctypes.c_long, ctypes.c_void_p]
        self.lib.XFlush.argtypes = [ctypes.c_void_p]
        self.lib.XCloseDisplay.argtypes = [ctypes.c_void_p]

    def keyboard(self):
        """A connection that types through XTEST, much faster than one xdotool
        call per key; keys go to the focused window or, without one, the
        window under the pointer."""
        return Keyboard(self.display)

    def request_close(self, window):
        """Sends WM_DELETE_WINDOW, as a window manager's close button does."""
        connection = self.lib.XOpenDisplay(self.display.encode())
        if not connection:
            raise AssertionError(f"cannot open display {self.display}")
        try:
            event = XEvent()
            event.client.type = X11.ClientMessage
            event.client.window = window
            event.client.message_type = self.lib.XInternAtom(connection, b"WM_PROTOCOLS", 0)
            event.client.format = 32
            event.client.data[0] = self.lib.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
            event.client.data[1] = 0  # CurrentTime
            if not self.lib.XSendEvent(connection, window, 0, 0, ctypes.byref(event)):
                raise AssertionError("XSendEvent failed")
            self.lib.XFlush(connection)
        finally:
            self.lib.XCloseDisplay(connection)


class Keyboard:
    """Key taps through XTEST on a display connection of its own."""

    def __init__(self, display):
        self.x = ctypes.CDLL("libX11.so.6")
        self.xtest = ctypes.CDLL("libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtest.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                 ctypes.c_ulong]
        self.connection = self.x.XOpenDisplay(display.encode())
        if not self.connection:
            raise AssertionError(f"cannot open display {display}")

    def tap(self, keysym):
        """Presses and releases one key (an X keysym, e.g. 0xff0d for Return)."""
        code = self.x.XKeysymToKeycode(self.connection, keysym)
        self.xtest.XTestFakeKeyEvent(self.connection, code, 1, 0)
        self.xtest.XTestFakeKeyEvent(self.connection, code, 0, 0)
        self.x.XSync(self.connection, 0)

    def close(self):
        if self.connection:
            self.x.XCloseDisplay(self.connection)
            self.connection = None


def write_png(path, width, height, rgb):
    """A plain 8-bit RGB PNG, so no image tool has to be trusted with the file."""
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    stride = width * 3
    raw = b"".join(b"\0" + rgb[y * stride:(y + 1) * stride] for y in range(height))
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        out.write(chunk(b"IEND", b""))


def parse_ppm(data):
    """(width, height, rgb bytes) of a binary PPM with maximum value 255."""
    fields = []
    position = 2
    if not data.startswith(b"P6"):
        raise AssertionError("screenshot is not a PPM image")
    while len(fields) < 3:
        while data[position:position + 1].isspace():
            position += 1
        if data[position:position + 1] == b"#":
            position = data.index(b"\n", position)
            continue
        end = position
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(int(data[position:end]))
        position = end
    width, height, maximum = fields
    if maximum != 255:
        raise AssertionError(f"unexpected PPM depth {maximum}")
    return width, height, data[position + 1:position + 1 + width * height * 3]


# ---------------------------------------------------------------- launcher

class Launcher:
    """One started kalvento process, its output captured in a file."""

    def __init__(self, popen, output, prefix):
        self.popen = popen
        self.pid = popen.pid
        self.output = output
        self.prefix = prefix  # the installed tree it runs from

    def running(self):
        return self.popen.poll() is None

    def wait(self, timeout):
        """The exit status; fails when it does not come within timeout."""
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(
                f"launcher {self.pid} still runs after {timeout} s") from None

    def signal(self, number):
        self.popen.send_signal(number)


# ---------------------------------------------------------------- session

class Session:
    """One isolated desktop session for one test. With watcher, a
    StatusNotifierWatcher takes the status item; with tray_host=False it says
    that no host shows what it holds (until register_tray_host)."""

    def __init__(self, bus=True, watcher=False, notifications=False, handlers=True,
                 wayland=False, tray_host=True):
        global current_session, last_session
        if current_session is not None:
            raise RuntimeError("one session per process: run each case through run_case.py")
        if not PREFIX or not FIXTURES:
            raise RuntimeError("KALVENTO_E2E_PREFIX and KALVENTO_E2E_FIXTURES must be set")
        current_session = last_session = self
        self.root = tempfile.mkdtemp(prefix="kalvento-e2e-")
        self.marker = os.path.basename(self.root)
        self.launchers = []
        self.infrastructure = []
        self.holders = []
        self.copies = 0
        self._accessibility = None
        self._bus = None
        self.bus_address = None
        self.watcher_record = None
        self.display = None
        self.x11 = None
        self.wayland_display = None
        self.notification_record = None

        self.home = self.path("home")
        # The default root under the session's own XDG_DATA_HOME, as a user has
        # it (the variable below names the same folder).
        self.storage_root = self.path("home/.local/share/Kalvento")
        self.opened_file = self.path("opened.txt")
        self.record_file = self.path("fixture-records.jsonl")
        self.xdg = {
            "XDG_DATA_HOME": self.path("home/.local/share"),
            "XDG_CONFIG_HOME": self.path("home/.config"),
            "XDG_STATE_HOME": self.path("home/.local/state"),
            "XDG_CACHE_HOME": self.path("home/.cache"),
            "XDG_RUNTIME_DIR": self.path("runtime"),
        }
        for folder in self.xdg.values():
            os.makedirs(folder, exist_ok=True)
        os.chmod(self.xdg["XDG_RUNTIME_DIR"], 0o700)
        if handlers:
            self._install_recorder()
        else:
            self._install_no_handlers()

        try:
            if wayland:
                self.wayland_display = self._start_weston()
            else:
                self.display = self._start_xvfb()
                self.x11 = X11(self.display)
            if bus:
                self.bus_address = self._start_bus()
                if watcher:
                    self._start_watcher(tray_host)
                if notifications:
                    self._start_notification_server()
        except BaseException:
            self.close()
            raise

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def other_account(self):
        """A second local account (OtherAccount), removed when the session ends.
        The session's own folders (its root, HOME and the XDG folders above the
        launcher's) become 0755, as many homes are, so whatever keeps the other
        account out is the launcher's own doing."""
        account = OtherAccount()
        self.holders.append(account)
        for folder in [self.root, self.home, *self.xdg.values(),
                       os.path.dirname(self.xdg["XDG_DATA_HOME"])]:
            if folder != self.xdg["XDG_RUNTIME_DIR"]:
                os.chmod(folder, 0o755)
        return account

    # ------------------------------------------------------------ environment

    # Variables of the calling desktop that would leak into the test's session.
    DROPPED = ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS",
               "NO_AT_BRIDGE", "GTK_A11Y", "GTK_MODULES", "GTK_USE_PORTAL", "GDK_BACKEND",
               "SESSION_MANAGER", "XAUTHORITY", "BROWSER", "HOME", "DESKTOP_SESSION")

    def environment(self, extra=None):
        env = {key: value for key, value in os.environ.items()
               if key not in self.DROPPED and not key.startswith(("XDG_", "ADMIN_", "KALVENTO_"))}
        env.update(self.xdg)
        if self.wayland_display:
            # As a Wayland desktop starts its programs: no DISPLAY, no GDK_BACKEND.
            env["WAYLAND_DISPLAY"] = self.wayland_display
        elif self.display:
            env.update({"DISPLAY": self.display, "GDK_BACKEND": "x11"})
        env.update({
            "HOME": self.home,
            "ADMIN_DESKTOP_STORAGE_ROOT": self.storage_root,
            # Without a bus of its own the session gets an address that leads
            # nowhere, so GLib cannot fall back to autolaunching one over X11.
            "DBUS_SESSION_BUS_ADDRESS": self.bus_address or f"unix:path={self.path('no-bus')}",
        })
        env.update(extra or {})
        return env

    RECORDED = ("x-scheme-handler/http", "x-scheme-handler/https", "inode/directory")

    def _install_recorder(self, kinds=RECORDED):
        """Default handlers for http, https and folders (and whatever else
        also_record adds) that write down their argument."""
        script = self.path("recorder.sh")
        with open(script, "w") as out:
            out.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{self.opened_file}'\n"
                      f"env > '{self.path('handler-environment.tmp')}' && "
                      f"mv '{self.path('handler-environment.tmp')}' "
                      f"'{self.path('handler-environment.txt')}'\n")
        os.chmod(script, 0o755)
        applications = os.path.join(self.xdg["XDG_DATA_HOME"], "applications")
        os.makedirs(applications, exist_ok=True)
        with open(os.path.join(applications, "recorder.desktop"), "w") as out:
            out.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                      f"Exec={script} %u\nMimeType={';'.join(kinds)};\nNoDisplay=true\n")
        with open(os.path.join(self.xdg["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as out:
            out.write("[Default Applications]\n")
            out.writelines(f"{kind}=recorder.desktop\n" for kind in kinds)

    def _install_no_handlers(self, kinds=RECORDED):
        """No program at all for http, https and folders, as on a desktop
        without a browser or file manager: no defaults, and whatever the
        system's own applications claim for them is taken away."""
        claimed = {kind: [] for kind in kinds}
        # The launcher's environment has no XDG_DATA_DIRS: GLib's default.
        for folder in ("/usr/local/share", "/usr/share"):
            applications = os.path.join(folder, "applications")
            try:
                names = sorted(os.listdir(applications))
            except OSError:
                continue
            for name in names:
                if not name.endswith(".desktop"):
                    continue
                try:
                    with open(os.path.join(applications, name), errors="replace") as entry:
                        text = entry.read()
                except OSError:
                    continue
                types = [line.split("=", 1)[1].split(";") for line in text.splitlines()
                         if line.startswith("MimeType=")]
                for kind in kinds:
                    if types and kind in types[0]:
                        claimed[kind].append(name)
        with open(os.path.join(self.xdg["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as out:
            out.write("[Default Applications]\n[Removed Associations]\n")
            out.writelines(f"{kind}={';'.join(names)};\n"
                           for kind, names in claimed.items() if names)

    def also_record(self, *kinds):
        """Sends these MIME types and x-scheme-handler/... kinds to the recorder
        too, so a leak to a handler the launcher should never use is caught.
        Call before starting a launcher."""
        self._install_recorder(tuple(dict.fromkeys(self.RECORDED + kinds)))

    def handler_environment(self):
        """The environment the last default handler was started with, as lines."""
        try:
            with open(self.path("handler-environment.txt")) as recorded:
                return recorded.read().splitlines()
        except FileNotFoundError:
            return []

    def opened(self):
        """What the default handlers were asked to open, in order."""
        try:
            with open(self.opened_file) as recorded:
                return recorded.read().splitlines()
        except FileNotFoundError:
            return []

    # ------------------------------------------------------------ daemons

    def _daemon(self, argv, env=None, ready_fd=None):
        log = open(self.path(os.path.basename(argv[0]) + ".log"), "ab")
        process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=subprocess.STDOUT,
                                   pass_fds=(ready_fd,) if ready_fd is not None else ())
        log.close()
        self.infrastructure.append(process)
        return process

    def _start_xvfb(self):
        # An explicit display number, so the server takes the global lock file:
        # without one, servers in other network namespaces would pick the same
        # number and share its files under /tmp. A lost race just tries the next.
        first = random.randrange(200, 900)
        for number in range(first, first + 100):
            if os.path.exists(f"/tmp/.X{number}-lock"):
                continue
            read_end, write_end = os.pipe()
            process = self._daemon(["Xvfb", f":{number}", "-displayfd", str(write_end),
                                    "-screen", "0", SCREEN, "-nolisten", "tcp", "-noreset"],
                                   ready_fd=write_end)
            os.close(write_end)
            try:
                return ":" + read_line_from_fd(read_end, 20, "Xvfb")
            except AssertionError:
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    raise AssertionError("Xvfb does not start") from None
                self.infrastructure.remove(process)
        raise AssertionError("no free X display number")

    def _start_weston(self):
        """A headless weston on the session's runtime folder. --debug lets
        weston-screenshooter in. The headless backend has no seat: GTK then
        prints gdk_seat_* criticals and no key can be typed; AT-SPI works."""
        width, height = WAYLAND_OUTPUT
        env = self.environment()
        env.pop("WAYLAND_DISPLAY", None)
        process = self._daemon(["weston", "--backend=headless-backend.so", "--use-pixman",
                                f"--width={width}", f"--height={height}",
                                f"--socket={WAYLAND_SOCKET}", "--no-config", "--debug"],
                               env=env)
        socket_path = os.path.join(self.xdg["XDG_RUNTIME_DIR"], WAYLAND_SOCKET)

        def accepting():
            if process.poll() is not None:
                raise AssertionError(f"weston exited with {process.returncode}")
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
                try:
                    probe.connect(socket_path)
                    return True
                except OSError:
                    return False
        wait_until(accepting, 20, "weston's socket")
        return WAYLAND_SOCKET

    def _start_bus(self):
        read_end, write_end = os.pipe()
        env = self.environment({"DBUS_SESSION_BUS_ADDRESS": ""})
        del env["DBUS_SESSION_BUS_ADDRESS"]
        self._daemon(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                      f"--address=unix:path={self.path('runtime', 'bus')}",
                      f"--print-address={write_end}"], env=env, ready_fd=write_end)
        os.close(write_end)
        return read_line_from_fd(read_end, 20, "dbus-daemon")

    def _start_stand_in(self, what, script, first, *rest):
        """Starts one of this folder's stand-ins on the session's bus with first, the
        pipe it says it is ready on, and rest as its arguments; returns once it is."""
        read_end, write_end = os.pipe()
        self._daemon([PYTHON, os.path.join(HERE, script), first, str(write_end), *rest],
                     env=self.environment(), ready_fd=write_end)
        os.close(write_end)
        read_line_from_fd(read_end, 20, what)

    def _start_recording_stand_in(self, what, script, record_name):
        """Starts a stand-in that records its calls in the session's folder; returns
        a function that reads them, oldest first."""
        record = self.path(record_name)
        self._start_stand_in(what, script, record)
        return lambda: read_records(record)

    def _start_watcher(self, host):
        self.watcher_record = self.path("watcher.jsonl")
        self._start_stand_in("the status notifier watcher", "status_watcher.py",
                             self.watcher_record, *([] if host else ["--no-host"]))

    def _start_notification_server(self):
        self.notification_record = self.path("notifications.jsonl")
        self._start_stand_in("the notification server", "notification_server.py",
                             self.notification_record)

    def start_file_manager(self):
        """Starts file_manager.py, an org.freedesktop.FileManager1 on the
        session's bus that records its calls; returns a function that reads
        them, oldest first."""
        return self._start_recording_stand_in("the file manager", "file_manager.py",
                                              "file-manager.jsonl")

    def start_settings_portal(self, color_scheme, version=2):
        """Starts settings_portal.py, the desktop portal's settings on the
        session's bus with org.freedesktop.appearance color-scheme (0 no
        preference, 1 dark, 2 light; version 1 answers only Read, as Debian
        12's portal does); returns a SettingsPortal to change it and read the
        calls it had."""
        record = self.path("settings-portal.jsonl")
        self._start_stand_in("the settings portal", "settings_portal.py", record,
                             "--color-scheme", str(color_scheme), "--version", str(version))
        return SettingsPortal(self, record)

    def start_full_screen_manager(self):
        """Starts full_screen_manager.py, which grants and ends a window's full
        screen as a window manager does; returns a function that reads the
        requests it had, oldest first."""
        return self._start_recording_stand_in("the full-screen manager",
                                              "full_screen_manager.py", "full-screen.jsonl")

    def start_session_manager(self):
        """Starts session_manager.py, an org.gnome.SessionManager on the
        session's bus that records the inhibits GTK asks it for; returns a
        function that reads them, oldest first. Before the launcher: GTK looks
        for a session manager as the application starts."""
        return self._start_recording_stand_in("the session manager", "session_manager.py",
                                              "session-manager.jsonl")

    def own_clipboard(self, text):
        """Puts text on the session's clipboard as another program's
        (clipboard_owner.py, which holds it until the session ends)."""
        self._start_stand_in("the clipboard owner", "clipboard_owner.py", text)

    def notification_events(self, event=None):
        """What the session's notification server recorded (see
        notification_server.py), oldest first; only one kind of event when given."""
        return [entry for entry in read_records(self.notification_record)
                if event is None or entry["event"] == event]

    def notifications(self):
        """The notifications shown so far, oldest first."""
        return self.notification_events("notify")

    def wait_for_notification(self, summary, timeout=10):
        """The first notification shown with that title."""
        return wait_until(
            lambda: next((entry for entry in self.notifications()
                          if entry["summary"] == summary), None),
            timeout, f"a notification {summary!r}")

    def invoke_notification_action(self, identifier, action_key):
        """Clicks a notification's button (or, for "default", the notification)."""
        import dbus
        server = self.bus().get_object("org.freedesktop.Notifications",
                                       "/org/freedesktop/Notifications")
        server.InvokeAction(dbus.UInt32(identifier), action_key,
                            dbus_interface="nl.kalvento.Test.NotificationServer")

    def bus(self):
        """A plain connection to the session bus, for direct calls."""
        if self._bus is None:
            import dbus
            self._bus = dbus.bus.BusConnection(self.bus_address)
        return self._bus

    def application_name(self, pid, timeout=15):
        """The well-known bus name process pid registered as a GApplication."""
        def find():
            daemon = self.bus().get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
            for name in daemon.ListNames(dbus_interface="org.freedesktop.DBus"):
                if name.startswith(":") or not name.startswith("nl.kalvento."):
                    continue
                try:
                    if daemon.GetConnectionUnixProcessID(
                            name, dbus_interface="org.freedesktop.DBus") == pid:
                        return str(name)
                except Exception:
                    continue
            return None
        return wait_until(find, timeout, f"process {pid} to own its application name")

    def activate_application_action(self, pid, action, parameter=None):
        """Activates an action the application exports, as the desktop shell
        does (its Quit activates "quit"), through gdbus as a shell's would;
        parameter, when given, is the GVariant text of the action's parameter
        ("<'text'>")."""
        name = self.application_name(pid)
        path = "/" + name.replace(".", "/").replace("-", "_")
        subprocess.run(["gdbus", "call", "--session", "--dest", name, "--object-path", path,
                        "--method", "org.gtk.Actions.Activate", action,
                        f"[{parameter}]" if parameter is not None else "[]", "{}"],
                       env=self.environment(), check=True, capture_output=True, timeout=20)

    def register_tray_host(self, pid):
        """A StatusNotifier host comes to the session's watcher; returns once
        the launcher's main loop has had the watcher's signal (an action call
        sent after it is answered from that loop)."""
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher",
                        "--object-path", "/StatusNotifierWatcher", "--method",
                        "org.kde.StatusNotifierWatcher.RegisterStatusNotifierHost",
                        "org.kde.StatusNotifierHost-e2e"],
                       env=self.environment(), check=True, capture_output=True, timeout=20)
        name = self.application_name(pid)
        subprocess.run(["gdbus", "call", "--session", "--dest", name, "--object-path",
                        "/" + name.replace(".", "/").replace("-", "_"),
                        "--method", "org.gtk.Actions.List"],
                       env=self.environment(), check=True, capture_output=True, timeout=20)

    def status_item(self, timeout=15):
        """The first status item that registered with the session's watcher."""
        entry = wait_until(lambda: (read_records(self.watcher_record) or [None])[0], timeout,
                           "a status item to register")
        return StatusItem(self.bus(), entry["service"], entry["path"])

    # ------------------------------------------------------------ bundles

    def prefix_copy(self, without_runtime=False, fixture=None, script="fixture_server.js"):
        """A copy of the installed prefix. without_runtime removes the bundled
        runtime; fixture (modes) makes app/server.js run the fixture server, or
        script, another server of tests/fixtures that wraps it."""
        self.copies += 1
        target = self.path(f"prefix-{self.copies}")
        shutil.copytree(PREFIX, target, symlinks=True, copy_function=link_or_copy)
        resources = os.path.join(target, "share", "kalvento")
        if without_runtime:
            os.remove(os.path.join(resources, "runtime", "node"))
        if fixture is not None:
            server = os.path.join(resources, "app", "server.js")
            os.remove(server)  # a hard link to the installed file: never write through it
            with open(server, "w") as out:
                out.write(f"require({json.dumps(os.path.join(FIXTURES, script))});\n")
        return target

    def fixture_environment(self, modes="healthy"):
        return {"KALVENTO_FIXTURE": modes, "KALVENTO_FIXTURE_RECORD": self.record_file}

    def records(self, event=None):
        return [entry for entry in read_records(self.record_file)
                if event is None or entry["event"] == event]

    def page_report(self, stage, timeout=20):
        """The latest report a hostile page posted for that stage, once there is one."""
        def find():
            found = [entry["body"] for entry in self.records("report")
                     if entry["body"].get("stage") == stage]
            return found[-1] if found else None
        return wait_until(find, timeout, f"the page's {stage} report")

    def server_log(self):
        try:
            with open(os.path.join(self.storage_root, "logs", "server.log"),
                      errors="replace") as log:
                return log.read()
        except FileNotFoundError:
            return ""

    # ------------------------------------------------------------ launcher

    def start(self, prefix=None, env=None, session_bus=True, umask=-1,
              standard_fds_closed=False, arguments=(), program=None):
        """Starts kalvento from prefix (the installed one by default), or the
        program at program, with arguments on its command line. Without
        session_bus it gets no bus even when the session has one; it still
        finds the accessibility bus through the display, as on a desktop.
        umask (when not -1) is the launcher's; standard_fds_closed starts it
        with descriptors 0, 1 and 2 closed (through a shell that closes them
        and then becomes the launcher, so the pid is the launcher's). program,
        when given, is what it is started by instead of prefix's bin/kalvento:
        a name is looked up on the PATH of its environment, as a shell does."""
        index = len(self.launchers) + 1
        output = self.path(f"launcher-{index}.out")
        extra = {MARKER: self.marker, **(env or {})}
        if not session_bus:
            extra["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={self.path('no-bus')}"
        argv = [program or os.path.join(prefix or PREFIX, "bin", "kalvento"), *arguments]
        if standard_fds_closed:
            argv = ["/bin/sh", "-c", 'exec "$0" <&- >&- 2>&-', *argv]
        with open(output, "wb") as out:
            popen = subprocess.Popen(argv, env=self.environment(extra), cwd=self.home,
                                     stdin=subprocess.DEVNULL, stdout=out,
                                     stderr=subprocess.STDOUT, umask=umask)
        launcher = Launcher(popen, output, prefix or PREFIX)
        self.launchers.append(launcher)
        return launcher

    def start_fixture(self, modes="healthy", **options):
        """Starts a launcher on a copy of the bundle whose server is the fixture
        server in those modes; options as for start."""
        return self.start(self.prefix_copy(fixture=modes), self.fixture_environment(modes),
                          **options)

    def start_showing(self, modes="healthy"):
        """Starts a launcher on the fixture server (its modes) and waits until
        its window shows; returns the launcher and the window's accessible frame."""
        access = self.accessibility()
        launcher = self.start_fixture(modes)
        frame = access.wait_for(launcher.pid, "frame", "Kalvento", showing=True)
        return launcher, frame

    def hide_window(self, launcher, frame):
        """Closes the launcher's window as a window manager's close button does,
        and waits until it is hidden."""
        self.request_close(self.wait_for_window(launcher.pid))
        wait_until(lambda: not self.accessibility().showing(frame), 5, "the window to hide")

    def server_pid(self, launcher, timeout=15):
        """The pid of the launcher's server child once it runs."""
        def find():
            for pid, state in proc_children(launcher.pid):
                if state != "Z" and "server.js" in command_line(pid):
                    return pid
            return None
        return wait_until(find, timeout, "the launcher's server child")

    def hold_ports(self, first=3210, last=3219):
        """Listens on 127.0.0.1 on every port of the range, as other programs would."""
        for port in range(first, last + 1):
            holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            holder.bind(("127.0.0.1", port))
            holder.listen(1)
            self.holders.append(holder)

    @staticmethod
    def start_environment(pid):
        """The environment process pid was started (or last executed) with, as
        /proc keeps it: also the variables the process took out of its own."""
        with open(f"/proc/{pid}/environ", "rb") as environ:
            entries = environ.read().split(b"\0")
        return dict(entry.decode(errors="replace").split("=", 1)
                    for entry in entries if b"=" in entry)

    def server_session(self, launcher):
        """The session secret the launcher gave its server. A server takes it
        out of its environment as it starts, but /proc keeps the environment it
        was started with, for its own user and root."""
        with open(f"/proc/{self.server_pid(launcher)}/environ", "rb") as environ:
            for entry in environ.read().split(b"\0"):
                if entry.startswith(b"ADMIN_LAUNCHER_SESSION="):
                    return entry.split(b"=", 1)[1].decode()
        raise AssertionError("the server has no ADMIN_LAUNCHER_SESSION")

    def window_request(self, launcher, path, timeout=5):
        """GET of path from the server as the window asks: with the session
        cookie. The answer's (status, headers, body)."""
        request = urllib.request.Request(
            BASE_URL + path, headers={"Cookie": f"kalvento_session={self.server_session(launcher)}"})
        return http_answer(request, timeout=timeout)

    def login_folder(self):
        """Where "Open in browser" puts its login files."""
        return os.path.join(self.xdg["XDG_RUNTIME_DIR"], "kalvento")

    def wait_for_log(self, text, timeout=10):
        return wait_until(lambda: text in self.server_log(), timeout, f"{text!r} in server.log")

    # ------------------------------------------------------------ X11 and input

    def xdotool(self, *args, check=True):
        result = subprocess.run(["xdotool", *map(str, args)], env=self.environment(),
                                capture_output=True, text=True, timeout=20)
        if check and result.returncode != 0:
            raise AssertionError(f"xdotool {' '.join(map(str, args))} failed: {result.stderr}")
        return result.stdout

    def windows(self, pid=None, name="^Kalvento$"):
        """Ids of the mapped windows with that title (of one process when pid is given)."""
        args = ["search", "--onlyvisible"]
        if pid is not None:
            args += ["--all", "--pid", pid]
        out = self.xdotool(*args, "--name", name, check=False)
        return [int(line) for line in out.split()]

    def wait_for_window(self, pid, timeout=20):
        return wait_until(lambda: (self.windows(pid) or [None])[0], timeout,
                          f"a mapped window of process {pid}")

    def geometry(self, window):
        """(x, y, width, height) of a window, in root coordinates."""
        values = dict(line.split("=", 1) for line in
                      self.xdotool("getwindowgeometry", "--shell", window).split())
        return tuple(int(values[key]) for key in ("X", "Y", "WIDTH", "HEIGHT"))

    def press(self, window, keys):
        """Focuses the window and types keys through XTEST, as a user at the keyboard."""
        self.xdotool("windowfocus", "--sync", window)
        self.xdotool("key", "--clearmodifiers", keys)

    def type_into(self, access, pid, window, name, text):
        """Types text into the page's entry of that name once it has the keyboard focus:
        keys typed before the page has focused it are lost, on a busy machine too."""
        self.xdotool("windowfocus", "--sync", window)
        field = access.wait_for(pid, "entry", name)
        wait_until(lambda: access.focused(field), 10, f"the field {name!r} to take the focus")
        self.xdotool("type", "--delay", "20", text)
        wait_until(lambda: field.queryText().getText(0, -1) == text, 10,
                   f"the typed text in the field {name!r}")
        return field

    def request_close(self, window):
        self.x11.request_close(window)

    def screenshot(self, window, name):
        """Saves the window's pixels as a PNG under the artifacts folder;
        returns (path, width, height, RGB bytes)."""
        result = subprocess.run(["import", "-display", self.display, "-window", str(window),
                                 "-depth", "8", "ppm:-"], capture_output=True, timeout=30)
        if result.returncode != 0:
            raise AssertionError(f"import failed: {result.stderr.decode(errors='replace')}")
        return self._save_picture(result.stdout, name)

    def _save_picture(self, ppm, name):
        """A PPM picture as a PNG under the artifacts folder; returns (path,
        width, height, RGB bytes)."""
        width, height, rgb = parse_ppm(ppm)
        folder = ARTIFACTS or self.root
        os.makedirs(folder, exist_ok=True)
        target = os.path.join(folder, name)
        write_png(target, width, height, rgb)
        return target, width, height, rgb

    def output_screenshot(self, name):
        """Wayland: the compositor's whole output through weston-screenshooter,
        saved as a PNG under the artifacts folder; returns (path, width,
        height, RGB bytes)."""
        folder = tempfile.mkdtemp(dir=self.root, prefix="shot-")
        result = subprocess.run(["weston-screenshooter"], env=self.environment(), cwd=folder,
                                capture_output=True, timeout=30)
        shots = os.listdir(folder)
        if result.returncode != 0 or len(shots) != 1:
            raise AssertionError("weston-screenshooter failed: "
                                 f"{result.stderr.decode(errors='replace')}")
        converted = subprocess.run(["convert", os.path.join(folder, shots[0]), "-depth", "8",
                                    "ppm:-"], capture_output=True, timeout=30)
        shutil.rmtree(folder, ignore_errors=True)
        if converted.returncode != 0:
            raise AssertionError(f"convert failed: {converted.stderr.decode(errors='replace')}")
        return self._save_picture(converted.stdout, name)

    def wayland_windows(self):
        """Wayland: (title, app id) of each toplevel window on the compositor, as
        weston's scene graph names them (through its debug protocol, which
        --debug opens); app id None for a window that set none."""
        result = subprocess.run(["weston-debug", "scene-graph"], env=self.environment(),
                                capture_output=True, text=True, timeout=20)
        if result.returncode != 0:
            raise AssertionError(f"weston-debug failed: {result.stderr}")
        return [(title, app_id or None) for title, app_id in
                re.findall(r"top-level window '(.*?)'(?: of ([^,\s]+))?,", result.stdout)]

    # ------------------------------------------------------------ accessibility

    def accessibility(self):
        if self._accessibility is None:
            if not self.bus_address:
                raise RuntimeError("accessibility needs the session bus")
            # libatspi finds the accessibility bus through these, once per process.
            if self.display:
                os.environ["DISPLAY"] = self.display
            else:
                os.environ.pop("DISPLAY", None)
            os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
            os.environ.pop("AT_SPI_BUS_ADDRESS", None)
            self._accessibility = Accessibility()
        return self._accessibility

    def responsiveness_probe(self, pid, timeout=15):
        """A function that times one question to process pid's main loop (its
        accessible root's state and children) and returns the seconds it took.
        It speaks plain D-Bus on the accessibility bus: libatspi would subscribe
        to the application's events, which slows every later window it opens."""
        import dbus
        address = self.bus().get_object("org.a11y.Bus", "/org/a11y/bus").GetAddress(
            dbus_interface="org.a11y.Bus")
        bus = dbus.bus.BusConnection(str(address))
        daemon = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        registry = bus.get_object("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")

        def find():
            for name, path in registry.GetChildren(dbus_interface="org.a11y.atspi.Accessible"):
                try:
                    if daemon.GetConnectionUnixProcessID(
                            name, dbus_interface="org.freedesktop.DBus") == pid:
                        return bus.get_object(name, path, introspect=False)
                except dbus.DBusException:
                    continue
            return None
        root = wait_until(find, timeout, f"process {pid} on the accessibility bus")

        def probe():
            started = time.monotonic()
            root.GetState(dbus_interface="org.a11y.atspi.Accessible", timeout=10)
            root.GetChildren(dbus_interface="org.a11y.atspi.Accessible", timeout=10)
            return time.monotonic() - started
        return probe

    def start_action(self, node, index=0):
        """Asks an accessible to do its action without waiting for the answer:
        a page's button whose script raises an alert answers only once the
        alert is gone. Plain D-Bus on the accessibility bus, as in
        responsiveness_probe."""
        import dbus
        if getattr(self, "_accessibility_bus", None) is None:
            address = self.bus().get_object("org.a11y.Bus", "/org/a11y/bus").GetAddress(
                dbus_interface="org.a11y.Bus")
            self._accessibility_bus = dbus.bus.BusConnection(str(address))
        target = self._accessibility_bus.get_object(node.app.bus_name, node.path,
                                                    introspect=False)
        target.DoAction(dbus.Int32(index), dbus_interface="org.a11y.atspi.Action",
                        ignore_reply=True)
        self._accessibility_bus.flush()

    # ------------------------------------------------------------ teardown

    def marked_processes(self):
        """Living processes that carry this session's launcher marker: every
        launcher and whatever it started, wherever it was reparented to."""
        needle = f"{MARKER}={self.marker}".encode() + b"\0"
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as environ:
                    if needle not in environ.read() + b"\0":
                        continue
                with open(f"/proc/{entry}/stat") as stat:
                    if stat.read().rsplit(")", 1)[1].split()[0] == "Z":
                        continue
            except OSError:
                continue
            found.append(int(entry))
        return found

    def reap(self):
        """Collects exited children that no Popen object waits for."""
        tracked = {process.pid for process in self.infrastructure +
                   [launcher.popen for launcher in self.launchers]}
        for pid, state in proc_children(os.getpid()):
            if state == "Z" and pid not in tracked:
                try:
                    os.waitpid(pid, os.WNOHANG)
                except ChildProcessError:
                    pass
        for launcher in self.launchers:
            launcher.running()

    def leftover_processes(self):
        self.reap()
        return self.marked_processes()

    def assert_nothing_left(self, timeout=10):
        """Every launcher has exited and nothing it started is still running."""
        try:
            wait_until(lambda: not self.leftover_processes(), timeout,
                       "every launcher process to end")
        except AssertionError:
            left = {pid: command_line(pid) for pid in self.leftover_processes()}
            raise AssertionError(f"processes left behind: {left}") from None

    def close(self):
        global current_session
        for holder in self.holders:
            holder.close()
        for launcher in self.launchers:
            if launcher.running():
                launcher.popen.kill()
                launcher.popen.wait()
        # Whatever a launcher left behind goes before the daemons it may talk to.
        for pid in self.leftover_processes():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for process in reversed(self.infrastructure):
            for child in descendants(process.pid):
                try:
                    os.kill(child, signal.SIGTERM)
                except ProcessLookupError:
                    pass
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            children = proc_children(os.getpid())
            if not children:
                break
            for pid, state in children:
                try:
                    if state == "Z":
                        os.waitpid(pid, os.WNOHANG)
                    else:
                        os.kill(pid, signal.SIGKILL)
                except (ChildProcessError, ProcessLookupError):
                    pass
            time.sleep(0.05)
        current_session = None


# ---------------------------------------------------------------- settings portal

class SettingsPortal:
    """The session's stand-in settings portal (settings_portal.py)."""

    def __init__(self, session, record):
        self.session = session
        self.record = record

    def set_color_scheme(self, value):
        """The user switches the desktop's style: 0 default, 1 dark, 2 light."""
        import dbus
        portal = self.session.bus().get_object("org.freedesktop.portal.Desktop",
                                               "/org/freedesktop/portal/desktop")
        portal.SetColorScheme(dbus.UInt32(value), dbus_interface="nl.kalvento.Test.SettingsPortal")

    def reads(self):
        """The methods the portal was asked to read with, oldest first."""
        return [entry["method"] for entry in read_records(self.record) if entry["event"] == "read"]


# ---------------------------------------------------------------- status item

def plain(value):
    """A D-Bus value as plain Python values."""
    from dbus_stand_in import plain as from_dbus  # dbus only where a case needs it
    return from_dbus(value)


class StatusItem:
    """A StatusNotifierItem and its exported menu, as a tray host reads them."""

    ITEM = "org.kde.StatusNotifierItem"
    MENU = "com.canonical.dbusmenu"

    def __init__(self, bus, service, path):
        self.bus = bus
        self.service = service
        self.path = path

    def properties(self):
        item = self.bus.get_object(self.service, self.path)
        return plain(item.GetAll(self.ITEM, dbus_interface="org.freedesktop.DBus.Properties"))

    def _menu(self):
        return self.bus.get_object(self.service, self.properties()["Menu"])

    def menu_entries(self):
        """The top level of the menu: one dict of properties per entry, with its "id"."""
        _revision, layout = self._menu().GetLayout(0, -1, [], dbus_interface=self.MENU)
        entries = []
        for child in layout[2]:
            identifier, properties, _children = child
            entries.append({"id": int(identifier), **plain(properties)})
        return entries

    def click(self, label):
        """Activates the entry with that label, as a tray host does on a click."""
        import dbus
        matches = [entry for entry in self.menu_entries() if entry.get("label") == label]
        if not matches:
            raise AssertionError(f"no status menu entry {label!r}")
        self._menu().Event(dbus.Int32(matches[0]["id"]), "clicked",
                           dbus.Int32(0, variant_level=1), dbus.UInt32(0),
                           dbus_interface=self.MENU)


# ---------------------------------------------------------------- AT-SPI

class Accessibility:
    """The accessibility tree of the session, read fresh on every question."""

    def __init__(self):
        import pyatspi
        from gi.repository import GLib
        self.pyatspi = pyatspi
        self.GLib = GLib
        self.desktop = pyatspi.Registry.getDesktop(0)

    def application(self, pid):
        """The accessible application of process pid, or None."""
        for index in range(self.desktop.childCount):
            try:
                app = self.desktop.getChildAtIndex(index)
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:  # an application that just left the bus
                continue
        return None

    def top_levels(self, pid, role, name=None):
        """The windows of process pid with that role (and name), oldest first,
        looked for among the application's windows only: a page's tree lives in
        the web process, which does not answer while a script dialog is open."""
        app = self.application(pid)
        found = []
        for index in range(app.childCount if app is not None else 0):
            try:
                child = app.getChildAtIndex(index)
                if child is not None and child.getRoleName() == role and (
                        name is None or child.name == name):
                    found.append(child)
            except Exception:
                continue
        return found

    def top_level(self, pid, role, name=None):
        """The oldest of top_levels, or None."""
        return (self.top_levels(pid, role, name) or [None])[0]

    def walk(self, node, depth=0):
        if node is None or depth > 40:
            return
        yield node
        try:
            count = node.childCount
        except Exception:
            return
        for index in range(count):
            try:
                child = node.getChildAtIndex(index)
            except Exception:
                continue
            yield from self.walk(child, depth + 1)

    def find(self, root, role, name=None, showing=None):
        """Accessibles below root with that role name (and name, showing state)."""
        found = []
        for node in self.walk(root):
            try:
                node.clear_cache()
                if node.getRoleName() != role:
                    continue
                if name is not None and node.name != name:
                    continue
                if showing is not None and self.showing(node) != showing:
                    continue
            except Exception:
                continue
            found.append(node)
        return found

    def showing(self, node):
        node.clear_cache()
        return node.getState().contains(self.pyatspi.STATE_SHOWING)

    def focused(self, node):
        node.clear_cache()
        return node.getState().contains(self.pyatspi.STATE_FOCUSED)

    def labels(self, node):
        return [label.name for label in self.find(node, "label")]

    def text(self, node):
        """All the text of an accessible subtree, as one string."""
        parts = []
        for child in self.walk(node):
            try:
                text = child.queryText()
                parts.append(text.getText(0, text.characterCount))
            except Exception:
                continue
        return " ".join(parts)

    def extents(self, node):
        """(x, y, width, height) of an accessible, in its window's coordinates."""
        box = node.queryComponent().getExtents(self.pyatspi.WINDOW_COORDS)
        return box.x, box.y, box.width, box.height

    def page_area(self, frame):
        """(menu bar, page): the extents of the window's menu bar and of the
        web view right below it (the page's area, a filler as GTK shows it),
        or None before both are laid out."""
        menu_bars = self.find(frame, "menu bar")
        if not menu_bars:
            return None
        menu_bar = self.extents(menu_bars[0])
        for node in self.find(frame, "filler"):
            x, y, width, height = self.extents(node)
            if (x, y, width) == (menu_bar[0], menu_bar[1] + menu_bar[3], menu_bar[2]):
                return menu_bar, (x, y, width, height)
        return None

    def act(self, node):
        """Performs the first action of the accessible; False when it refused.

        A button of a page lives in a web process, and what it does may end that
        process before its answer goes out: a page that is replaced, a quit. The
        bus then reports that the recipient left without replying; the action was
        delivered, and what it did is for the caller to check."""
        try:
            return node.queryAction().doAction(0)
        except self.GLib.GError as error:
            if "disconnected from message bus without replying" in str(error):
                return True
            raise

    def press(self, root, role, name):
        """Performs the first action of the accessible (a button's click)."""
        nodes = self.find(root, role, name)
        if not nodes:
            raise AssertionError(f"no {role} named {name!r}")
        if not self.act(nodes[0]):
            raise AssertionError(f"the {role} {name!r} refused its action")

    def wait_for(self, pid, role, name=None, showing=None, timeout=20):
        """The first accessible of process pid with that role, name and state."""
        def look():
            app = self.application(pid)
            found = self.find(app, role, name, showing) if app is not None else []
            return found[0] if found else None
        return wait_until(look, timeout, f"a {role} {name!r} of process {pid}")


# What GTK itself prints, whatever the program: a headless Wayland compositor
# has no seat (no keyboard, no pointer), and a menu item activated through
# AT-SPI has no input event behind it and a menu that was never shown.
GTK_NOT_OURS = re.compile("|".join([
    r"gdk_seat_get_(keyboard|pointer): assertion",
    r"gdk_device_get_position_double: assertion",
    r"gdk_window_get_window_type: assertion 'GDK_IS_WINDOW \(window\)' failed",
    r"invalid cast from 'GtkToplevelAccessible' to 'GtkAccessible'",
    r"gtk_accessible_get_widget: assertion 'GTK_IS_ACCESSIBLE \(accessible\)' failed",
]))


class LauncherTestCase(unittest.TestCase):
    """A test with one session; the session ends whatever the outcome."""

    def session(self, **options):
        session = Session(**options)
        self.addCleanup(session.close)
        return session

    def other_site(self, port=8080):
        """Serves a small CSV as another site on a loopback port for the rest of the
        test; returns the list of the paths it was asked for, which grows."""
        asked = []

        class OtherSite(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                asked.append(self.path)
                body = b"rapport\n"
                self.send_response(200)
                self.send_header("Content-Type", "text/csv")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass
        server = http.server.ThreadingHTTPServer(("127.0.0.1", port), OtherSite)
        self.addCleanup(server.server_close)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.shutdown)
        return asked

    def assert_no_warnings_of_ours(self, session, levels=("CRITICAL",)):
        """No launcher of the session printed a GLib message of these levels
        that GTK prints for any program."""
        level = re.compile(rf"({'|'.join(levels)}) \*\*")
        for launcher in session.launchers:
            with open(launcher.output, errors="replace") as output:
                lines = [line for line in output.read().splitlines()
                         if level.search(line) and not GTK_NOT_OURS.search(line)]
            self.assertEqual(lines, [], f"messages of launcher {launcher.pid}")

    def assert_login_file(self, session, opened):
        """What "Open in browser" handed the browser is a login page of the
        user's own (0600 in a 0700 folder) that posts a one-time login to the
        server; its form (BrowserStandIn can follow it)."""
        path = BrowserStandIn.login_file(opened)
        self.assertEqual(os.path.dirname(path), session.login_folder(), opened)
        self.assertEqual(os.stat(path).st_mode & 0o7777, 0o600)
        self.assertEqual(os.stat(session.login_folder()).st_mode & 0o7777, 0o700)
        form = BrowserStandIn.read_form(opened)
        self.assertEqual((form.method, form.action), ("post", BASE_URL + "/api/launcher/login"))
        self.assertEqual(sorted(form.fields), ["expires", "mac", "nonce"])
        self.assertRegex(form.fields["nonce"], r"^[0-9a-f]{32}$")
        self.assertRegex(form.fields["mac"], r"^[0-9a-f]{64}$")
        self.assertLessEqual(abs(int(form.fields["expires"]) - time.time() - 60), 10)
        return form

    def assert_quit_cleanly(self, session, launcher):
        """The launcher ended through the graceful stop: one shutdown request
        with the token, accepted, the server's own exit 0, nothing left. Needs
        the fixture server (its records)."""
        self.assertEqual(launcher.wait(10), 0)
        shutdowns = [request for request in session.records("request")
                     if request["method"] == "POST" and request["url"] == "/api/system/shutdown"]
        self.assertEqual(len(shutdowns), 1)
        self.assertRegex(shutdowns[0]["headers"].get("x-administration-launcher-token", ""),
                         r"^[0-9A-F]{32}$")
        self.assertIn("Veilig afsluitverzoek verstuurd: 200.", session.server_log())
        self.assertNotRegex(session.server_log(), "mislukte|geforceerd")
        self.assertEqual([entry["code"] for entry in session.records("exit")], [0])
        session.assert_nothing_left()
        self.assert_no_warnings_of_ours(session)
