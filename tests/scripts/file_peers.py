# Files as other programs see them: two processes appending to one file
# lose nothing; a whole-file write flushes its data before the rename and
# the directory after (the order read from strace); a link into a missing
# directory is refused and stays; a write/seek or append that fills a small
# tmpfs (mounted here through unshare -m, the test runs as root) leaves the
# file as it was and never cuts what another process appended; text with no
# UTF-8 form is refused before the file is touched; rename moves a file to
# another file system; relative writes work below a current directory
# deeper than PATH_MAX; the raw bytes of a name reach programs, arguments,
# the environment and standard output as those bytes.
import os
import shutil
import subprocess
import sys
import tempfile

ZEM = os.path.abspath(sys.argv[1])
failures = []


def check(name, got, expected):
    if got != expected:
        failures.append(f"{name}:\n    expected {expected!r}\n    got      {got!r}")


def run(code, cwd, prefix=(), **kw):
    path = os.path.join(cwd, "t.zem")
    with open(path, "w", encoding="utf-8") as f:
        f.write("Zem []\n" + code)
    p = subprocess.run(list(prefix) + [ZEM, path], cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       timeout=120, **kw)
    return p.returncode, p.stdout


def content(path):
    with open(path, "rb") as f:
        return f.read()


def appends(tmp):
    line = "0123456789012345678901234567890123456789"
    rc, out = run(f"""
write %ap.zem {{Zem [] loop 3000 [write/append %log.txt "{line}^^/"]}}
call/wait/shell rejoin [system/options/boot " ap.zem & " system/options/boot " ap.zem & wait"]
print length? read/lines %log.txt
""", tmp)
    check("two appenders: lines", out, b"6000\n")
    check("two appenders: every line whole", set(content(os.path.join(tmp, "log.txt")).split(b"\n")), {line.encode(), b""})


def durable(tmp):
    if not shutil.which("strace"):
        failures.append("strace is missing (.ci/deps installs it)")
        return
    with open(os.path.join(tmp, "d.txt"), "w") as f:
        f.write("old")
    rc, out = run("write %d.txt {new}", tmp, prefix=["strace", "-qq", "-o", os.path.join(tmp, "trace"),
                                                    "-e", "trace=openat,fsync,fdatasync,rename,renameat,renameat2"])
    # Only the main thread is traced (the write is its own): a call of
    # another thread would cut its lines in two.
    calls = []
    temp_fd = None
    for line in open(os.path.join(tmp, "trace")):
        line = line.split(" ", 1)[1] if line[0].isdigit() else line
        if line.startswith("openat(") and ".d.txt." in line and "O_CREAT" in line:
            temp_fd = line.rsplit("= ", 1)[1].strip()
            calls.append("open temp")
        elif line.startswith("openat(") and "O_DIRECTORY" in line and calls and calls[-1] == "rename":
            calls.append("open dir")
        elif line.startswith(("fsync(", "fdatasync(")) and calls:
            calls.append("sync temp" if line.split("(")[1].split(")")[0] == temp_fd and "rename" not in calls
                         else "sync dir" if calls[-1] == "open dir" else "sync other")
        elif line.startswith("rename") and "d.txt" in line:
            calls.append("rename")
    check("whole-file write: the order of the calls", calls, ["open temp", "sync temp", "rename", "open dir", "sync dir"])
    check("whole-file write: the content", content(os.path.join(tmp, "d.txt")), b"new")


def links_and_text(tmp):
    os.symlink("/nonexistent-dir/x", os.path.join(tmp, "dl"))
    with open(os.path.join(tmp, "a.txt"), "wb") as f:
        f.write(b"old")
    rc, out = run("""
e: try [write %dl "x"] print [e/id e/arg2]
foreach [name text] ["a.txt" "x^(D800)y" "b.txt" "ab^(DCFF)c^(DFFF)"] [
    e: try [write to file! name text]
    print [e/id e/arg1 e/arg2]
]
write %c.txt "a^(DCFF)b"
""", tmp)
    check("a link into a missing directory: refused", out.splitlines()[0], b"cannot-open no such file or directory")
    check("a link into a missing directory: kept", os.readlink(os.path.join(tmp, "dl")), "/nonexistent-dir/x")
    check("lone surrogates: refused with the position", out.splitlines()[1:],
          [b"invalid-utf8 a.txt 2", b"invalid-utf8 b.txt 5"])
    check("lone surrogates: the file untouched", (content(os.path.join(tmp, "a.txt")), os.path.exists(os.path.join(tmp, "b.txt"))),
          (b"old", False))
    check("a raw byte written as that byte", content(os.path.join(tmp, "c.txt")), b"a\xffb")


def full_disk(tmp):
    # On a 100 KB tmpfs of its own: a write/seek and an append too large to
    # fit leave the file as it was; an append that fails cuts back only
    # its own bytes, what the other process appended meanwhile stays.
    disk = os.path.join(tmp, "disk")
    os.mkdir(disk)
    with open(os.path.join(disk, "sm.txt"), "wb") as f:
        f.write(b"0123456789")
    script = f"""
mount -t tmpfs -o size=100k tmpfs {disk} || exit 3
printf 0123456789 > {disk}/sm.txt
cd {disk} && printf 'Zem []\\n%s\\n' "$1" > t.zem && {ZEM} t.zem
ls -a {disk}
"""
    code = ("print mold/flat (get in try [write/seek %sm.txt append/dup copy {} {z} 200000 5] 'arg2) "
            "print length? read/binary %sm.txt print read %sm.txt "
            "write %ap.txt {abc} print mold/flat (get in try [write/append %ap.txt append/dup copy {} {z} 200000] 'arg2) "
            "print read %ap.txt")
    p = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", code], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       timeout=60)
    if p.returncode == 3:
        failures.append("full disk: tmpfs could not be mounted (not root?): " + p.stdout.decode())
        return
    lines = p.stdout.decode().split()
    check("full disk: write/seek and append", lines[:7],
          ['"no', 'space', 'left', 'on', 'device"', "10", "0123456789"][:7])
    check("full disk: append taken back", lines[7:13], ['"no', 'space', 'left', 'on', 'device"', "abc"])
    check("full disk: nothing left beside", sorted(lines[13:]), [".", "..", "ap.txt", "sm.txt", "t.zem"])


def rename_across(tmp):
    # /dev/shm is another file system than the temporary folder, here made
    # sure by a tmpfs of its own.
    other = os.path.join(tmp, "other")
    os.mkdir(other)
    script = f"""
mount -t tmpfs tmpfs {other} || exit 3
cd {tmp} && printf 'moved' > m.txt && chmod 640 m.txt && touch -d 2001-02-03 m.txt && printf 'there' > {other}/taken.txt
printf 'stays' > n.txt
mkdir -p td/sub && printf 'deep' > td/sub/f && ln -s sub/f td/l && chmod 750 td/sub
printf 'Zem []\\nprint rename %%m.txt %%{other}/m.txt\\nprint exists? %%m.txt\\nprint read %%{other}/m.txt\\nprint rename %%n.txt %%{other}/taken.txt\\nprint read %%n.txt\\nprint rename %%td/ %%{other}/td/\\nprint exists? %%td/\\n' > r.zem
{ZEM} r.zem
stat -c '%a %Y' {other}/m.txt; cat {other}/taken.txt; echo; ls -a {other}
cat {other}/td/l; echo; stat -c %a {other}/td/sub
"""
    p = subprocess.run(["unshare", "-m", "sh", "-c", script], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    if p.returncode == 3:
        failures.append("rename: tmpfs could not be mounted: " + p.stdout.decode())
        return
    import datetime
    mtime = int(datetime.datetime(2001, 2, 3).timestamp())
    check("rename across file systems", p.stdout.decode().split(),
          ["true", "false", "moved", "false", "stays", "true", "false", "640", str(mtime), "there",
           ".", "..", "m.txt", "taken.txt", "td", "deep", "750"])


def deep(tmp):
    # Relative change-dirs below PATH_MAX (4096): writing, appending,
    # reading, listing and renaming there, as sh does.
    name = "d" * 200
    rc, out = run(f"""
loop 25 [make-dir %{name} change-dir %{name}/]
write %x.txt "deep" write/append %x.txt "+"
print read %x.txt
print mold read %./
print rename %x.txt %y.txt
print length? what-dir
""", tmp)
    lines = out.decode().splitlines()
    check("a deep current directory", lines[:3], ["deep+", "[%x.txt]", "true"])
    check("a deep current directory: its path", int(lines[3]) if len(lines) > 3 and lines[3].isdigit() else out,
          len(tmp) + 1 + 25 * 201)
    here = os.getcwd()
    try:
        os.chdir(tmp)
        for _ in range(25):
            os.chdir(name)
        check("a deep current directory: the file", content("y.txt"), b"deep+")
    finally:
        os.chdir(here)


def raw_bytes(tmp):
    # A name with byte 0xFF: its program runs by a command built from its
    # listed name, and the byte reaches arguments, the environment and
    # standard output as itself.
    os.mkdir(os.path.join(tmp, "n"))
    prog = os.path.join(tmp.encode(), b"n", b"p\xff")
    with open(prog, "w") as f:
        f.write('#!/bin/sh\nprintf "%s|%s" "$1" "$ZEM_RAW" > out.bin\n')
    os.chmod(prog, 0o755)
    rc, out = run("""
f: first read %n/
set-env "ZEM_RAW" rejoin ["v" f]
call/wait rejoin ["n/" f " a" f]
print rejoin [f "|" to-local-file f]
print get-env "ZEM_RAW"
""", tmp)
    check("raw bytes: argument and environment", content(os.path.join(tmp, "out.bin")), b"ap\xff|vp\xff")
    check("raw bytes: standard output", out, b"p\xff|p\xff\nvp\xff\n")
    # and back: a script's argument names the file it holds the bytes of
    with open(os.path.join(tmp, "a.zem"), "w") as f:
        f.write("Zem []\nwrite to file! first system/options/args {arg}\n")
    subprocess.run([ZEM, "a.zem", b"q\xfe.txt"], cwd=tmp, timeout=60)
    check("raw bytes: a script's argument", os.path.exists(os.path.join(tmp.encode(), b"q\xfe.txt")), True)


for test in (appends, durable, links_and_text, full_disk, rename_across, deep, raw_bytes):
    tmp = tempfile.mkdtemp(prefix="zem-file-peers-")
    try:
        test(tmp)
    except Exception as e:  # a broken case is a failure, never a skip
        failures.append(f"{test.__name__}: {type(e).__name__}: {e}")
    finally:
        subprocess.run(["rm", "-rf", tmp])

for f in failures:
    print(f)
print(f"file_peers: {'FAILED' if failures else 'passed'} ({len(failures)} failures)")
sys.exit(1 if failures else 0)
