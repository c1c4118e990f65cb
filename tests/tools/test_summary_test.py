#!/usr/bin/env python3
"""tools/test-summary.py on a ctest log: skipped tests counted and grouped by
reason (GoogleTest skips, the window runs' SKIPPED lines, the shared folder's
many missing files as one reason), passing and failing tests not counted."""

import os
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "test-summary.py")

LOG = """Start testing: Jan 02 06:08 UTC
----------------------------------------------------------
1/5 Testing: Cpu.Adds
1/5 Test: Cpu.Adds
Output:
----------------------------------------------------------
[ RUN      ] Cpu.Adds
[       OK ] Cpu.Adds (0 ms)
[  PASSED  ] 1 test.
<end of output>
Test Passed.
2/5 Testing: Zzt.Town
1/5 Test: Zzt.Town
Output:
----------------------------------------------------------
[ RUN      ] Zzt.Town
../tests/zzt/zzt_scenario_tests.cpp:90: Skipped
ZZT.EXE not found in /src/../shared/guests/zzt (../shared absent)
[  SKIPPED ] Zzt.Town (0 ms)
<end of output>
3/5 Testing: Loader.Zzt
Output:
----------------------------------------------------------
../tests/machine/loader_tests.cpp:379: Skipped
ZZT.EXE not found at /src/shared/guests/zzt/ZZT.EXE
[  SKIPPED ] Loader.Zzt (0 ms)
<end of output>
4/5 Testing: e2e.fonts-window
Output:
----------------------------------------------------------
SKIPPED: python3-freetype is not installed
<end of output>
Test Passed.
5/5 Testing: Cpu.Fails
Output:
----------------------------------------------------------
[  FAILED  ] Cpu.Fails (0 ms)
<end of output>
Test Failed.
End testing: Jan 02 06:08 UTC
"""


def run(log, shared):
    with tempfile.TemporaryDirectory() as build:
        os.makedirs(os.path.join(build, "Testing", "Temporary"))
        if log is not None:
            with open(os.path.join(build, "Testing", "Temporary", "LastTest.log"), "w") as f:
                f.write(log)
        with open(os.path.join(build, "CMakeCache.txt"), "w") as f:
            f.write("KELO_SHARED_DIR:PATH=%s\n" % shared)
        r = subprocess.run([sys.executable, SCRIPT, build], capture_output=True, text=True)
        return r.returncode, r.stdout


def main():
    cases = [
        ("three skipped", LOG, "/src/shared",
         "3 tests skipped; 2: the shared folder /src/shared is missing (8086 conformance vectors, ZZT); "
         "1: python3-freetype is not installed\n"),
        ("nothing skipped", LOG.split("2/5 Testing:")[0], "/src/shared", ""),
        ("no log", None, "/src/shared", ""),
    ]
    failed = False
    for what, log, shared, want in cases:
        status, out = run(log, shared)
        if status != 0 or out != want:
            print("FAILED: %s: status %d, printed %r, expected %r" % (what, status, out, want))
            failed = True
    if failed:
        sys.exit(1)
    print("PASSED")


if __name__ == "__main__":
    main()
