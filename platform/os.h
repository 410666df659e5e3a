// The operating-system services the runtime needs, over POSIX: memory
// pages, the clock and calendar, environment, current directory, sleeping,
// the main stack and the fatal signals.
#pragma once
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// ---- Memory pages -----------------------------------------------------------
void* alloc_pages(size_t size, bool executable);  // null when refused
bool free_pages(void* address, size_t size);
// Reserves address space without committing it; `commit` makes a part usable.
void* reserve_pages(size_t size);
bool commit_pages(void* address, size_t size);
bool decommit_pages(void* address, size_t size);
bool release_reservation(void* address, size_t size);

// ---- Time ---------------------------------------------------------------------
struct CalendarTime {
    int year, month, day;        // month 1-12, day 1-31
    int hour, minute, second;
    int64_t nanoseconds;         // within the second
    int offset_minutes;          // east of UTC; 0 for UTC
};
CalendarTime utc_time();
CalendarTime local_time();
int64_t monotonic_ns();
// Sleeps; a signal that sets `*stop` (when given) ends the sleep early.
void sleep_ms(uint32_t milliseconds, const volatile sig_atomic_t* stop = nullptr);

// ---- Environment and current directory -------------------------------------
bool get_env(const char* name, std::string& value);
int set_env(const char* name, const char* value);  // value null removes it
// The current directory; one deeper than PATH_MAX, which the system cannot
// tell, is the one set_cwd went to.
bool get_cwd(std::string& path);
// Goes to the directory, also by an absolute path longer than PATH_MAX
// (walked a part at a time). 0 or -1 with errno.
int set_cwd(const char* path);
// An absolute path too long for the system that lies in the current
// directory becomes the relative one that reaches the same entry.
void shorten_path(std::string& path);

// ---- Main stack ---------------------------------------------------------------
// Bounds of the main thread's stack: the address it grows down from and the
// lowest address it may reach.
struct StackBounds {
    uintptr_t base;
    uintptr_t limit;
    uintptr_t mapped_from;  // lowest address the stack's mapping has reached yet
};
StackBounds main_stack_bounds(uintptr_t current_sp);
// Maps the stack from its present mapping down to its limit at once, so that
// the depth the limit allows is there even after the address space has run
// out (the kernel grows the stack page by page, and cannot once no address
// space is left). When the whole range cannot be had, the limit moves up to
// what could (at least 1 MB); when not even that, the bounds stay as they
// are. At most `size` bytes below the base are taken. Answers the bounds to
// use.
StackBounds reserve_main_stack(StackBounds bounds, uintptr_t size);
// The limit on the process's address space in bytes, 0 when there is none.
uintptr_t address_space_limit();
// Lets the main stack grow to at least `size` bytes where the hard limit
// allows (the kernel checks the limit as the stack grows).
void widen_main_stack(uintptr_t size);

// ---- Fatal signals -------------------------------------------------------------
// What a fatal signal turns into: a runtime error code and the address of
// the faulting instruction.
using FatalHandler = void (*)(uint32_t code, uintptr_t pc, uintptr_t sp, uintptr_t fp);
// Installs handlers for the machine faults (on an alternate stack so that a
// stack overflow can be reported).
void install_fatal_handlers(FatalHandler handler, uintptr_t stack_limit, uintptr_t stack_base);
// Installs the handler of the interrupt key (SIGINT), without restarting the
// system call it breaks into.
void install_interrupt_handler(void (*handler)(int));
// Ends the process by the signal's own default action, so that its parent
// (a shell running a script of commands) sees how it ended.
[[noreturn]] void end_by_signal(int sig);

// ---- Standard streams ------------------------------------------------------------
bool is_terminal(int fd);

}  // namespace platform
