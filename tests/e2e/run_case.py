"""Runs one end-to-end case in this process, or lists them all.

    run_case.py --list            one case id per line (module.Class.test)
    run_case.py MODULE.CLASS.TEST runs that case

A case needs a process of its own: the process first moves into a network
namespace of its own (as root), so the launcher's fixed port range never meets
another test's, and libatspi binds to one session's bus for the life of the
process. On failure the session's folder is kept and its logs are printed;
KALVENTO_E2E_KEEP=1 keeps it always.
"""

import os
import shutil
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import kalvento_e2e  # noqa: E402


def case_ids(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from case_ids(test)
        else:
            yield test.id()


def report(session):
    print(f"\nsession folder kept: {session.root}")
    logs = [os.path.join(session.storage_root, "logs", "server.log")]
    logs += sorted(os.path.join(session.root, name) for name in os.listdir(session.root)
                   if name.endswith((".out", ".log")))
    for log in logs:
        if os.path.exists(log):
            with open(log, errors="replace") as text:
                print(f"--- {os.path.relpath(log, session.root)}\n{text.read()[-6000:]}")


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    loader = unittest.TestLoader()
    if argv[1] == "--list":
        suite = loader.discover(HERE, pattern="test_*.py", top_level_dir=HERE)
        errors = loader.errors
        if errors:
            print("\n".join(errors), file=sys.stderr)
            return 1
        for case in case_ids(suite):
            print(case)
        return 0

    kalvento_e2e.isolate_process()
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(
        loader.loadTestsFromName(argv[1]))
    session = kalvento_e2e.last_session
    if session is not None:
        if result.wasSuccessful() and os.environ.get("KALVENTO_E2E_KEEP") != "1":
            shutil.rmtree(session.root, ignore_errors=True)
        else:
            report(session)
    return 0 if result.wasSuccessful() and result.testsRun == 1 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
