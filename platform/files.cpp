// Writing files over POSIX (see files.h).
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/os.h"
#include "platform/terminal.h"

namespace platform {

namespace {

// ---- The new file of a write in progress, removed when a signal ends the process ----

char pending_path[PATH_MAX];
volatile sig_atomic_t pending = 0;

// end_by_signal removes the new file before it ends the process.
void on_ending_signal(int sig) {
    restore_terminal();
    end_by_signal(sig);
}

// Signals that end the process by default get a handler that removes the new
// file first; one ignored or handled already (the interrupt key, the
// terminal's own handlers, which call remove_pending_files) keeps its own.
void watch_ending_signals() {
    static bool watched = false;
    if (watched) return;
    watched = true;
    struct sigaction sa{};
    sa.sa_handler = on_ending_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGXFSZ, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2}) {
        struct sigaction old{};
        if (sigaction(sig, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL)
            sigaction(sig, &sa, nullptr);
    }
}

bool note_pending(const std::string& path) {
    if (path.size() >= sizeof pending_path) return false;
    watch_ending_signals();
    pending = 0;
    std::memcpy(pending_path, path.c_str(), path.size() + 1);
    pending = 1;
    return true;
}

void clear_pending() { pending = 0; }

// ---- Descriptors ---------------------------------------------------------------------

int open_retrying(const char* path, int flags, mode_t mode = 0666) {
    int fd;
    do fd = ::open(path, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Where the bytes of an append landed: one run from `start` to `end`, or
// not (`whole` false: another writer's bytes came between two calls).
struct Run {
    off_t start = -1, end = -1;
    bool whole = true;
};

// Writes every piece at the descriptor's position (or from `offset` when it
// is 0 or more) in gathered calls, so that a small append reaches the file
// in one write; 0 or an errno. `run` (when given) follows where each call's
// bytes went.
int put_pieces(int fd, const Bytes* pieces, size_t count, int64_t offset, int64_t* last, Run* run = nullptr) {
    constexpr size_t MAX_IOV = 64;
    size_t i = 0, skip = 0;  // the first piece not yet wholly written, and its bytes written
    while (i < count) {
        iovec iov[MAX_IOV];
        size_t n = 0;
        for (size_t k = i; k < count && n < MAX_IOV; ++k) {
            size_t from = k == i ? skip : 0;
            if (pieces[k].size == from) continue;
            iov[n++] = {const_cast<uint8_t*>(pieces[k].data) + from, pieces[k].size - from};
        }
        if (n == 0) {
            if (last) *last = static_cast<int64_t>(pieces[count - 1].size);
            return 0;
        }
        ssize_t put = offset >= 0 ? ::pwritev(fd, iov, static_cast<int>(n), static_cast<off_t>(offset))
                                  : ::writev(fd, iov, static_cast<int>(n));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return errno;
        if (put == 0) return EIO;
        if (offset >= 0) offset += put;
        if (run) {
            off_t at = ::lseek(fd, 0, SEEK_CUR);
            if (at < 0 || (run->end >= 0 && at - put != run->end)) run->whole = false;
            if (run->start < 0) run->start = at - put;
            run->end = at;
        }
        for (size_t left = static_cast<size_t>(put); i < count;) {
            size_t rest = pieces[i].size - skip;
            if (left < rest) {
                skip += left;
                break;
            }
            left -= rest;
            if (last) *last = static_cast<int64_t>(pieces[i].size);
            ++i;
            skip = 0;
        }
    }
    return 0;
}

uint64_t total_size(const Bytes* pieces, size_t count) {
    uint64_t total = 0;
    for (size_t i = 0; i < count; ++i) total += pieces[i].size;
    return total;
}

bool on_proc(int fd) {
    struct statfs fs;
    return ::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// ---- Names ---------------------------------------------------------------------------

// Where a path leads: the file by its own name with the symbolic links
// followed, or, for a name under /proc (whose links name open files, not
// paths), the note that it is not reached by its own name, and which of this
// process's descriptors it is, if any.
struct Target {
    std::string path;
    bool through_proc = false;
    int own_fd = -1;
};

Target resolve(const char* given) {
    Target t;
    std::string path = given;
    // The links are followed by their text, each relative one from the
    // directory of its link, so that a path the system could open (from a
    // current directory deeper than PATH_MAX too) stays one it can open. A
    // link into a directory that is missing ends here, at its target, where
    // the new file cannot be made: such a link is refused, not replaced.
    for (int depth = 0; depth < 40; ++depth) {
        size_t slash = path.rfind('/');
        std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        struct statfs fs;
        if (::statfs(dir.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
            t.through_proc = true;
            char real[PATH_MAX];
            std::string own = "/proc/" + std::to_string(::getpid()) + "/fd";
            bool digits = !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
            if (::realpath(dir.c_str(), real) && own == real && digits && name.size() < 9) {
                int fd = std::atoi(name.c_str());
                if (::fcntl(fd, F_GETFD) >= 0) t.own_fd = fd;
            }
            t.path = path;
            return t;
        }
        char link[PATH_MAX];
        ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
        if (n <= 0) {
            t.path = path;
            return t;
        }
        link[n] = 0;
        path = link[0] == '/' || slash == std::string::npos ? std::string(link) : path.substr(0, slash + 1) + link;
    }
    t.path = given;  // a loop of links: the open says so
    return t;
}

// ---- Extended attributes -------------------------------------------------------------

// Copies every extended attribute (the ACLs are among them) from one file to
// another; false when one cannot be read or set.
bool copy_attributes(int from, int to) {
    ssize_t n = ::flistxattr(from, nullptr, 0);
    if (n < 0) return errno == ENOTSUP;  // a file system without them has none to lose
    if (n == 0) return true;
    std::vector<char> names(static_cast<size_t>(n));
    n = ::flistxattr(from, names.data(), names.size());
    if (n < 0) return false;
    std::vector<char> value;
    for (ssize_t i = 0; i < n; i += static_cast<ssize_t>(std::strlen(names.data() + i)) + 1) {
        const char* name = names.data() + i;
        ssize_t size = ::fgetxattr(from, name, nullptr, 0);
        if (size < 0) return false;
        value.resize(static_cast<size_t>(size) + 1);
        size = ::fgetxattr(from, name, value.data(), value.size());
        if (size < 0 || ::fsetxattr(to, name, value.data(), static_cast<size_t>(size), 0) != 0) return false;
    }
    return true;
}

// ---- Writing in place ------------------------------------------------------------------

// Gives the regular file open on `fd` exactly the pieces: room for what is
// longer than the old content is asked for first, so a full disk refuses the
// write before a byte of the old content is overwritten.
int replace_in_place(int fd, const Bytes* pieces, size_t count, int64_t* last) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode) || on_proc(fd)) return put_pieces(fd, pieces, count, -1, last);
    uint64_t size = total_size(pieces, count);
    if (size > static_cast<uint64_t>(st.st_size)) {
        if (::fallocate(fd, 0, 0, static_cast<off_t>(size)) != 0) {
            if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) return errno;
            // The file system cannot reserve: its free space is the measure.
            struct statvfs vfs;
            if (::fstatvfs(fd, &vfs) == 0 &&
                static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize < size - static_cast<uint64_t>(st.st_size))
                return ENOSPC;
        }
    }
    if (int e = put_pieces(fd, pieces, count, 0, last)) return e;
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return errno;
    return ::fsync(fd) == 0 ? 0 : errno;
}

// Asks the file system for room for `size` bytes from `offset` without
// changing the file's length: a full disk then refuses a write before a
// byte of it lands. 0, or the errno that says there is no room; a file
// system that cannot reserve answers 0 and the write finds out.
int reserve(int fd, int64_t offset, uint64_t size) {
    if (size == 0 || ::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(size)) == 0)
        return 0;
    return errno == ENOSPC || errno == EDQUOT || errno == EFBIG ? errno : 0;
}

// Holds a lock on the file from its end on while an append is written and
// perhaps cut back: another appender of this program waits meanwhile, so a
// cut-back never takes bytes it wrote. A file system without such locks
// (or a wait cut short by a signal) goes on without one.
class AppendLock {
public:
    explicit AppendLock(int fd) : fd_(fd) {
        struct flock fl{};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_END;
        held_ = ::fcntl(fd, F_OFD_SETLKW, &fl) == 0;
    }
    ~AppendLock() {
        if (!held_) return;
        struct flock fl{};
        fl.l_type = F_UNLCK;
        ::fcntl(fd_, F_OFD_SETLK, &fl);
    }
    AppendLock(const AppendLock&) = delete;
    AppendLock& operator=(const AppendLock&) = delete;

private:
    int fd_;
    bool held_;
};

// Appends to the file open on `fd` (opened with O_APPEND, so the bytes of
// writers in other processes and these never overwrite each other). A
// failure cuts a regular file back to where these bytes began, and only
// while nothing follows them: what another process appended meanwhile is
// never cut.
int append_taking_back(int fd, const Bytes* pieces, size_t count, int64_t* last) {
    struct stat st;
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !on_proc(fd);
    if (!regular) return put_pieces(fd, pieces, count, -1, last);
    AppendLock lock(fd);
    uint64_t size = total_size(pieces, count);
    off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) return errno;
    if (int e = reserve(fd, end, size)) return e;
    Run run;
    int e = put_pieces(fd, pieces, count, -1, last, &run);
    // Cut back only a run of these bytes that nothing follows: a writer
    // that takes no lock may have come in between.
    if (e && run.start >= end && run.whole && ::fstat(fd, &st) == 0 && st.st_size == run.end)
        (void)::ftruncate(fd, run.start);
    return e;
}

// Writes the pieces from `offset` into the file open on `fd`. In a regular
// file a failure puts back the bytes it overwrote and cuts what it added.
int write_at(int fd, const Bytes* pieces, size_t count, int64_t offset, int64_t* last) {
    if (offset < 0) offset = 0;
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode) || on_proc(fd)) {
        if (offset > 0 && ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return errno;
        return put_pieces(fd, pieces, count, -1, last);
    }
    int64_t old = st.st_size;
    int64_t end = offset + static_cast<int64_t>(total_size(pieces, count));
    if (end > old) {
        if (int e = reserve(fd, std::max(old, offset), static_cast<uint64_t>(end - std::max(old, offset)))) return e;
    }
    // The old bytes the write covers, kept to be put back.
    std::vector<uint8_t> kept;
    if (offset < old) {
        kept.resize(static_cast<size_t>(std::min(end, old) - offset));
        size_t got = 0;
        while (got < kept.size()) {
            ssize_t n = ::pread(fd, kept.data() + got, kept.size() - got, static_cast<off_t>(offset) + got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EBADF) break;  // a file this process may write but not read
            if (n < 0) return errno;
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        kept.resize(got);
    }
    int e = put_pieces(fd, pieces, count, offset, last);
    if (e) {
        Bytes back{kept.data(), kept.size()};
        put_pieces(fd, &back, 1, offset, nullptr);
        if (::fstat(fd, &st) == 0 && st.st_size > old) (void)::ftruncate(fd, static_cast<off_t>(old));
    }
    return e;
}

// ---- Replacing a file by a new one ------------------------------------------------------

unsigned next_tag = 0;

// The directory part of a path with its trailing "/", or "" for a bare name.
std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// A name for a new file beside `path` (in the directory `dir` that holds
// it), unique to this process and this call.
std::string temp_beside(const std::string& dir, const std::string& path) {
    char tag[48];
    std::snprintf(tag, sizeof tag, ".%d.%u.tmp", static_cast<int>(::getpid()), next_tag++);
    return dir + "." + path.substr(dir.size()) + tag;
}

// Flushes a directory's entries (a rename or a new name in it) to the disk.
// `dir` is empty or ends with "/".
void sync_directory(const std::string& dir) {
    int fd = open_retrying(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Writes the pieces into a new file beside `target` that carries the old
// one's owner, mode and attributes, and renames it over the old one. 0 when
// done; -1 when the new file could not be made to carry all that the old one
// has (the caller writes in place instead); else the errno of a failed write.
int replace_by_new_file(const std::string& target, int old_fd, const struct stat* old, const Bytes* pieces,
                        size_t count, int64_t* last) {
    std::string dir = directory_of(target);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = temp_beside(dir, target);
        if (!note_pending(temp)) return -1;
        fd = open_retrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, old ? 0600 : 0666);
        if (fd < 0) clear_pending();
        if (fd < 0 && errno != EEXIST) return -1;  // no file can be made beside it
    }
    if (fd < 0) return -1;
    auto drop = [&] {
        ::close(fd);
        ::unlink(temp.c_str());
        clear_pending();
    };
    if (old) {
        // What the copy cannot carry is a reason to write in place. The
        // owner goes first: a change of owner drops a file capability.
        bool carried = true;
        if (old->st_uid != ::geteuid() || old->st_gid != ::getegid())
            carried = ::fchown(fd, old->st_uid, old->st_gid) == 0;
        carried = carried && copy_attributes(old_fd, fd) && ::fchmod(fd, old->st_mode & 07777) == 0;
        if (!carried) {
            drop();
            return -1;
        }
    }
    // The data reaches the disk before the name does: after a power cut
    // the name holds the old content or the new, never an empty file.
    int e = put_pieces(fd, pieces, count, -1, last);
    if (!e && ::fsync(fd) != 0) e = errno;
    if (::close(fd) != 0 && !e) e = errno ? errno : EIO;
    fd = -1;
    if (!e && ::rename(temp.c_str(), target.c_str()) != 0) {
        // A rename refused (a sticky directory, a busy or mounted-over
        // name): the old file is written in place instead.
        ::unlink(temp.c_str());
        clear_pending();
        return old ? -1 : errno;
    }
    if (e) ::unlink(temp.c_str());
    clear_pending();
    if (!e) sync_directory(dir);
    return e;
}

int replace(const char* path, const Bytes* pieces, size_t count, int64_t* last) {
    Target t = resolve(path);
    if (t.own_fd >= 0) return put_pieces(t.own_fd, pieces, count, -1, last);
    struct stat st;
    bool found = !t.through_proc && ::stat(t.path.c_str(), &st) == 0;
    if (!found || !S_ISREG(st.st_mode)) {
        if (!t.through_proc && !found && errno == ENOENT) {
            // A new file: it appears whole or not at all.
            int e = replace_by_new_file(t.path, -1, nullptr, pieces, count, last);
            if (e >= 0) return e;
        }
        // Not a regular file by its own name: written through as it is.
        int fd = open_retrying(path, O_WRONLY | O_CREAT);
        if (fd < 0) return errno;
        int e = replace_in_place(fd, pieces, count, last);
        if (::close(fd) != 0 && !e) e = errno;
        return e;
    }
    // The file must be one this process may write: opening it says so.
    int fd = open_retrying(t.path.c_str(), O_WRONLY);
    if (fd < 0) return errno;
    int e = -1;
    if (st.st_nlink == 1) e = replace_by_new_file(t.path, fd, &st, pieces, count, last);
    if (e < 0) e = replace_in_place(fd, pieces, count, last);
    if (::close(fd) != 0 && !e) e = errno;
    return e;
}

}  // namespace

int write_file(const char* path, const Bytes* pieces, size_t count, WriteHow how, int64_t offset, int64_t* last) {
    if (last) *last = 0;
    if (how == WriteHow::Replace) return replace(path, pieces, count, last);
    if (how == WriteHow::Append) {
        Target t = resolve(path);
        if (t.own_fd >= 0) return append_taking_back(t.own_fd, pieces, count, last);
    }
    // A write at an offset into a regular file reads the bytes it covers
    // first, to put them back should it fail (one that may not be read is
    // written without). Anything else opens for writing only, as a pipe
    // waits for its reader.
    struct stat st;
    bool regular = ::stat(path, &st) != 0 || S_ISREG(st.st_mode);
    int fd = how == WriteHow::Append ? open_retrying(path, O_WRONLY | O_CREAT | O_APPEND)
             : regular               ? open_retrying(path, O_RDWR | O_CREAT)
                                     : open_retrying(path, O_WRONLY | O_CREAT);
    if (fd < 0 && how == WriteHow::At && regular && errno == EACCES) fd = open_retrying(path, O_WRONLY | O_CREAT);
    if (fd < 0) return errno;
    int e = how == WriteHow::Append ? append_taking_back(fd, pieces, count, last)
                                    : write_at(fd, pieces, count, offset, last);
    if (::close(fd) != 0 && !e) e = errno;
    return e;
}

namespace {

// Copies the content of one open file into another; 0 or an errno.
int copy_content(int from, int to) {
    for (;;) {
        ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (n == 0) return 0;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
        break;  // the kernel cannot copy between these: by hand
    }
    std::vector<uint8_t> buffer(1 << 16);
    for (;;) {
        ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        Bytes piece{buffer.data(), static_cast<size_t>(n)};
        if (int e = put_pieces(to, &piece, 1, -1, nullptr)) return e;
    }
}

// Gives the copy open on `fd` what the original (open on `src`, when that
// is 0 or more) carries besides its content: extended attributes, mode and
// times; then flushes it to the disk. 0 or an errno.
int carry_over(int src, int fd, const struct stat& st) {
    if (src >= 0) copy_attributes(src, fd);
    if (::fchmod(fd, st.st_mode & 07777) != 0) return errno;
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    (void)::futimens(fd, times);
    return ::fsync(fd) == 0 ? 0 : errno;
}

// Makes the copy of the file or link at `from` under the new name `temp`
// (which must not exist): content, owner where it can, mode, extended
// attributes and times, flushed to the disk. 0 or an errno.
int copy_entry(const char* from, const struct stat& st, const std::string& temp) {
    if (S_ISLNK(st.st_mode)) {
        std::vector<char> link(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        ssize_t n = ::readlink(from, link.data(), link.size() - 1);
        if (n < 0) return errno;
        link[static_cast<size_t>(n)] = 0;
        if (::symlink(link.data(), temp.c_str()) != 0) return errno;
        (void)::lchown(temp.c_str(), st.st_uid, st.st_gid);
        return 0;
    }
    int src = open_retrying(from, O_RDONLY | O_NOFOLLOW);
    if (src < 0) return errno;
    int fd = open_retrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        int e = errno;
        ::close(src);
        return e;
    }
    // The owner first (a change of owner drops set-id bits), then the rest.
    (void)::fchown(fd, st.st_uid, st.st_gid);
    int e = copy_content(src, fd);
    if (!e) e = carry_over(src, fd, st);
    if (::close(fd) != 0 && !e) e = errno;
    ::close(src);
    return e;
}

// The names in a directory but "." and ".."; false when it cannot be read.
bool entries_of(const std::string& dir, std::vector<std::string>& names) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    errno = 0;
    while (struct dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
        errno = 0;
    }
    bool ok = errno == 0;
    ::closedir(d);
    return ok;
}

// Copies the tree at `from` (a directory, a file or a link) to `to`, which
// must not exist; a directory gets its mode, owner and times after its
// entries. A device, a pipe or a socket is not copied (EXDEV).
int copy_tree(const std::string& from, const struct stat& st, const std::string& to, int depth) {
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return copy_entry(from.c_str(), st, to);
    if (!S_ISDIR(st.st_mode)) return EXDEV;
    if (depth > 1000) return ELOOP;
    std::vector<std::string> names;
    if (!entries_of(from, names)) return errno ? errno : EIO;
    if (::mkdir(to.c_str(), 0700) != 0) return errno;
    for (const std::string& name : names) {
        struct stat child;
        if (::lstat((from + "/" + name).c_str(), &child) != 0) return errno;
        if (int e = copy_tree(from + "/" + name, child, to + "/" + name, depth + 1)) return e;
    }
    int src = open_retrying(from.c_str(), O_RDONLY | O_DIRECTORY);
    int fd = open_retrying(to.c_str(), O_RDONLY | O_DIRECTORY);
    int e = fd < 0 ? errno : 0;
    if (!e) {
        (void)::fchown(fd, st.st_uid, st.st_gid);
        e = carry_over(src, fd, st);
    }
    if (fd >= 0) ::close(fd);
    if (src >= 0) ::close(src);
    return e;
}

// Removes a tree: its entries first, then the directory itself.
int remove_tree(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0 ? 0 : errno;
    std::vector<std::string> names;
    if (!entries_of(path, names)) return errno ? errno : EIO;
    for (const std::string& name : names)
        if (int e = remove_tree(path + "/" + name)) return e;
    return ::rmdir(path.c_str()) == 0 ? 0 : errno;
}

// Whether every directory of the tree at `path` lets its entries be removed
// (a tree that could only be removed in part is not moved).
bool removable(const std::string& path, const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) return true;
    if (::access(path.c_str(), W_OK | X_OK) != 0) return false;
    std::vector<std::string> names;
    if (!entries_of(path, names)) return false;
    for (const std::string& name : names) {
        struct stat child;
        if (::lstat((path + "/" + name).c_str(), &child) != 0 || !removable(path + "/" + name, child)) return false;
    }
    return true;
}

}  // namespace

int move_across(const char* from, const char* to) {
    struct stat st, there;
    if (::lstat(from, &st) != 0) return errno;
    // A device, a pipe or a socket is not copied.
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode)) return EXDEV;
    if (::lstat(to, &there) == 0) return EEXIST;
    std::string target = to, source = from;
    while (source.size() > 1 && source.back() == '/') source.pop_back();
    while (target.size() > 1 && target.back() == '/') target.pop_back();
    std::string dir = directory_of(target);
    if (S_ISDIR(st.st_mode)) {
        // A directory: the tree is copied beside its new name, takes that
        // name when whole, and only then is the old tree removed.
        std::string parent = directory_of(source);
        if (::access(parent.empty() ? "." : parent.c_str(), W_OK | X_OK) != 0 || !removable(source, st)) return EACCES;
        std::string temp = temp_beside(dir, target);
        int e = copy_tree(source, st, temp, 0);
        if (!e && ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
            e = errno;
            if ((e == EINVAL || e == ENOSYS) && ::lstat(target.c_str(), &there) != 0 && errno == ENOENT)
                e = ::rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
        }
        if (e) {
            remove_tree(temp);
            return e;
        }
        sync_directory(dir);
        e = remove_tree(source);
        sync_directory(parent);
        return e;
    }
    std::string temp;
    int e = EEXIST;
    for (int attempt = 0; attempt < 100 && e == EEXIST; ++attempt) {
        temp = temp_beside(dir, target);
        if (!note_pending(temp)) return ENAMETOOLONG;
        e = copy_entry(from, st, temp);
        if (e == EEXIST) clear_pending();
    }
    if (!e) {
        // The copy takes its name only where none is: never over a file
        // that appeared meanwhile.
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, to, RENAME_NOREPLACE) != 0) {
            e = errno;
            if (e == EINVAL || e == ENOSYS) e = ::link(temp.c_str(), to) == 0 ? 0 : errno;
        }
    }
    ::unlink(temp.c_str());  // gone by the rename, or the link's other name
    clear_pending();
    if (e) return e;
    sync_directory(dir);
    // Only a copy that is whole on the disk lets the original go; one that
    // cannot go takes its copy back.
    if (::unlink(from) != 0) {
        e = errno;
        ::unlink(to);
        return e;
    }
    sync_directory(directory_of(from));
    return 0;
}

int write_descriptor(int fd, const Bytes* pieces, size_t count, int64_t* last) {
    if (last) *last = 0;
    return put_pieces(fd, pieces, count, -1, last);
}

bool default_ending(int sig) {
    struct sigaction old{};
    if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO)) return false;
    return old.sa_handler == SIG_DFL || old.sa_handler == on_ending_signal;
}

void remove_pending_files() {
    if (pending) {
        pending = 0;
        ::unlink(pending_path);
    }
}

}  // namespace platform
