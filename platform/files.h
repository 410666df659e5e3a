// Writing files over POSIX: a whole-file write that replaces a file's content
// and nothing else about it, appending that takes back what a failed write
// added, and the removal of a half-written file when a signal ends the
// process.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

struct Bytes {
    const uint8_t* data;
    size_t size;
};

enum class WriteHow {
    Replace,  // the file holds these bytes and nothing else
    Append,   // the bytes go after its end
    At,       // the bytes go at an offset, the rest of the file kept
};

// Writes the pieces, in order, to the file at `path` (created when missing).
// Answers 0, or the errno of the failure. `last` (when given) gets the byte
// count of the last piece written.
//
// Replace: a regular file reached by its own name gets a new file beside it,
// with its owner, mode and extended attributes (ACLs among them), renamed
// over it once every byte is written, so a full disk or a process killed
// halfway leaves the old content whole. Where that would change more than
// the content (a file with other hard links, attributes or an owner the copy
// cannot carry, a directory that refuses the rename), the file is written in
// place, after a check that the new content fits where the system can tell.
// A file the process may not write is refused (EACCES) and left as it was.
// Anything else (a device, a pipe, a socket, a name under /proc such as
// /dev/stdout) is written through in place, without truncation; one of this
// process's own descriptors is written through that descriptor.
//
// Append: a failed write cuts a regular file back to its old length.
int write_file(const char* path, const Bytes* pieces, size_t count, WriteHow how, int64_t offset = 0,
               int64_t* last = nullptr);

// Moves a file, a symbolic link or a directory tree to another file system
// (where a rename answers EXDEV), as mv does: a copy with its modes, owners
// (where the process may give them), extended attributes and times is
// flushed to the disk under a new name beside `to`, takes the name `to`
// (never over an entry that is there) and only then is `from` removed; a
// tree with a directory whose entries may not be removed is not moved. 0
// or an errno (EEXIST when `to` exists; EXDEV for a device, a pipe or a
// socket, which are not copied).
int move_across(const char* from, const char* to);

// Writes the pieces to an open descriptor (standard output): 0 or an errno.
int write_descriptor(int fd, const Bytes* pieces, size_t count, int64_t* last = nullptr);

// Removes the new file of a whole-file write in progress, if any. Safe in a
// signal handler: every path by which a signal ends the process calls it.
void remove_pending_files();
// The signal ends the process by its default action, or by the handler that
// only calls remove_pending_files first: other code may put its own there.
bool default_ending(int sig);

}  // namespace platform
