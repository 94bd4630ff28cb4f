"""Shared machinery for the launcher benchmarks: bundles, isolated runs, /proc readings.

Every measured run happens in a process of its own ("inner") started as
    [unshare -n --] dbus-run-session -- python3 benchlib.py --inner CONFIG
so it has its own session bus and, as root, its own network namespace (the
fixed port range 3210-3219 is then always free). The inner process brings up
loopback, starts its own Xvfb, gives the contender a fresh HOME, XDG folders
and storage root, measures, and writes one JSON result. It is a child
subreaper, so helpers that detach from the contender (Chromium's crash
handler, for one) stay in the tree it measures and cleans up.

Times come from CLOCK_MONOTONIC, which the bench and the server's beacon
(bench/beacon.js) read alike.
"""

import ctypes
import json
import os
import platform
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import http.client
from pathlib import Path

BENCH = Path(__file__).resolve().parent
REPO = BENCH.parent
PEERS = BENCH / "peers"
PYTHON = "/usr/bin/python3"
# Built with the benchmarks (cmake --build build --target bench_c_webkit_launcher).
C_PEER = Path(os.environ.get("KALVENTO_BENCH_C_PEER",
                             BENCH.parent / "build" / "bin" / "bench_c_webkit_launcher"))
PORT = 3210
TOKEN_HEADER = "x-administration-launcher-token"

SETTLE_SECONDS = 5  # idle time before the memory reading
IDLE_SECONDS = 10  # span of the idle CPU reading
LOAD_LIMIT_SECONDS = 30
LEDGER_LIMIT_SECONDS = 60  # the ledger's load, its settling and 6 s of scrolling
LONG_FRAME_MS = 25  # a frame that took longer missed at least one 60 Hz refresh
EXIT_LIMIT_SECONDS = 15
SHUTDOWN_DEADLINE_SECONDS = 5  # the launcher's wait for a server that ignores the request
INNER_LIMIT_SECONDS = 120

CONTENDERS = {
    "kalvento": "Kalvento",
    "chromium": "Chromium app mode",
    "python": "Python GTK + WebKit2",
    "c": "C GTK + WebKit2",
}


# ---------------------------------------------------------------- small helpers


def now_ns():
    return time.monotonic_ns()


def ms(ns):
    return None if ns is None else ns / 1e6


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def command_output(argv):
    try:
        return subprocess.run(argv, capture_output=True, text=True, timeout=10).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        return ""


def package_version(name):
    return command_output(["dpkg-query", "-W", "-f=${Version}", name]) or "not installed"


def machine():
    return {
        "nproc": os.cpu_count(),
        "kernel": platform.release(),
        "cpu": next((line.split(":", 1)[1].strip()
                     for line in Path("/proc/cpuinfo").read_text().splitlines()
                     if line.startswith("model name")), "unknown"),
        "webkit2gtk": package_version("libwebkit2gtk-4.1-0"),
        "chromium": package_version("chromium"),
        "node": command_output(["node", "--version"]),
        # The peer's interpreter, whichever Python runs the bench.
        "python": command_output([PYTHON, "--version"]).removeprefix("Python "),
        "load": os.getloadavg()[0],
    }


def machine_line(info, end_load=None):
    """The machine in one line; the load average says how busy it was with other work."""
    load = f"load average {info['load']:.1f}"
    if end_load is not None:
        load += f" at the start and {end_load:.1f} at the end"
    return (f"{info['nproc']} cores ({info['cpu']}), Linux {info['kernel']}, "
            f"WebKitGTK {info['webkit2gtk']}, Chromium {info['chromium']}, "
            f"Node.js {info['node']}, Python {info['python']}, {load}")


# ---------------------------------------------------------------- bundles


def kalvento_prefix(given):
    """The prefix holding bin/kalvento and share/kalvento: a build tree's bundle or an install."""
    prefix = Path(given).resolve() if given else REPO / "build" / "bundle"
    if prefix.is_file():
        prefix = prefix.parent.parent
    if not (prefix / "bin" / "kalvento").is_file():
        raise SystemExit(f"no launcher at {prefix}/bin/kalvento (build it, or pass --prefix)")
    if not (prefix / "share" / "kalvento" / "runtime" / "node").exists():
        raise SystemExit(f"no runtime at {prefix}/share/kalvento/runtime/node")
    return prefix


def make_bundle(prefix, folder, server, preload=()):
    """A copy of the launcher's bundle whose server script loads the beacon first.

    server is "sample" (the bundle's own sample server) or "ignore-shutdown"
    (the test fixture, which never answers a shutdown request); preload names
    more bench modules to load after the beacon and before the server. The
    executable is copied, not linked: the launcher finds its resources next to
    the file /proc/self/exe names.
    """
    resources = folder / "share" / "kalvento"
    (folder / "bin").mkdir(parents=True)
    (resources / "app").mkdir(parents=True)
    (resources / "runtime").mkdir()
    shutil.copy2(prefix / "bin" / "kalvento", folder / "bin" / "kalvento")
    os.symlink(os.path.realpath(prefix / "share" / "kalvento" / "runtime" / "node"),
               resources / "runtime" / "node")
    if (prefix / "share" / "kalvento" / "icons").is_dir():
        shutil.copytree(prefix / "share" / "kalvento" / "icons", resources / "icons")
    if server == "sample":
        shutil.copy2(prefix / "share" / "kalvento" / "app" / "server.js",
                     resources / "app" / "sample_server.js")
        target = "./sample_server.js"
    else:
        target = str(REPO / "tests" / "fixtures" / "fixture_server.js")
    modules = [str(BENCH / "beacon.js"), *(str(module) for module in preload), target]
    (resources / "app" / "server.js").write_text(
        "'use strict';\n// Bench bundle: the server behind the load beacon.\n" +
        "".join(f"require({json.dumps(module)});\n" for module in modules))
    return folder


def prepare_bundles(prefix, workdir, ledgers=False):
    bundles = {
        "sample": str(make_bundle(prefix, workdir / "bundle-sample", "sample")),
        "ignore-shutdown": str(make_bundle(prefix, workdir / "bundle-ignore", "ignore-shutdown")),
    }
    if ledgers:
        # The scrolling runs' server: the sample server with the bench's ledgers.
        bundles["ledgers"] = str(make_bundle(prefix, workdir / "bundle-ledgers", "sample",
                                             preload=[BENCH / "ledgers.js"]))
    return bundles


# ---------------------------------------------------------------- /proc readings


def children(pid):
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            text = Path(f"/proc/{pid}/task/{task}/children").read_text()
            found.extend(int(child) for child in text.split())
    except OSError:
        pass
    return found


def descendants(pid):
    result, pending = [], children(pid)
    while pending:
        child = pending.pop()
        result.append(child)
        pending.extend(children(child))
    return result


def memory_kib(pid):
    """(Rss, Pss, Private_Dirty) in KiB from smaps_rollup, or None for a process that
    is gone. Pss splits every shared page among all the processes on the machine that
    map it, so it moves with whatever else runs; the private dirty pages (heap,
    written data) belong to this process alone and do not."""
    values = {}
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            name, _, rest = line.partition(":")
            if name in ("Rss", "Pss", "Private_Dirty"):
                values[name] = int(rest.split()[0])
    except (OSError, ValueError):
        return None
    if len(values) != 3:
        return None
    return values["Rss"], values["Pss"], values["Private_Dirty"]


def cpu_ticks(pid):
    """utime + stime of the whole process in clock ticks, or None."""
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return int(fields[11]) + int(fields[12])


def run_time_ns(pid):
    """Time on a CPU of the process's live threads (schedstat), or None. Finer than
    utime + stime, which move in whole clock ticks, but a thread that ends takes its
    time along, so it suits a process whose threads stay, not a web engine's."""
    total = 0
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                total += int(Path(f"/proc/{pid}/task/{task}/schedstat").read_text().split()[0])
            except OSError:
                pass  # a thread that ended between listing and reading
    except OSError:
        return None
    return total


def thread_switches(pid):
    """{thread id: (name, voluntary + involuntary context switches)} of the process."""
    found = {}
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return found
    for task in tasks:
        try:
            lines = Path(f"/proc/{pid}/task/{task}/status").read_text().splitlines()
        except OSError:
            continue  # a thread that ended between listing and reading
        fields = dict(line.split(":", 1) for line in lines if ":" in line)
        found[int(task)] = (fields["Name"].strip(),
                            int(fields["voluntary_ctxt_switches"]) +
                            int(fields["nonvoluntary_ctxt_switches"]))
    return found


def executable(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return ""


def command_line(pid):
    try:
        return Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
    except OSError:
        return []


def process_role(pid):
    """The process name, with Chromium's process type: its processes share one name.
    Chromium rewrites its command line as one string, so the words are split here."""
    name = process_name(pid)
    if name == "chromium":
        words = b" ".join(command_line(pid)).split()
        kind = next((w[len(b"--type="):].decode() for w in words if w.startswith(b"--type=")),
                    "browser")
        return f"chromium {kind}"
    return name


def process_name(pid):
    """The command name; the kernel cuts it at 15 characters, then the executable's is used."""
    try:
        name = Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"
    if len(name) == 15:
        exe = os.path.basename(executable(pid))
        if exe.startswith(name):
            return exe
    return name


# ---------------------------------------------------------------- the inner run


class Failure(Exception):
    pass


def wait_for(predicate, limit_seconds, step=0.005):
    deadline = time.monotonic() + limit_seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return None


def wait_exit_ns(pidfd, limit_seconds):
    """Blocks until the process behind pidfd exits; its exit time, or None on timeout."""
    return wait_exits([pidfd], limit_seconds).get(pidfd)


def wait_exits(pidfds, limit_seconds):
    """{pidfd: exit time} for the processes that exit within the limit, each
    timed as it goes, whatever the order."""
    deadline = time.monotonic() + limit_seconds
    pending, exits = list(pidfds), {}
    while pending:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        ready, _, _ = select.select(pending, [], [], left)
        stamp = now_ns()
        for pidfd in ready:
            exits[pidfd] = stamp
            pending.remove(pidfd)
    return exits


class Events:
    """The beacon's event file: (ns, pid, event, detail) per line."""

    def __init__(self, path):
        self.path = Path(path)

    def read(self):
        try:
            lines = self.path.read_text().splitlines()
        except OSError:
            return []
        events = []
        for line in lines:
            parts = line.split(" ", 3)
            if len(parts) >= 3:
                events.append((int(parts[0]), int(parts[1]), parts[2],
                               parts[3] if len(parts) > 3 else ""))
        return events

    def first(self, event, detail=None, after=0):
        for entry in self.read():
            if entry[2] == event and entry[0] >= after and (detail is None or entry[3] == detail):
                return entry
        return None


class Display:
    """An Xvfb of the run's own; the number is the first one free."""

    def __init__(self, log):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten",
             "tcp", "-noreset"], pass_fds=(write_end,), stdout=log, stderr=log)
        os.close(write_end)
        text = b""
        ready, _, _ = select.select([read_end], [], [], 10)
        while ready:
            chunk = os.read(read_end, 64)
            if not chunk:
                break
            text += chunk
            if text.endswith(b"\n"):
                break
            ready, _, _ = select.select([read_end], [], [], 10)
        os.close(read_end)
        if not text.strip():
            self.close()
            raise Failure("Xvfb did not start")
        self.name = ":" + text.decode().strip()

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def isolated_environment(run_dir):
    """A fresh HOME, XDG folders, storage root and temp folder under run_dir. The
    session bus is started with it too, so what the bus activates (the
    accessibility bus) keeps its sockets there rather than in the real HOME."""
    home = run_dir / "home"
    runtime = run_dir / "runtime"
    for folder in (home, runtime, run_dir / "tmp"):
        folder.mkdir(mode=0o700)
    return {
        "PATH": "/usr/local/bin:/usr/bin:/bin",
        "LANG": os.environ.get("LANG", "C.UTF-8"),
        "HOME": str(home),
        "XDG_DATA_HOME": str(home / ".local/share"),
        "XDG_CONFIG_HOME": str(home / ".config"),
        "XDG_CACHE_HOME": str(home / ".cache"),
        "XDG_STATE_HOME": str(home / ".local/state"),
        "XDG_RUNTIME_DIR": str(runtime),
        "TMPDIR": str(run_dir / "tmp"),
        "ADMIN_DESKTOP_STORAGE_ROOT": str(run_dir / "storage"),
        "KALVENTO_BENCH_EVENTS": str(run_dir / "events.log"),
    }


def prepare_session(display, log):
    """What a desktop session has before any application starts: DISPLAY in the
    bus's activation environment, a running accessibility bus, and the display's
    GL visuals as GTK leaves them. Without this the first GTK client of the
    fresh bus pays for starting the accessibility bus, and the first GTK client
    of the fresh display for probing GL (GLX) to pick its visuals, 0.1 to 0.2 s
    before its first window: GTK keeps the choice on the root window
    (GDK_VISUALS), and the desktop's own GTK programs have made it long before
    a user starts a launcher."""
    env = dict(os.environ, DISPLAY=display)
    subprocess.run(["dbus-update-activation-environment", "DISPLAY"], env=env, stdout=log,
                   stderr=log, timeout=10)
    subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                    "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"], env=env, stdout=log,
                   stderr=log, timeout=10)
    subprocess.run([PYTHON, "-c", "import gi; gi.require_version('Gtk', '3.0'); "
                    "from gi.repository import Gtk; Gtk.init_check()"],
                   env={k: v for k, v in env.items() if k != "GDK_GL"}, stdout=log, stderr=log,
                   timeout=30)
    return env


class Keyboard:
    """Key presses through XTEST on the run's display, timed at the moment the X
    server has processed them (XSync), without a helper process's start-up."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]
        self.connection = self.x11.XOpenDisplay(display.encode())
        if not self.connection:
            raise Failure(f"cannot open display {display}")

    def close(self):
        self.x11.XCloseDisplay(self.connection)

    def chord(self, keysyms):
        """Presses the keys in order, releases them in reverse; the time of the presses."""
        codes = [self.x11.XKeysymToKeycode(self.connection, self.x11.XStringToKeysym(k.encode()))
                 for k in keysyms]
        for code in codes:
            self.xtst.XTestFakeKeyEvent(self.connection, code, 1, 0)
        self.x11.XSync(self.connection, 0)
        pressed = now_ns()
        for code in reversed(codes):
            self.xtst.XTestFakeKeyEvent(self.connection, code, 0, 0)
        self.x11.XSync(self.connection, 0)
        return pressed


def xdotool(env, *arguments, timeout=5):
    try:
        return subprocess.run(["xdotool", *arguments], env=env, capture_output=True, text=True,
                              timeout=timeout).stdout.split()
    except subprocess.TimeoutExpired:
        return []


def visible_window(env, pid, limit_seconds):
    found = wait_for(lambda: xdotool(env, "search", "--onlyvisible", "--pid", str(pid)),
                     limit_seconds, step=0.05)
    return found[-1] if found else None


def window_owner(kind, launcher_pid):
    """The process whose window the user sees: the browser process for Chromium."""
    if kind != "chromium":
        return launcher_pid
    for pid in descendants(launcher_pid):
        arguments = command_line(pid)
        if executable(pid).endswith("/chromium") and not any(
                a.startswith(b"--type=") for a in arguments):
            return pid
    return None


def contender_command(kind, bundle):
    resources = Path(bundle) / "share" / "kalvento"
    node = str(resources / "runtime" / "node")
    script = str(resources / "app" / "server.js")
    if kind == "kalvento":
        return [str(Path(bundle) / "bin" / "kalvento")]
    if kind == "chromium":
        return [str(PEERS / "chromium_app_launcher.sh"), node, script]
    if kind == "python":
        return [PYTHON, str(PEERS / "python_webkit_launcher.py"), node, script]
    if kind == "c":
        return [str(C_PEER), node, script]
    raise Failure(f"unknown contender {kind}")


QUIT_KEYS = {
    "kalvento": ["Control_L", "q"],
    "python": ["Control_L", "q"],
    "c": ["Control_L", "q"],
    # Chromium has no plain quit key; closing its only (app) window ends it.
    "chromium": ["Control_L", "w"],
}


class Tree:
    """The contender's processes without the server: everything below the inner
    process except Xvfb, the server and their descendants, and our own xdotool."""

    def __init__(self, excluded_roots):
        self.excluded_roots = excluded_roots

    def pids(self):
        excluded = set()
        for root in self.excluded_roots:
            excluded.add(root)
            excluded.update(descendants(root))
        return [pid for pid in descendants(os.getpid())
                if pid not in excluded and process_name(pid) != "xdotool"]


def read_memory(tree, main_pid):
    main = memory_kib(main_pid) or (None, None, None)
    processes = []
    for pid in tree.pids():
        reading = memory_kib(pid)
        if reading:
            processes.append({"pid": pid, "name": process_role(pid), "rss_kib": reading[0],
                              "pss_kib": reading[1], "dirty_kib": reading[2]})
    return {
        "main_rss_kib": main[0],
        "main_pss_kib": main[1],
        "main_dirty_kib": main[2],
        "tree_pss_kib": sum(p["pss_kib"] for p in processes),
        "tree_dirty_kib": sum(p["dirty_kib"] for p in processes),
        "tree_processes": processes,
    }


def read_idle_cpu(tree, main_pid, seconds):
    """CPU use and context switches over `seconds` of idling. A process that starts
    within the span counts from zero; one that ends within it drops out."""
    tick_ms = 1000 / os.sysconf("SC_CLK_TCK")

    def snapshot():
        return {pid: (cpu_ticks(pid), run_time_ns(pid)) for pid in tree.pids()}

    before, switches_before = snapshot(), thread_switches(main_pid)
    time.sleep(seconds)
    after, switches_after = snapshot(), thread_switches(main_pid)
    ticks, run_ns = {}, {}
    for pid, (pid_ticks, pid_ns) in after.items():
        if pid_ticks is None or pid_ns is None:
            continue
        old_ticks, old_ns = before.get(pid, (0, 0))
        ticks[pid] = pid_ticks - (old_ticks or 0)
        # schedstat covers live threads only: one that ended can make this negative.
        run_ns[pid] = max(0, pid_ns - (old_ns or 0))
    result = {
        "main_cpu_ms": ticks.get(main_pid, 0) * tick_ms,
        "tree_cpu_ms": sum(ticks.values()) * tick_ms,
        "main_run_ms": ms(run_ns.get(main_pid, 0)),
        "tree_run_ms": ms(sum(run_ns.values())),
        "tree_run_ms_by_process": {f"{pid} {process_name(pid)}": ms(value)
                                   for pid, value in run_ns.items() if value},
        "tree_cpu_ms_by_process": {f"{pid} {process_name(pid)}": value * tick_ms
                                   for pid, value in ticks.items() if value},
    }
    # Threads that end within the span drop out; threads that start count from zero.
    by_thread = {}
    for tid, (name, count) in switches_after.items():
        delta = count - switches_before.get(tid, (name, 0))[1]
        if delta:
            by_thread[name] = by_thread.get(name, 0) + delta
    result["main_thread_switches"] = (switches_after.get(main_pid, ("", 0))[1] -
                                      switches_before.get(main_pid, ("", 0))[1])
    result["all_thread_switches"] = sum(by_thread.values())
    result["switches_by_thread"] = by_thread
    return result


def quit_by_key(env, kind, main_pid, launcher_pidfd, events, server_pidfd):
    window = visible_window(env, main_pid, 10)
    if window is None:
        raise Failure("no visible window to send the quit key to")
    # No window manager on the bench display: focus the window directly.
    xdotool(env, "windowfocus", "--sync", window)
    xdotool(env, "mousemove", "--window", window, "200", "200")
    keyboard = Keyboard(env["DISPLAY"])
    try:
        key_ns = keyboard.chord(QUIT_KEYS[kind])
    finally:
        keyboard.close()
    exits = wait_exits([server_pidfd, launcher_pidfd], EXIT_LIMIT_SECONDS)
    server_exit, launcher_exit = exits.get(server_pidfd), exits.get(launcher_pidfd)
    if launcher_exit is None:
        raise Failure("the launcher did not exit after the quit key")
    request = events.first("request", "POST /api/system/shutdown", after=key_ns)
    return {
        "quit_ms": ms(launcher_exit - key_ns),
        "key_to_request_ms": ms(request[0] - key_ns) if request else None,
        "key_to_server_exit_ms": ms(server_exit - key_ns) if server_exit else None,
        "server_exit_to_launcher_exit_ms": ms(launcher_exit - server_exit) if server_exit
        else None,
    }


def percentile(values, share):
    """The value below which `share` of the sorted values lie (nearest rank)."""
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, round(share * len(ordered)) - 1))]


def ledger_figures(report):
    """Frames per second and the frame times' spread from the times the ledger
    page's own requestAnimationFrame callbacks were given (ms)."""
    times = report.get("times") or []
    if len(times) < 2:
        raise Failure(f"the ledger page reported {len(times)} frames")
    intervals = [later - earlier for earlier, later in zip(times, times[1:])]
    return {
        "ledger": report.get("ledger"),
        "fps": len(intervals) / ((times[-1] - times[0]) / 1000),
        "frame_median_ms": median(intervals),
        "frame_p95_ms": percentile(intervals, 0.95),
        "frame_max_ms": max(intervals),
        "long_frames_pct": 100 * sum(1 for i in intervals if i > LONG_FRAME_MS) / len(intervals),
        "frame_intervals_ms": intervals,
        "scrolled_px": report.get("scrolled"),
        "viewport": report.get("viewport"),
        "device_pixel_ratio": report.get("ratio"),
    }


def run_contender(config, run_dir, env, log):
    kind = config["kind"]
    events = Events(env["KALVENTO_BENCH_EVENTS"])
    if kind == "chromium":
        # A fresh profile the bench removes with the run, so no removal is timed.
        env["KALVENTO_PEER_PROFILE"] = str(run_dir / "chromium-profile")
    if config.get("ledger"):
        env["KALVENTO_BENCH_LEDGER"] = config["ledger"]
    env.update(config.get("extra_env", {}))
    if config.get("fixture"):
        env["KALVENTO_FIXTURE"] = config["fixture"]
    argv = contender_command(kind, config["bundle"])
    result = {"kind": kind}
    start = now_ns()
    launcher = subprocess.Popen(argv, env=env, stdout=log, stderr=log, cwd=run_dir)
    launcher_pidfd = os.pidfd_open(launcher.pid)
    server_pidfd = None
    try:
        loaded = wait_for(lambda: events.first("loaded"), LOAD_LIMIT_SECONDS)
        if not loaded:
            raise Failure(f"{kind}: no page load within {LOAD_LIMIT_SECONDS} s")
        server_start = events.first("start")
        server_pid = server_start[1]
        server_pidfd = os.pidfd_open(server_pid)
        healthy = events.first("answered", "GET /api/health 200")
        page = events.first("request", "GET /")
        result.update({
            "loaded_ms": ms(loaded[0] - start),
            "server_start_ms": ms(server_start[0] - start),
            "listening_ms": ms(events.first("listening")[0] - start),
            "healthy_answer_ms": ms(healthy[0] - start) if healthy else None,
            "page_request_ms": ms(page[0] - start) if page else None,
        })
        main_pid = wait_for(lambda: window_owner(kind, launcher.pid), 5)
        if not main_pid:
            raise Failure(f"{kind}: no window process")
        tree = Tree([config["display_pid"], server_pid])
        if config.get("ledger"):
            # The page goes on to the ledger by itself and reports when it has scrolled.
            report = wait_for(lambda: events.first("ledger"), LEDGER_LIMIT_SECONDS, step=0.05)
            if not report:
                raise Failure(f"{kind}: no ledger report within {LEDGER_LIMIT_SECONDS} s")
            result.update(ledger_figures(json.loads(report[3])))
            time.sleep(1)
            result.update(read_memory(tree, main_pid))
        elif config.get("measure_idle", True):
            time.sleep(SETTLE_SECONDS)
            result.update(read_memory(tree, main_pid))
            result.update(read_idle_cpu(tree, main_pid, IDLE_SECONDS))
        else:
            time.sleep(1)
        result.update(quit_by_key(env, kind, main_pid, launcher_pidfd, events, server_pidfd))
        result["exit_code"] = launcher.wait(timeout=5)
        return result
    finally:
        os.close(launcher_pidfd)
        if server_pidfd is not None:
            os.close(server_pidfd)
        if launcher.poll() is None:
            launcher.kill()
            launcher.wait()


def health_ok(port, timeout=0.2):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        connection.request("GET", "/api/health")
        answer = connection.getresponse()
        return answer.status == 200 and b'"application":"kalvento"' in answer.read()
    except OSError:
        return False
    finally:
        connection.close()


def run_server_floor(config, run_dir, env, log):
    """The server alone: exec to its first healthy answer (polled every 10 ms), and
    a token-carrying shutdown request to its exit."""
    resources = Path(config["bundle"]) / "share" / "kalvento"
    token = "bench-" + os.urandom(16).hex()
    storage = Path(env["ADMIN_DESKTOP_STORAGE_ROOT"])
    for folder in ("data", "backups"):
        (storage / folder).mkdir(parents=True, exist_ok=True)
    # With a session, as the launchers start it: the server refuses what lacks the cookie.
    server_env = dict(env, PORT=str(PORT), HOSTNAME="127.0.0.1", ADMIN_LAUNCHER_TOKEN=token,
                      ADMIN_LAUNCHER_SESSION=os.urandom(16).hex(),
                      ADMIN_DATA_DIR=str(storage / "data"),
                      ADMIN_BACKUP_DIR=str(storage / "backups"))
    start = now_ns()
    server = subprocess.Popen([str(resources / "runtime" / "node"),
                               str(resources / "app" / "server.js")],
                              cwd=resources / "app", env=server_env, stdout=log, stderr=log)
    pidfd = os.pidfd_open(server.pid)
    try:
        healthy = None
        for _ in range(1000):  # 10 s at most
            if health_ok(PORT):
                healthy = now_ns()
                break
            if server.poll() is not None:
                break
            time.sleep(0.01)
        if healthy is None:
            raise Failure("the server alone did not become healthy")
        connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=2)
        sent = now_ns()
        connection.request("POST", "/api/system/shutdown", headers={TOKEN_HEADER: token})
        status = connection.getresponse().status
        answered = now_ns()
        connection.close()
        exited = wait_exit_ns(pidfd, EXIT_LIMIT_SECONDS)
        if exited is None:
            raise Failure("the server alone did not exit after the shutdown request")
        return {
            "kind": "server",
            "healthy_ms": ms(healthy - start),
            "shutdown_status": status,
            "shutdown_answer_ms": ms(answered - sent),
            "shutdown_exit_ms": ms(exited - sent),
        }
    finally:
        os.close(pidfd)
        if server.poll() is None:
            server.kill()
        server.wait()


def reap_children():
    try:
        while os.waitpid(-1, os.WNOHANG) != (0, 0):
            pass
    except ChildProcessError:
        pass


def end_descendants(keep=()):
    """Ends what is still below this process, all of it started by this run:
    SIGTERM, up to 3 s of grace, then SIGKILL."""
    def remaining():
        return [pid for pid in descendants(os.getpid()) if pid not in keep]

    for signal_number, grace in ((signal.SIGTERM, 3), (signal.SIGKILL, 1)):
        for pid in remaining():
            try:
                os.kill(pid, signal_number)
            except ProcessLookupError:
                pass
        wait_for(lambda: (reap_children(), not remaining())[1], grace, step=0.02)
    reap_children()


def inner_main(config_path, runners=None):
    """One isolated run; runners maps further kinds to functions of
    (config, run_dir, env, log) that return the result."""
    config = json.loads(Path(config_path).read_text())
    run_dir = Path(config["run_dir"])
    ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
    result = {}
    with open(run_dir / "output.log", "ab") as log:
        try:
            if config.get("own_network"):
                subprocess.run(["ip", "link", "set", "lo", "up"], check=True, timeout=10)
            display = Display(log)
            try:
                env = prepare_session(display.name, log)
                config["display_pid"] = display.process.pid
                if runners and config["kind"] in runners:
                    result = runners[config["kind"]](config, run_dir, env, log)
                elif config["kind"] == "server":
                    result = run_server_floor(config, run_dir, env, log)
                else:
                    result = run_contender(config, run_dir, env, log)
            finally:
                # Leftovers go while the display is still up, so they end quietly.
                end_descendants(keep={display.process.pid})
                display.close()
        except (Failure, OSError, subprocess.SubprocessError) as error:
            result = {"kind": config["kind"], "error": str(error)}
    Path(config["result"]).write_text(json.dumps(result, indent=2))
    end_descendants()


# ---------------------------------------------------------------- the outer side


def isolation_prefix():
    """As root each run gets its own network namespace; otherwise the ports are shared."""
    if os.geteuid() == 0 and shutil.which("unshare"):
        return ["unshare", "-n", "--"], True
    return [], False


def parse_env(assignments):
    """NAME=VALUE strings from the command line as a dict."""
    extra = {}
    for assignment in assignments or []:
        name, equals, value = assignment.partition("=")
        if not equals or not name:
            raise SystemExit(f"--env wants NAME=VALUE, got {assignment!r}")
        extra[name] = value
    return extra


def run_isolated(kind, bundle, workdir, label, limit_seconds=INNER_LIMIT_SECONDS, script=None,
                 **options):
    """One measured run in a fresh process, bus, display and (as root) network.
    script is the program whose --inner runs it (default this module)."""
    run_dir = Path(tempfile.mkdtemp(prefix=f"{label}-", dir=workdir))
    prefix, own_network = isolation_prefix()
    config = dict(options, kind=kind, bundle=bundle, run_dir=str(run_dir),
                  result=str(run_dir / "result.json"), own_network=own_network)
    config_path = run_dir / "config.json"
    config_path.write_text(json.dumps(config))
    argv = prefix + ["dbus-run-session", "--", PYTHON, str(script or Path(__file__).resolve()),
                     "--inner", str(config_path)]
    with open(run_dir / "session.log", "ab") as log:
        process = subprocess.Popen(argv, env=isolated_environment(run_dir), stdout=log,
                                   stderr=log, start_new_session=True)
        try:
            process.wait(timeout=limit_seconds)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
    try:
        result = json.loads((run_dir / "result.json").read_text())
    except (OSError, ValueError):
        result = {"kind": kind, "error": f"no result; see {run_dir}"}
    result["run_dir"] = str(run_dir)
    return result


def check_tools(kinds):
    needed = ["Xvfb", "xdotool", "dbus-run-session", "ip", "node"]
    if "chromium" in kinds:
        needed += ["chromium", "curl", "openssl"]
    missing = [tool for tool in needed if not shutil.which(tool)]
    if "python" in kinds and subprocess.run(
            [PYTHON, "-c", "import gi; gi.require_version('WebKit2', '4.1')"],
            capture_output=True, timeout=30).returncode != 0:
        missing.append("python3-gi and gir1.2-webkit2-4.1")
    if "c" in kinds and not os.access(C_PEER, os.X_OK):
        missing.append(f"{C_PEER} (cmake --build build --target bench_c_webkit_launcher)")
    if missing:
        raise SystemExit("missing: " + ", ".join(missing))


def format_table(header, rows):
    widths = [max(len(str(row[i])) for row in [header] + rows) for i in range(len(header))]
    line = lambda row: "| " + " | ".join(str(c).ljust(w) for c, w in zip(row, widths)) + " |"
    return "\n".join([line(header), "| " + " | ".join("-" * w for w in widths) + " |"]
                     + [line(row) for row in rows])


def replace_figures(readme, section, body, subheading="### Figures"):
    """Puts body under `subheading` inside the Markdown `section` ("## ..."), replacing
    what was there up to the next heading of either level. A missing subsection goes
    at the end of the section, a missing section at the end of the file; the text
    around it stays as it is."""
    path = Path(readme)
    lines = path.read_text().splitlines(keepends=True) if path.exists() else []
    block = [f"{subheading}\n", "\n", body.rstrip() + "\n"]

    def next_heading(start, prefixes):
        return next((i for i in range(start, len(lines)) if lines[i].startswith(prefixes)),
                    len(lines))

    top = next((i for i, line in enumerate(lines) if line.rstrip() == section), None)
    if top is None:
        if lines and not lines[-1].endswith("\n"):
            lines[-1] += "\n"
        lines += (["\n"] if lines else []) + [f"{section}\n", "\n"] + block
    else:
        end = next_heading(top + 1, ("## ",))
        sub = next((i for i in range(top + 1, end) if lines[i].rstrip() == subheading), None)
        if sub is None:
            last = end
            while last > top + 1 and not lines[last - 1].strip():
                last -= 1
            lines[last:end] = ["\n"] + block + (["\n"] if end < len(lines) else [])
        else:
            stop = next_heading(sub + 1, ("## ", "### "))
            lines[sub:stop] = block + (["\n"] if stop < len(lines) else [])
    path.write_text("".join(lines))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        inner_main(sys.argv[2])
    else:
        raise SystemExit("benchlib.py is a module; run bench/measure_launcher.py or bench/compare")
