# Whole-file writes that fail leave the old file whole: a disk that fills
# (a 1 MB tmpfs, mounted here; the test runs as root) and a process killed
# halfway through (RLIMIT_FSIZE with SIGXFSZ at its default action); an
# append that runs out of room is taken back, and a file written in place
# (it has another hard link) is refused before its content is touched. Also:
# the mode and a symbolic link of the replaced file are kept, appending and
# /seek write in place, a negative /seek is an error.
#
# Without the right to mount (not root), the full disk is stood in for by
# RLIMIT_FSIZE with SIGXFSZ ignored (the write then fails with EFBIG); the
# test says which one it used.
import os
import resource
import signal
import subprocess
import sys
import tempfile

ZEM = sys.argv[1]
failures = []


def check(name, ok, detail=""):
    if not ok:
        failures.append(f"{name}: {detail}")


def run(code, cwd, fsize=None, ignore_xfsz=False):
    def limits():
        if ignore_xfsz:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        if fsize is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, fsize))
    script = os.path.join(tempfile.gettempdir(), f"zem-full-disk-{os.getpid()}.zem")
    with open(script, "w") as f:
        f.write("Zem []\nchange-dir to-zem-file \"%s/\"\n%s\n" % (cwd, code))
    try:
        return subprocess.run([ZEM, script], capture_output=True, text=True, timeout=120, preexec_fn=limits)
    finally:
        os.unlink(script)


def content(path):
    with open(path, "rb") as f:
        return f.read()


OLD = b"o" * 4096
NEW = "append/dup copy {} {n} 12000"

root = tempfile.mkdtemp(prefix="zem-full-disk-")
mounted = False
try:
    disk = os.path.join(root, "disk")
    os.mkdir(disk)
    if os.geteuid() == 0:
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", disk], capture_output=True, text=True)
        mounted = r.returncode == 0
        if not mounted:
            print("mount failed:", r.stderr.strip())
    print("full disk by:", "a 1 MB tmpfs" if mounted else "RLIMIT_FSIZE, SIGXFSZ ignored")

    keep = os.path.join(disk, "keep.txt")
    with open(keep, "wb") as f:
        f.write(OLD)
    if mounted:
        # Fill the disk but for 8 KB: the 12 KB text cannot fit.
        fd = os.open(os.path.join(disk, "filler"), os.O_WRONLY | os.O_CREAT)
        try:
            while os.write(fd, b"\0" * 4096) > 0:
                pass
        except OSError:
            pass
        os.close(fd)
        os.truncate(os.path.join(disk, "filler"), os.path.getsize(os.path.join(disk, "filler")) - 8192)
        p = run("print mold/flat try [write %keep.txt " + NEW + "]", disk)
        cause = "no space left on device"
    else:
        p = run("print mold/flat try [write %keep.txt " + NEW + "]", disk, fsize=8192, ignore_xfsz=True)
        cause = "file too large"
    check("full disk: the error", "cannot-open" in p.stdout and cause in p.stdout, p.stdout + p.stderr)
    check("full disk: the old file", content(keep) == OLD, f"{len(content(keep))} bytes")
    check("full disk: nothing left beside it", sorted(os.listdir(disk)) == sorted(["keep.txt"] + (["filler"] if mounted else [])),
          str(os.listdir(disk)))
    p = run("print mold/flat try [save %keep.txt " + NEW + "]", disk, **({} if mounted else {"fsize": 8192, "ignore_xfsz": True}))
    check("full disk: save", "cannot-open" in p.stdout and content(keep) == OLD, p.stdout + p.stderr)
    # Appending that runs out of room takes back what it wrote.
    limits = {} if mounted else {"fsize": 8192, "ignore_xfsz": True}
    p = run("print mold/flat try [write/append %keep.txt " + NEW + "]", disk, **limits)
    check("full disk: append", "cannot-open" in p.stdout and content(keep) == OLD,
          p.stdout + p.stderr + f" {len(content(keep))} bytes")
    # A file with another hard link is written in place: room is asked for
    # before its content is touched.
    os.link(keep, os.path.join(disk, "other-name.txt"))
    p = run("print mold/flat try [write %keep.txt append/dup copy {} {n} 16000]", disk, **limits)
    check("full disk: in place", "cannot-open" in p.stdout and content(keep) == OLD,
          p.stdout + p.stderr + f" {len(content(keep))} bytes")
    p = run("write %keep.txt {short}", disk, **limits)
    check("full disk: in place, shorter", content(os.path.join(disk, "other-name.txt")) == b"short", p.stdout + p.stderr)
    os.unlink(os.path.join(disk, "other-name.txt"))
    with open(keep, "wb") as f:
        f.write(OLD)
    if mounted:
        os.unlink(os.path.join(disk, "filler"))

    # Killed halfway: the file size limit ends the process with SIGXFSZ.
    p = run("write %keep.txt " + NEW + " print {written}", disk, fsize=8192)
    check("killed halfway: the signal", p.returncode == -signal.SIGXFSZ, f"status {p.returncode} {p.stdout}")
    check("killed halfway: the old file", content(keep) == OLD, f"{len(content(keep))} bytes")
    check("killed halfway: the new file removed", os.listdir(disk) == ["keep.txt"], str(os.listdir(disk)))

    # A whole-file write keeps the mode; through a symbolic link it writes the target.
    os.chmod(keep, 0o640)
    os.symlink("keep.txt", os.path.join(disk, "link.txt"))
    p = run("write %link.txt {new} print read %keep.txt", disk)
    check("through a link", p.stdout == "new\n" and content(keep) == b"new", p.stdout + p.stderr)
    check("the link stays a link", os.path.islink(os.path.join(disk, "link.txt")))
    check("the mode kept", os.stat(keep).st_mode & 0o777 == 0o640, oct(os.stat(keep).st_mode))

    # In place: appending, /seek; a negative /seek raises and changes nothing.
    p = run("write/append %keep.txt {abc} write/seek %keep.txt {N} 0 "
            "print mold/flat try [write/seek %keep.txt {X} -5]", disk)
    check("append and seek", content(keep) == b"Newabc", repr(content(keep)[:100]))
    check("negative seek", "out-of-range" in p.stdout, p.stdout + p.stderr)
    check("only the file", sorted(os.listdir(disk)) == ["keep.txt", "link.txt"], str(os.listdir(disk)))
finally:
    if mounted:
        subprocess.run(["umount", disk])
    subprocess.run(["rm", "-rf", root])

if failures:
    print("\n".join(failures))
    sys.exit(1)
