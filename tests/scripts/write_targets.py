# What a whole-file write may touch: only the content. Hard links stay
# linked, extended attributes and ACLs stay, /dev/stdout and its kin are
# written through (to a file, a pipe), a signal that ends the process midway
# removes the new file, and as a second user (nobody, when the test runs as
# root): a read-only file is refused, a file in a sticky directory or owned
# by another user is written in place and keeps its owner.
import os
import pwd
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time

ZEM = sys.argv[1]
failures = []


def check(name, ok, detail=""):
    if not ok:
        failures.append(f"{name}: {detail}")


def script(code, cwd):
    fd, path = tempfile.mkstemp(suffix=".zem")
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write('Zem []\nchange-dir to-zem-file "%s/"\n%s\n' % (cwd, code))
    os.chmod(path, 0o644)
    return path


def run(code, cwd, user=None, **kw):
    path = script(code, cwd)
    cmd = [ZEM, path]
    if user:
        cmd = ["setpriv", "--reuid=" + user, "--regid=" + user_group(user), "--clear-groups"] + cmd
    try:
        kw.setdefault("stdout", subprocess.PIPE)
        return subprocess.run(cmd, stderr=subprocess.PIPE, text=True, timeout=120, env=dict(os.environ, HOME=HOME), **kw)
    finally:
        os.unlink(path)


def user_group(user):
    return str(pwd.getpwnam(user).pw_gid)


def content(path):
    with open(path, "rb") as f:
        return f.read()


def leftovers(d):
    return [n for n in os.listdir(d) if n.endswith(".tmp")]


def acl(entries):
    """A POSIX access ACL in the kernel's xattr form: version 2, then
    (tag, permissions, id) entries sorted by tag."""
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", t, p, i) for t, p, i in entries)


root = tempfile.mkdtemp(prefix="zem-write-targets-")
os.chmod(root, 0o755)
HOME = os.path.join(root, "home")
os.mkdir(HOME)
os.chmod(HOME, 0o1777)
try:
    # Hard links: both names see the new content; the link count stays.
    d = os.path.join(root, "links")
    os.mkdir(d)
    p = run('write %h1 "a" call/wait "ln h1 h2" write %h1 "b" print read %h2', d)
    check("hard link: both names", p.stdout == "b\n", p.stdout + p.stderr)
    h1, h2 = os.stat(os.path.join(d, "h1")), os.stat(os.path.join(d, "h2"))
    check("hard link: one file", (h1.st_ino, h1.st_nlink) == (h2.st_ino, 2), f"{h1.st_ino} {h2.st_ino} {h1.st_nlink}")
    check("hard link: no new file left", leftovers(d) == [], str(os.listdir(d)))

    # Extended attributes and an ACL come over to the new file.
    f = os.path.join(d, "attrs.txt")
    with open(f, "w") as out:
        out.write("old")
    attrs = {}
    try:
        os.setxattr(f, "user.origin", b"test")
        attrs["user.origin"] = b"test"
    except OSError as e:
        print("user attributes not supported here:", e)
    rule = acl([(1, 6, 0xFFFFFFFF), (2, 6, 65534), (4, 4, 0xFFFFFFFF), (0x10, 6, 0xFFFFFFFF), (0x20, 4, 0xFFFFFFFF)])
    try:
        os.setxattr(f, "system.posix_acl_access", rule)
        attrs["system.posix_acl_access"] = os.getxattr(f, "system.posix_acl_access")
    except OSError as e:
        print("ACLs not supported here:", e)
    mode = os.stat(f).st_mode
    p = run('write %attrs.txt "new"', d)
    check("attributes: written", content(f) == b"new", p.stdout + p.stderr)
    for name, value in attrs.items():
        got = os.getxattr(f, name) if name in os.listxattr(f) else None
        check("attributes: " + name + " kept", got == value, repr(got))
    check("attributes: mode kept", os.stat(f).st_mode == mode, oct(os.stat(f).st_mode))

    # Not a regular file by its own name: written through where it leads.
    for name in ("/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"):
        log = os.path.join(d, "log.txt")
        with open(log, "w") as out:
            ino = os.fstat(out.fileno()).st_ino
            p = run(f'print "before" write %{name} "w^/" write/append %{name} "a^/" print "after"', d, stdout=out)
        check(name + " to a file: written through", content(log) == b"before\nw\na\nafter\n", repr(content(log)) + p.stderr)
        check(name + " to a file: the same file", os.stat(log).st_ino == ino)
    p = run('write %/dev/stdout "w^/" write/append %/dev/stdout "a^/" print "after"', d)
    check("/dev/stdout to a pipe", (p.returncode, p.stdout) == (0, "w\na\nafter\n"), p.stdout + p.stderr)
    check("only the files made here", sorted(os.listdir(d)) == ["attrs.txt", "h1", "h2", "log.txt"], str(os.listdir(d)))

    # Text goes out as UTF-8 whatever the width its string is held in, from
    # its index, whole or in part, and so does its binary! form: the same
    # bytes as Python's own encoding.
    d = os.path.join(root, "text")
    os.mkdir(d)
    texts = ["plain ascii " * 40, "caf\u00e9 \u00ff\u00a0 na\u00efve " * 9, "\u20ac and \u4e2d " * 5, "emoji \U0001F600 x\u00e9"]
    code = "".join(f'write %w{i} t: "{t}" write %n{i} next t write/part %p{i} t 7 write %b{i} to binary! t '
                   for i, t in enumerate(texts))
    p = run(code, d)
    for i, t in enumerate(texts):
        for name, want in (("w", t), ("n", t[1:]), ("p", t[:7]), ("b", t)):
            got = content(os.path.join(d, f"{name}{i}"))
            check(f"text {name}{i}", got == want.encode("utf-8"), repr(got[:40]) + p.stderr)

    # A signal that ends the process midway through a whole-file write takes
    # the new file with it; the old file stays whole.
    d = os.path.join(root, "signals")
    os.mkdir(d)
    big = os.path.join(d, "big.txt")
    for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        with open(big, "wb") as out:
            out.write(b"old")
        seen = False
        for attempt in range(5):
            path = script('data: append/dup copy "" "0123456789abcdef" 8000000 print "ready" '
                          'loop 20 [write %big.txt data]', d)
            proc = subprocess.Popen([ZEM, path], stdout=subprocess.PIPE, text=True)
            proc.stdout.readline()
            deadline = time.time() + 60
            while time.time() < deadline and proc.poll() is None and not leftovers(d):
                pass
            if proc.poll() is None and leftovers(d):
                proc.send_signal(sig)
                seen = True
            proc.wait(timeout=60)
            os.unlink(path)
            if seen:
                break
            proc.kill()
        check(f"{sig.name}: caught midway", seen)
        check(f"{sig.name}: ended by it", proc.returncode == -sig, str(proc.returncode))
        check(f"{sig.name}: no new file left", leftovers(d) == [], str(os.listdir(d)))
        size = len(content(big))
        check(f"{sig.name}: the file whole", size in (3, 128000000), str(size))

    # A second user.
    if os.geteuid() != 0:
        print("second user: skipped (the test does not run as root, so it cannot switch to nobody)")
    else:
        nobody = pwd.getpwnam("nobody")
        # A directory of nobody's, and a sticky one like /tmp.
        own = os.path.join(root, "own")
        sticky = os.path.join(root, "sticky")
        os.mkdir(own)
        os.chown(own, nobody.pw_uid, nobody.pw_gid)
        os.mkdir(sticky)
        os.chmod(sticky, 0o1777)

        def made(path, text, mode, uid=0, gid=0):
            with open(path, "w") as out:
                out.write(text)
            os.chown(path, uid, gid)
            os.chmod(path, mode)

        # Read-only files, nobody's own and root's: refused and left as they were.
        cases = [(os.path.join(own, "ro-own.txt"), nobody.pw_uid, nobody.pw_gid), (os.path.join(sticky, "ro-root.txt"), 0, 0)]
        for path, uid, gid in cases:
            made(path, "old", 0o444, uid, gid)
            for how in ("write", "write/append"):
                p = run(f'e: try [{how} %{os.path.basename(path)} "new"] print [e/id mold e/arg1]', os.path.dirname(path), "nobody")
                check(f"{how} {os.path.basename(path)}: refused", p.stdout.strip() == f"cannot-open %{os.path.basename(path)}",
                      p.stdout + p.stderr)
                st = os.stat(path)
                check(f"{how} {os.path.basename(path)}: left as it was",
                      (content(path), st.st_uid, stat.S_IMODE(st.st_mode)) == (b"old", uid, 0o444), repr(content(path)))

        # Files nobody may write but whose replacement would change their
        # owner (root's file in nobody's directory) or that the sticky
        # directory does not let nobody rename over: written in place.
        for path in (os.path.join(own, "rw-root.txt"), os.path.join(sticky, "rw-root.txt")):
            made(path, "old content", 0o666)
            ino = os.stat(path).st_ino
            p = run(f'write %{os.path.basename(path)} "new"', os.path.dirname(path), "nobody")
            st = os.stat(path)
            check(f"in place {path}: written", (p.returncode, content(path)) == (0, b"new"), p.stdout + p.stderr)
            check(f"in place {path}: owner and file kept", (st.st_uid, st.st_ino, stat.S_IMODE(st.st_mode)) == (0, ino, 0o666),
                  f"{st.st_uid} {st.st_ino} {oct(st.st_mode)}")
            check(f"in place {path}: no new file left", leftovers(os.path.dirname(path)) == [], str(os.listdir(os.path.dirname(path))))

        # nobody's own file in nobody's directory is still replaced whole.
        path = os.path.join(own, "mine.txt")
        made(path, "old", 0o640, nobody.pw_uid, nobody.pw_gid)
        ino = os.stat(path).st_ino
        p = run('write %mine.txt "new"', own, "nobody")
        st = os.stat(path)
        check("own file: replaced", (content(path), st.st_uid, stat.S_IMODE(st.st_mode)) == (b"new", nobody.pw_uid, 0o640),
              p.stdout + p.stderr)
        check("own file: by a new file", st.st_ino != ino)
finally:
    subprocess.run(["rm", "-rf", root])

if failures:
    print("\n".join(failures))
    sys.exit(1)
