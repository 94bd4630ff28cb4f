#!/usr/bin/python3
"""Kalvento's own figures: start-up, memory and idle CPU, and quit latency.

    bench/measure_launcher.py [--prefix P] [--runs N] [--write-readme] [--keep]

Each round runs, each in its own session (see benchlib.py): the server alone
(its exec to first healthy answer, and its exit after a shutdown request),
Kalvento with the sample server (start-up, memory after 5 s idle, CPU over the
next 10 s, quit with Ctrl+Q), and Kalvento with a server that ignores the
shutdown request (quit latency against the 5 s deadline). P is a build
tree's bundle (default build/bundle) or an installed prefix.
"""

import argparse
import json
import os
import shutil
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import benchlib  # noqa: E402
from benchlib import format_table, median  # noqa: E402

README = benchlib.BENCH / "README.md"


def spread(values, scale=1.0, digits=0):
    """"median (min-max)" of the values that are there."""
    values = [v * scale for v in values if v is not None]
    if not values:
        return "n/a"
    fmt = f"{{:.{digits}f}}"
    middle = fmt.format(median(values))
    if len(values) == 1:
        return middle
    return f"{middle} ({fmt.format(min(values))}-{fmt.format(max(values))})"


def column(results, key):
    return [r.get(key) for r in results]


def per_process_pss(results):
    """Median PSS per process name over the runs, in MiB."""
    names = {}
    for result in results:
        totals = {}
        for process in result.get("tree_processes", []):
            totals[process["name"]] = totals.get(process["name"], 0) + process["pss_kib"]
        for name, value in totals.items():
            names.setdefault(name, []).append(value)
    return {name: median(values) / 1024 for name, values in names.items()}


def startup_section(floor, kalvento):
    rows = [
        ["server alone: exec to first healthy answer (polled every 10 ms)",
         spread(column(floor, "healthy_ms"))],
        ["Kalvento: exec to server start (its first line of JavaScript)",
         spread(column(kalvento, "server_start_ms"))],
        ["Kalvento: exec to server listening", spread(column(kalvento, "listening_ms"))],
        ["Kalvento: exec to first healthy answer", spread(column(kalvento, "healthy_answer_ms"))],
        ["Kalvento: exec to page requested", spread(column(kalvento, "page_request_ms"))],
        ["**Kalvento: exec to page loaded**", spread(column(kalvento, "loaded_ms"))],
    ]
    memory = [
        ["launcher process RSS", spread(column(kalvento, "main_rss_kib"), 1 / 1024, 1)],
        ["launcher process PSS", spread(column(kalvento, "main_pss_kib"), 1 / 1024, 1)],
        ["launcher process, private dirty",
         spread(column(kalvento, "main_dirty_kib"), 1 / 1024, 1)],
        ["**tree without the server, PSS**", spread(column(kalvento, "tree_pss_kib"), 1 / 1024, 1)],
        ["tree without the server, private dirty",
         spread(column(kalvento, "tree_dirty_kib"), 1 / 1024, 1)],
    ]
    memory += [[f"... of which {name}", f"{value:.1f}"]
                for name, value in sorted(per_process_pss(kalvento).items())]
    idle = [
        ["launcher process, utime + stime (ms)", spread(column(kalvento, "main_cpu_ms"))],
        ["launcher process, time on CPU from schedstat (ms)",
         spread(column(kalvento, "main_run_ms"), digits=2)],
        ["tree without the server, utime + stime (ms)", spread(column(kalvento, "tree_cpu_ms"))],
        ["launcher context switches, main thread",
         spread(column(kalvento, "main_thread_switches"))],
        ["launcher context switches, all threads", spread(column(kalvento, "all_thread_switches"))],
    ]
    return "\n\n".join([
        "Start-up, ms, median (min-max):",
        format_table(["step", "ms"], rows),
        f"Memory after {benchlib.SETTLE_SECONDS} s idle with the window open, MiB:",
        format_table(["what", "MiB"], memory),
        f"Idle over the {benchlib.IDLE_SECONDS} s after that:",
        format_table(["what", f"per {benchlib.IDLE_SECONDS} s"], idle),
    ])


def quit_section(floor, obedient, ignoring):
    rows = [
        ["sample server (obeys): key to launcher exit", spread(column(obedient, "quit_ms"))],
        ["... key to shutdown request at the server",
         spread(column(obedient, "key_to_request_ms"), digits=1)],
        ["... key to server exit", spread(column(obedient, "key_to_server_exit_ms"), digits=1)],
        ["... server exit to launcher exit",
         spread(column(obedient, "server_exit_to_launcher_exit_ms"), digits=1)],
        ["floor: server alone, shutdown request to its exit",
         spread(column(floor, "shutdown_exit_ms"), digits=1)],
        ["server ignoring the request: key to launcher exit", spread(column(ignoring, "quit_ms"))],
        ["... server exit to launcher exit",
         spread(column(ignoring, "server_exit_to_launcher_exit_ms"), digits=1)],
        ["floor: the launcher's wait for the server",
         f"{benchlib.SHUTDOWN_DEADLINE_SECONDS * 1000}"],
    ]
    return "Quit latency, ms, median (min-max):\n\n" + format_table(["step", "ms"], rows)


def rerun_note(runs, info, extra_env):
    settings = "".join(f" --env {name}={value}" for name, value in extra_env.items())
    return (f"Measured under Xvfb (software rendering) with `bench/measure_launcher.py --runs "
            f"{runs}{settings}` on {benchlib.machine_line(info, os.getloadavg()[0])}.")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--prefix",
                        help="build tree bundle or install prefix (default build/bundle)")
    parser.add_argument("--runs", type=int, default=5, help="rounds (default 5)")
    parser.add_argument("--write-readme", action="store_true",
                        help="write the results into bench/README.md")
    parser.add_argument("--keep", action="store_true", help="keep the run folders")
    parser.add_argument("--json", help="also write every run's raw result to this file")
    parser.add_argument("--env", action="append", metavar="NAME=VALUE",
                        help="extra environment for the launcher, for experiments (repeatable)")
    args = parser.parse_args()
    extra_env = benchlib.parse_env(args.env)

    benchlib.check_tools(["kalvento"])
    prefix = benchlib.kalvento_prefix(args.prefix)
    info = benchlib.machine()
    workdir = Path(tempfile.mkdtemp(prefix="kalvento-bench-"))
    try:
        bundles = benchlib.prepare_bundles(prefix, workdir)
        floor, obedient, ignoring, failures = [], [], [], []
        for round_number in range(1, args.runs + 1):
            for label, target, run in (
                    ("server", floor, lambda: benchlib.run_isolated(
                        "server", bundles["sample"], workdir, "server")),
                    ("kalvento", obedient, lambda: benchlib.run_isolated(
                        "kalvento", bundles["sample"], workdir, "kalvento", extra_env=extra_env)),
                    ("ignore-shutdown", ignoring, lambda: benchlib.run_isolated(
                        "kalvento", bundles["ignore-shutdown"], workdir, "ignore",
                        fixture="ignore-shutdown", measure_idle=False, extra_env=extra_env))):
                result = run()
                if "error" in result:
                    failures.append(result)
                    print(f"round {round_number} {label}: {result['error']}", file=sys.stderr)
                else:
                    target.append(result)
                    print(f"round {round_number} {label}: done", file=sys.stderr)
        if args.json:
            Path(args.json).write_text(json.dumps(
                {"machine": info, "server": floor, "kalvento": obedient,
                 "ignore_shutdown": ignoring, "failures": failures}, indent=2))
        startup = startup_section(floor, obedient)
        quitting = quit_section(floor, obedient, ignoring)
        note = rerun_note(args.runs, info, extra_env)
        print(f"\n{note}\n\n{startup}\n\n{quitting}")
        if args.write_readme:
            benchlib.replace_figures(README, "## Start-up, memory and idle CPU",
                                     f"{note}\n\n{startup}")
            benchlib.replace_figures(README, "## Quit latency", f"{note}\n\n{quitting}")
        return 1 if failures else 0
    finally:
        if args.keep:
            print(f"run folders kept in {workdir}", file=sys.stderr)
        else:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
