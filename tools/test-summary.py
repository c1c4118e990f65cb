#!/usr/bin/env python3
"""The closing lines of a test run: how many tests skipped and why.

Reads the log ctest leaves in BUILD/Testing/Temporary/LastTest.log and prints
one line with the number of skipped tests, grouped by the reason each gave
(GoogleTest's skip message, or the "SKIPPED: why" line of the window runs),
largest group first. Prints nothing when no test skipped.

  tools/test-summary.py BUILD
"""

import collections
import os
import re
import sys

BLOCK_START = re.compile(r"^\d+/\d+ Testing: (\S+)$")


def skipped_tests(log_text):
    """{test name: reason} for every skipped test in a ctest log."""
    out = {}
    name, lines = None, []
    for line in log_text.splitlines() + ["0/0 Testing: <end>"]:
        m = BLOCK_START.match(line)
        if not m:
            lines.append(line)
            continue
        if name:
            reason = reason_of(lines)
            if reason is not None:
                out[name] = reason
        name, lines = m.group(1), []
    return out


def reason_of(lines):
    """The skip reason of one test's log block, or None when it did not skip."""
    for i, line in enumerate(lines):
        if line.startswith("SKIPPED: "):
            return line[len("SKIPPED: "):].strip()
        # GoogleTest: "file:line: Skipped" and the message on the next line.
        if line.endswith(": Skipped") and i + 1 < len(lines):
            return lines[i + 1].strip() or "no reason given"
    if any(line.startswith("[  SKIPPED ] 1 test") for line in lines):
        return "no reason given"
    return None


def summary(skipped, shared_dir):
    if not skipped:
        return ""
    groups = collections.Counter()
    for reason in skipped.values():
        # Many tests name their own missing file of the shared folder; one group.
        if "../shared absent" in reason or (shared_dir and shared_dir in reason):
            reason = "the shared folder %s is missing (8086 conformance vectors, ZZT)" % (shared_dir or "../shared")
        groups[reason] += 1
    parts = ["%d: %s" % (n, reason) for reason, n in sorted(groups.items(), key=lambda g: (-g[1], g[0]))]
    return "%d test%s skipped; %s" % (len(skipped), "" if len(skipped) == 1 else "s", "; ".join(parts))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: test-summary.py BUILD")
    build = sys.argv[1]
    try:
        with open(os.path.join(build, "Testing", "Temporary", "LastTest.log"), errors="replace") as f:
            text = f.read()
    except OSError:
        return
    shared = ""
    try:
        with open(os.path.join(build, "CMakeCache.txt"), errors="replace") as f:
            m = re.search(r"^KELO_SHARED_DIR:PATH=(.*)$", f.read(), re.M)
            shared = os.path.normpath(m.group(1)) if m else ""
    except OSError:
        pass
    line = summary(skipped_tests(text), shared)
    if line:
        print(line)


if __name__ == "__main__":
    main()
