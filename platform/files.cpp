// Writing files over POSIX (see files.h).
#include "platform/files.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Writes every piece at the descriptor's position (or from `offset` when it
// is 0 or more); 0 or an errno.
int put_pieces(int fd, const Bytes* pieces, size_t count, int64_t offset, int64_t* last) {
    for (size_t i = 0; i < count; ++i) {
        size_t done = 0;
        while (done < pieces[i].size) {
            ssize_t n = offset >= 0
                            ? ::pwrite(fd, pieces[i].data + done, pieces[i].size - done, static_cast<off_t>(offset))
                            : ::write(fd, pieces[i].data + done, pieces[i].size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno;
            if (n == 0) return EIO;
            done += static_cast<size_t>(n);
            if (offset >= 0) offset += n;
        }
        if (last) *last = static_cast<int64_t>(pieces[i].size);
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
    for (int depth = 0; depth < 40; ++depth) {
        size_t slash = path.rfind('/');
        std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        char real[PATH_MAX];
        if (!::realpath(dir.c_str(), real)) break;  // the open will tell what is wrong
        std::string full = std::string(real) + (real[1] ? "/" : "") + name;
        struct statfs fs;
        if (::statfs(real, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
            t.through_proc = true;
            std::string own = "/proc/" + std::to_string(::getpid()) + "/fd";
            bool digits = !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
            if (own == real && digits && name.size() < 9) {
                int fd = std::atoi(name.c_str());
                if (::fcntl(fd, F_GETFD) >= 0) t.own_fd = fd;
            }
            t.path = full;
            return t;
        }
        char link[PATH_MAX];
        ssize_t n = ::readlink(full.c_str(), link, sizeof link - 1);
        if (n <= 0) {
            t.path = full;
            return t;
        }
        link[n] = 0;
        path = link[0] == '/' ? std::string(link) : std::string(real) + "/" + link;
    }
    t.path = given;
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
    return 0;
}

// Appends to the file open on `fd`; a failure cuts a regular file back to
// the length it had.
int append_taking_back(int fd, const Bytes* pieces, size_t count, int64_t* last) {
    struct stat st;
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !on_proc(fd);
    off_t old = regular ? ::lseek(fd, 0, SEEK_END) : -1;
    if (regular && old < 0) return errno;
    int e = put_pieces(fd, pieces, count, -1, last);
    if (e && regular && ::ftruncate(fd, old) == 0) ::lseek(fd, old, SEEK_SET);
    return e;
}

// ---- Replacing a file by a new one ------------------------------------------------------

unsigned next_tag = 0;

// Writes the pieces into a new file beside `target` that carries the old
// one's owner, mode and attributes, and renames it over the old one. 0 when
// done; -1 when the new file could not be made to carry all that the old one
// has (the caller writes in place instead); else the errno of a failed write.
int replace_by_new_file(const std::string& target, int old_fd, const struct stat* old, const Bytes* pieces,
                        size_t count, int64_t* last) {
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char tag[48];
        std::snprintf(tag, sizeof tag, ".%d.%u.tmp", static_cast<int>(::getpid()), next_tag++);
        temp = dir + "." + name + tag;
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
    int e = put_pieces(fd, pieces, count, -1, last);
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
    int fd = open_retrying(path, O_WRONLY | O_CREAT);
    if (fd < 0) return errno;
    int e = 0;
    if (how == WriteHow::Append) e = append_taking_back(fd, pieces, count, last);
    else if (offset > 0 && ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) e = errno;
    else e = put_pieces(fd, pieces, count, -1, last);
    if (::close(fd) != 0 && !e) e = errno;
    return e;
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
