// POSIX implementation of the operating-system services.
#include "platform/os.h"

#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/mman.h>
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>

namespace platform {

// ---- Memory pages -----------------------------------------------------------

// Runs of pages given back are kept for the next request of the same size:
// the memory manager releases the series frames a collection empties and
// soon asks for new ones, and fresh pages cost a fault each on first touch.
// A kept run is handed out zeroed, as fresh pages are. Executable runs are
// never kept: once one has been handed out (free_pages cannot tell it from
// the others), no run is.
namespace {

struct KeptRun {
    void* address = nullptr;
    size_t size = 0;
};
constexpr size_t KEPT_RUNS = 2;
constexpr size_t KEPT_RUN_MAX = size_t{4} << 20;  // larger runs go straight back
KeptRun kept[KEPT_RUNS];
bool keeping = true;

}  // namespace

void* alloc_pages(size_t size, bool executable) {
    if (executable) keeping = false;
    else
        for (KeptRun& k : kept)
            if (k.address && k.size == size) {
                void* p = k.address;
                k = KeptRun{};
                std::memset(p, 0, size);
                return p;
            }
    int prot = PROT_READ | PROT_WRITE | (executable ? PROT_EXEC : 0);
    void* p = mmap(nullptr, size, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool free_pages(void* address, size_t size) {
    if (!keeping || size > KEPT_RUN_MAX) return munmap(address, size) == 0;
    // The run given back longest ago makes room.
    bool released = true;
    if (kept[0].address) released = munmap(kept[0].address, kept[0].size) == 0;
    for (size_t i = 0; i + 1 < KEPT_RUNS; ++i) kept[i] = kept[i + 1];
    kept[KEPT_RUNS - 1] = KeptRun{address, size};
    return released;
}

void* reserve_pages(size_t size) {
    void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool commit_pages(void* address, size_t size) {
    return mprotect(address, size, PROT_READ | PROT_WRITE) == 0;
}

bool release_reservation(void* address, size_t size) { return munmap(address, size) == 0; }

bool decommit_pages(void* address, size_t size) {
    // Give the pages back but keep the range reserved.
    void* p = mmap(address, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
    return p != MAP_FAILED;
}

// ---- Time ---------------------------------------------------------------------

static CalendarTime from_tm(const struct tm& t, long nanoseconds, long gmtoff) {
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
            nanoseconds, static_cast<int>(gmtoff / 60)};
}

CalendarTime utc_time() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm t;
    gmtime_r(&ts.tv_sec, &t);
    return from_tm(t, ts.tv_nsec, 0);
}

CalendarTime local_time() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm t;
    tzset();
    localtime_r(&ts.tv_sec, &t);
    return from_tm(t, ts.tv_nsec, t.tm_gmtoff);
}

int64_t monotonic_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void sleep_ms(uint32_t milliseconds, const volatile sig_atomic_t* stop) {
    struct timespec ts{static_cast<time_t>(milliseconds / 1000),
                       static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
        if (stop && *stop) break;
    }
}

// ---- Environment and current directory -------------------------------------

bool get_env(const char* name, std::string& value) {
    const char* v = std::getenv(name);
    if (!v) return false;
    value = v;
    return true;
}

int set_env(const char* name, const char* value) {
    return value ? setenv(name, value, 1) : unsetenv(name);
}

namespace {

// The current directory's absolute path as last set or told, without a
// trailing slash ("" for the root, unknown when `cwd_known` is false).
std::string cwd_text;
bool cwd_known = false;

// `base` joined with a relative `path`, "." and ".." taken by their text.
std::string joined(std::string base, const std::string& path) {
    size_t i = 0;
    while (i <= path.size()) {
        size_t end = path.find('/', i);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(i, end - i);
        if (part == "..") {
            size_t slash = base.rfind('/');
            base.resize(slash == std::string::npos ? 0 : slash);
        } else if (!part.empty() && part != ".") {
            base += "/" + part;
        }
        i = end + 1;
    }
    return base;
}

}  // namespace

bool get_cwd(std::string& path) {
    std::string buf(256, '\0');
    for (;;) {
        if (getcwd(buf.data(), buf.size())) {
            path.assign(buf.c_str());
            if (!cwd_known) {
                cwd_text = path == "/" ? "" : path;
                cwd_known = true;
            }
            return true;
        }
        if (errno == ENAMETOOLONG && cwd_known) {
            path = cwd_text.empty() ? "/" : cwd_text;
            return true;
        }
        if (errno != ERANGE || buf.size() > (1u << 20)) return false;
        buf.resize(buf.size() * 2);
    }
}

namespace {

// Takes note of the current directory, once, while the system can tell it.
void learn_cwd() {
    if (cwd_known) return;
    std::string ignored;
    get_cwd(ignored);
}

}  // namespace

void shorten_path(std::string& path) {
    if (path.size() < PATH_MAX || path[0] != '/') return;
    learn_cwd();
    if (!cwd_known || path.compare(0, cwd_text.size(), cwd_text) != 0) return;
    if (path.size() == cwd_text.size()) path = ".";
    else if (path[cwd_text.size()] == '/') path = "." + path.substr(cwd_text.size());
}

int set_cwd(const char* path) {
    std::string given = path;
    learn_cwd();
    std::string target = given[0] == '/' ? joined("", given) : cwd_known ? joined(cwd_text, given) : "";
    if (given.size() < PATH_MAX) {
        if (chdir(path) != 0) return -1;
    } else {
        // Too long for one call: each directory is opened from the one
        // before, a part shorter than PATH_MAX at a time, and the last is
        // gone to; a failure halfway leaves the current directory as it was.
        int dir = open(given[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        size_t i = 0;
        while (dir >= 0 && i < given.size()) {
            while (i < given.size() && given[i] == '/') ++i;
            size_t end = std::min(given.size(), i + PATH_MAX - 1);
            if (end < given.size()) {
                size_t slash = given.rfind('/', end);
                if (slash == std::string::npos || slash <= i) {
                    close(dir);
                    errno = ENAMETOOLONG;
                    return -1;
                }
                end = slash;
            }
            if (end == i) break;
            int next = openat(dir, given.substr(i, end - i).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            int e = errno;
            close(dir);
            errno = e;
            dir = next;
            i = end;
        }
        if (dir < 0) return -1;
        int r = fchdir(dir);
        int e = errno;
        close(dir);
        errno = e;
        if (r != 0) return -1;
    }
    cwd_known = !target.empty() || given[0] == '/';
    cwd_text = target;
    return 0;
}

// ---- Main stack ---------------------------------------------------------------

void widen_main_stack(uintptr_t size) {
    struct rlimit rl;
    if (getrlimit(RLIMIT_STACK, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur >= size) return;
    static_assert(RLIM_INFINITY == ~rlim_t{0}, "an infinite hard limit is the largest value");
    rl.rlim_cur = std::min<rlim_t>(size, rl.rlim_max);
    setrlimit(RLIMIT_STACK, &rl);
}

StackBounds main_stack_bounds(uintptr_t current_sp) {
    // The stack mapping that holds the current stack pointer tells where the
    // stack starts; its limit is the resource limit below that.
    uintptr_t base = current_sp, mapped_from = current_sp;
    if (FILE* maps = fopen("/proc/self/maps", "r")) {
        char line[512];
        while (fgets(line, sizeof line, maps)) {
            unsigned long lo, hi;
            if (sscanf(line, "%lx-%lx", &lo, &hi) == 2 && current_sp >= lo && current_sp < hi) {
                base = hi;
                mapped_from = lo;
                break;
            }
        }
        fclose(maps);
    }
    struct rlimit rl;
    uintptr_t size = 8u << 20;
    if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) size = rl.rlim_cur;
    return {base, base - size, mapped_from};
}

uintptr_t address_space_limit() {
    struct rlimit rl;
    if (getrlimit(RLIMIT_AS, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 0;
    return static_cast<uintptr_t>(rl.rlim_cur);
}

StackBounds reserve_main_stack(StackBounds bounds, uintptr_t size) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t top = bounds.mapped_from & ~(page - 1);
    if (bounds.base - bounds.limit > size) bounds.limit = bounds.base - size;
    uintptr_t low = (bounds.limit + page - 1) & ~(page - 1);
    // Untouched pages of a private mapping without reserve cost address
    // space only, not memory.
    while (top > low) {
        size_t length = top - low;
        void* want = reinterpret_cast<void*>(low);
        void* got = mmap(want, length, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
        if (got == want) {
            bounds.limit = low;
            bounds.mapped_from = low;
            return bounds;
        }
        // A kernel that takes the address only as a hint may map elsewhere.
        if (got != MAP_FAILED) munmap(got, length);
        if (length <= (1u << 20)) break;
        low = top - ((length / 2) & ~(page - 1));
    }
    return bounds;
}

// ---- Fatal signals -------------------------------------------------------------

namespace {

FatalHandler fatal_handler = nullptr;
uintptr_t guarded_limit = 0, guarded_base = 0;
alignas(16) char alt_stack[256 * 1024];

uint32_t code_of(int sig, const siginfo_t* info, uintptr_t sp) {
    switch (sig) {
    case SIGSEGV: {
        auto addr = reinterpret_cast<uintptr_t>(info->si_addr);
        // A fault just below the stack pointer, or in the stack's own range
        // below its limit, is the stack running out.
        bool near_sp = addr < sp + 4096 && addr + (64u << 10) > sp;
        bool in_stack = addr < guarded_base && addr + (1u << 20) > guarded_limit && addr < sp + 4096;
        return near_sp || in_stack ? 19 : 1;
    }
    case SIGFPE:
        switch (info->si_code) {
        case FPE_INTDIV: return 13;
        case FPE_INTOVF: return 14;
        case FPE_FLTDIV: return 7;
        case FPE_FLTOVF: return 10;
        case FPE_FLTUND: return 12;
        case FPE_FLTRES: return 8;
        case FPE_FLTINV: return 9;
        case FPE_FLTSUB: return 5;
        default: return 99;
        }
    case SIGILL: return info->si_code == ILL_PRVOPC || info->si_code == ILL_PRVREG ? 15 : 17;
    case SIGBUS: return info->si_code == BUS_ADRALN ? 2 : 16;
    case SIGTRAP: return info->si_code == TRAP_TRACE ? 4 : 3;
    default: return 99;
    }
}

void on_signal(int sig, siginfo_t* info, void* context) {
    uintptr_t pc = 0, sp = 0, fp = 0;
#if defined(__x86_64__)
    auto* uc = static_cast<ucontext_t*>(context);
    pc = uc->uc_mcontext.gregs[REG_RIP];
    sp = uc->uc_mcontext.gregs[REG_RSP];
    fp = uc->uc_mcontext.gregs[REG_RBP];
#else
    (void)context;
#endif
    if (sig != SIGSEGV && sig != SIGBUS) pc = pc ? pc : reinterpret_cast<uintptr_t>(info->si_addr);
    fatal_handler(code_of(sig, info, sp), pc, sp, fp);
}

}  // namespace

void install_fatal_handlers(FatalHandler handler, uintptr_t stack_limit, uintptr_t stack_base) {
    fatal_handler = handler;
    guarded_limit = stack_limit;
    guarded_base = stack_base;
    stack_t ss{};
    ss.ss_sp = alt_stack;
    ss.ss_size = sizeof alt_stack;
    sigaltstack(&ss, nullptr);
    struct sigaction sa{};
    sa.sa_sigaction = on_signal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGFPE, SIGILL, SIGBUS, SIGTRAP}) sigaction(sig, &sa, nullptr);
    // A closed pipe is an error return of write, not the end of the process.
    signal(SIGPIPE, SIG_IGN);
}

void end_by_signal(int sig) {
    remove_pending_files();
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

void install_interrupt_handler(void (*handler)(int)) {
    struct sigaction sa{};
    sa.sa_handler = handler;
    // Restarted: a write or read it interrupts goes on. Waits (poll,
    // nanosleep) end early all the same, and the halt is taken there.
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
}

// ---- Standard streams ------------------------------------------------------------

bool is_terminal(int fd) { return isatty(fd) == 1; }


}  // namespace platform
