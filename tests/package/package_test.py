#!/usr/bin/env python3
"""Builds the Debian package from a build folder and checks it as a user's
system would meet it: its contents, lintian, the desktop entry, and an install
into a throwaway root (dpkg --root, maintainer scripts run outside a chroot
with DPKG_ROOT set) where both programs run and the MIME and desktop databases
learn Kelo's world types; a purge then leaves none of its files behind.

Exit status 77 (skipped) when a Debian tool it needs is missing."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256]


def expected_files():
    files = ["usr/games/kelo86", "usr/games/kelo-run",
             "usr/share/applications/kelo.desktop",
             "usr/share/mime/packages/kelo.xml",
             "usr/share/man/man6/kelo86.6.gz", "usr/share/man/man6/kelo-run.6.gz",
             "usr/share/doc/kelo/copyright", "usr/share/doc/kelo/changelog.gz"]
    files += ["usr/share/icons/hicolor/%dx%d/apps/kelo.png" % (n, n) for n in ICON_SIZES]
    return files


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--version", required=True)
    args = ap.parse_args()
    for tool in ["cpack", "dpkg", "dpkg-deb", "dpkg-shlibdeps", "lintian", "desktop-file-validate",
                 "update-mime-database", "update-desktop-database"]:
        if not shutil.which(tool):
            print("SKIP: %s not installed (tools/install-deps.sh installs it)" % tool)
            return SKIP

    work = tempfile.mkdtemp(prefix="kelo_package_")
    try:
        return check(args, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def check(args, work):
    out = os.path.join(work, "out")
    r = run(["cpack", "-G", "DEB", "--config", os.path.join(args.build, "CPackConfig.cmake"), "-B", out],
            cwd=args.build)
    if r.returncode != 0:
        fail("cpack failed:\n" + r.stdout + r.stderr)
    debs = [f for f in os.listdir(out) if f.endswith(".deb")]
    if len(debs) != 1:
        fail("cpack made %r" % debs)
    arch = run(["dpkg", "--print-architecture"]).stdout.strip()
    if debs[0] != "kelo_%s_%s.deb" % (args.version, arch):
        fail("package file named %s" % debs[0])
    deb = os.path.join(out, debs[0])

    # Contents: every file in its place, owned by root, nothing else but folders.
    listing = run(["dpkg-deb", "-c", deb]).stdout.splitlines()
    files = {}
    for line in listing:
        fields = line.split()
        path = fields[-1][2:] if fields[-1].startswith("./") else fields[-1]
        if fields[1] != "root/root":
            fail("%s owned by %s" % (path, fields[1]))
        if not fields[0].startswith("d"):
            files[path] = fields[0]
    want = expected_files()
    if sorted(files) != sorted(want):
        fail("package files differ:\n  extra %s\n  missing %s" %
             (sorted(set(files) - set(want)), sorted(set(want) - set(files))))
    for exe in ["usr/games/kelo86", "usr/games/kelo-run"]:
        if files[exe] != "-rwxr-xr-x":
            fail("%s has mode %s" % (exe, files[exe]))

    fields = {}
    for name in ["Package", "Version", "Depends", "Section"]:
        fields[name] = run(["dpkg-deb", "-f", deb, name]).stdout.strip()
    if fields["Package"] != "kelo" or fields["Version"] != args.version:
        fail("control fields %r" % fields)
    if "libsdl2" not in fields["Depends"] or "libpng" not in fields["Depends"]:
        fail("dpkg-shlibdeps left out the libraries: Depends: %s" % fields["Depends"])
    print("Depends: " + fields["Depends"])

    r = run(["lintian", "--fail-on", "error", deb])
    print("lintian:\n" + r.stdout.strip())
    if r.returncode != 0 or "\nE: " in "\n" + r.stdout:
        fail("lintian reports errors")

    extracted = os.path.join(work, "extracted")
    run(["dpkg-deb", "-x", deb, extracted])
    r = run(["desktop-file-validate", os.path.join(extracted, "usr/share/applications/kelo.desktop")])
    if r.returncode != 0 or r.stdout.strip():
        fail("desktop-file-validate: " + r.stdout + r.stderr)

    # The throwaway root: an empty dpkg database of its own.
    root = os.path.join(work, "root")
    for d in ["var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"]:
        os.makedirs(os.path.join(root, d))
    for f in ["var/lib/dpkg/status", "var/lib/dpkg/available"]:
        open(os.path.join(root, f), "w").close()
    # shared-mime-info's own types, as a Debian desktop has them.
    shared_mime = "/usr/share/mime/packages/freedesktop.org.xml"
    if not os.path.exists(shared_mime):
        print("SKIP: %s missing (shared-mime-info)" % shared_mime)
        return SKIP
    os.makedirs(os.path.join(root, "usr/share/mime/packages"))
    shutil.copy(shared_mime, os.path.join(root, "usr/share/mime/packages"))
    dpkg = ["dpkg", "--root=" + root, "--force-script-chrootless", "--force-depends", "--force-not-root",
            "--log=/dev/null"]
    r = run(dpkg + ["--install", deb])
    if r.returncode != 0:
        fail("dpkg --install: " + r.stdout + r.stderr)
    for exe, name in [("kelo86", "kelo86"), ("kelo-run", "kelo-run")]:
        r = run([os.path.join(root, "usr/games", exe), "--version"])
        if r.returncode != 0 or r.stdout != "%s %s\n" % (name, args.version):
            fail("%s --version in the root: status %d, %r %r" % (exe, r.returncode, r.stdout, r.stderr))
        print(r.stdout.strip())
    # The maintainer script refreshed both databases inside the root.
    mime_type = os.path.join(root, "usr/share/mime/application/x-zzt-world.xml")
    if not os.path.exists(mime_type):
        fail("the MIME database of the root does not know application/x-zzt-world")
    cache = os.path.join(root, "usr/share/applications/mimeinfo.cache")
    if "application/x-superzzt-world=kelo.desktop" not in open(cache).read():
        fail("mimeinfo.cache does not send Super ZZT worlds to kelo.desktop")

    # What apt-get remove does: the package's files go, and the databases forget it.
    r = run(dpkg + ["--remove", "kelo"])
    if r.returncode != 0:
        fail("dpkg --remove: " + r.stdout + r.stderr)
    left = [f for f in want if os.path.lexists(os.path.join(root, f))]
    if left:
        fail("left behind after remove: %s" % left)
    if os.path.exists(mime_type):
        fail("the MIME database still knows application/x-zzt-world after remove")
    if os.path.exists(cache) and "kelo.desktop" in open(cache).read():
        fail("mimeinfo.cache still names kelo.desktop after remove")
    r = run(dpkg + ["--purge", "kelo"])
    if r.returncode != 0 or os.path.exists(os.path.join(root, "var/lib/dpkg/info/kelo.list")):
        fail("dpkg --purge: " + r.stdout + r.stderr)
    print("installed, ran, removed and purged in " + root)

    # apt resolves the file's dependencies against this system's packages.
    if shutil.which("apt-get"):
        r = run(["apt-get", "install", "--simulate", "-o", "Debug::NoLocking=1", deb])
        if r.returncode != 0 or "kelo" not in r.stdout:
            fail("apt-get install --simulate %s:\n%s%s" % (deb, r.stdout, r.stderr))
        print("apt-get install --simulate: " + (r.stdout.strip().splitlines() or [""])[-1])
    return 0


if __name__ == "__main__":
    sys.exit(main())
