// The simple I/O layer over POSIX files and directories: read, write,
// delete, rename and query of file! values (installed into file!'s action
// slots here), and what size? and the library's file routines call.
#include "services/simple_io.h"

#include "services/http.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "datatypes/binary.h"
#include "datatypes/block.h"
#include "datatypes/datatype.h"
#include "datatypes/date.h"
#include "datatypes/file.h"
#include "datatypes/string.h"
#include "model/actions.h"
#include "model/errors.h"
#include "model/stack.h"
#include "model/symbol.h"
#include "model/words.h"
#include "datatypes/word.h"
#include "runtime/sys.h"
#include "runtime/typesets.h"
#include "runtime/unicode.h"

namespace simple_io {

// ---- Low-level operations ----------------------------------------------------------

void fail_open(const Cell* target, const char* reason) {
    Cell t = target ? *target : Cell{TYPE_NONE, 0, 0, 0};
    stack::push(&t);
    Cell* cause = string::load_at(reinterpret_cast<const uint8_t*>(reason), static_cast<uint32_t>(std::strlen(reason)),
                                  stack::push_slot(), 0);
    fire(err::CANNOT_OPEN, &t, cause);
}

int open_file(const char* path, int mode) {
    (void)mode;
    int fd;
    do fd = ::open(path, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int64_t file_size_q(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) return 0;
    return st.st_size < 0 ? -1 : static_cast<int64_t>(st.st_size);
}

bool seek(int fd, int64_t offset) { return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0; }

int64_t read_data(int fd, uint8_t* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

bool close_file(int fd) { return ::close(fd) == 0; }

bool rename_file(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    // Another file system: the file is copied there, then removed here.
    if (errno == EXDEV) return sys::move_across(from, to) == 0;
    // A file system without the no-replace flag answers EINVAL (an old
    // kernel ENOSYS); any other failure is the answer.
    if (errno != EINVAL && errno != ENOSYS) return false;
    return rename_by_link(from, to);
}

bool rename_by_link(const char* from, const char* to) {
    struct stat st;
    if (::lstat(from, &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        // link never replaces the target: it fails with EEXIST instead.
        if (::link(from, to) == 0) {
            if (::unlink(from) == 0) return true;
            ::unlink(to);
            return false;
        }
        if (errno == EXDEV) return sys::move_across(from, to) == 0;
        // Only a file system without hard links goes on to the check below.
        if (errno != EPERM && errno != EOPNOTSUPP) return false;
    }
    // A directory cannot be linked: the target is checked just before the
    // rename, which leaves only the moment between the two calls.
    struct stat target;
    if (::lstat(to, &target) == 0 || errno != ENOENT) return false;
    return ::rename(from, to) == 0;
}

namespace {

// A /part or /seek argument as a count: -1 when absent; an integer as it is;
// a float truncated. Anything else, or a float out of range, raises
// invalid-refine-arg with the refinement's name.
int64_t checked_integer(const Cell* c, const char* refinement) {
    if (!c) return -1;
    if (c->type() == TYPE_INTEGER) return c->int_value();
    if (c->type() == TYPE_FLOAT) {
        double d = c->float_value();
        if (d >= -9.0e18 && d <= 9.0e18) return static_cast<int64_t>(d);
    }
    Cell word{};
    word::make_at(symbol::make(refinement), &word);
    set_type(&word, TYPE_REFINEMENT);
    fire(err::INVALID_REFINE_ARG, &word, c);
}

// Appends the bytes a value writes: a string's text (UTF-8, a raw byte of a
// name as that byte), a binary's bytes, the molded text of anything else;
// at most `limit` characters or bytes (all when negative). Text that has no
// UTF-8 form (a lone surrogate) raises access invalid-utf8 with the file
// and the character's position, before anything is written.
void to_bytes(const Cell* file, const Cell* value, int64_t limit, std::vector<uint8_t>& out) {
    if (in(ANY_STRING, value->type())) {
        int64_t lone = file::append_os_bytes(value, limit, out);
        if (lone >= 0) {
            Cell target = file ? *file : Cell{TYPE_NONE, 0, 0, 0};
            Cell at{TYPE_INTEGER, 0, static_cast<uint32_t>(lone + 1), 0};
            fire(err::INVALID_UTF8, &target, &at);
        }
    } else if (value->type() == TYPE_BINARY) {
        uint32_t n = binary::rs_length_q(value);
        if (limit >= 1 && limit < n) n = static_cast<uint32_t>(limit);
        const uint8_t* p = binary::rs_head(value);
        out.insert(out.end(), p, p + n);
    } else {
        Cell* scratch = string::rs_make_at(stack::push_slot(), 64);
        Cell v = *value;
        actions::mold(&v, scratch, false, false, false, nullptr, INT32_MAX, 0);
        Cell s = *scratch;
        to_bytes(file, &s, limit, out);
        stack::pop(1);
    }
}

Cell* empty_result(bool binary, Cell* slot) {
    if (binary) return binary::make_at(slot, 0);
    return string::rs_make_at(slot, 1);
}

// Reads a file whose size is not known in advance (a pipe, a device, a
// /proc file) in 64 KB pieces: the first `skip` bytes are read and dropped,
// then at most `limit` bytes (to the end when negative) are kept. 0, or the
// errno of a failed read (EFBIG when what is kept outgrows MAX_READ_SIZE).
int read_stream(int fd, int64_t skip, int64_t limit, std::vector<uint8_t>& out) {
    uint8_t piece[65536];
    while (limit != 0) {
        size_t want = sizeof piece;
        if (skip > 0 && skip < static_cast<int64_t>(want)) want = static_cast<size_t>(skip);
        else if (skip == 0 && limit > 0 && limit < static_cast<int64_t>(want)) want = static_cast<size_t>(limit);
        int64_t n;
        do n = ::read(fd, piece, want);
        while (n < 0 && errno == EINTR);
        if (n < 0) return errno;
        if (n == 0) return 0;
        if (skip > 0) {
            skip -= n;
            continue;
        }
        if (static_cast<int64_t>(out.size()) + n > MAX_READ_SIZE) return EFBIG;
        out.insert(out.end(), piece, piece + n);
        if (limit > 0) limit -= n;
    }
    return 0;
}

// The bytes of the file from `seek` (when 0 or more), at most `part` (when
// above 0); 0, or the errno of what stopped the read.
int read_bytes(const std::string& path, int64_t part, int64_t seek_to, std::vector<uint8_t>& out) {
    int fd = open_file(path.c_str(), MODE_READ);
    if (fd < 0) return errno;
    struct stat st;
    int e = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (e) {
        close_file(fd);
        return e;
    }
    int64_t size = file_size_q(fd);
    int error = size >= 0 ? 0 : errno;
    if (!error && size == 0) {
        // Its size tells nothing: read it, only as far as /seek and /part ask.
        error = read_stream(fd, seek_to > 0 ? seek_to : 0, part, out);
    } else if (!error) {
        if (seek_to >= 0) {
            size = seek_to >= size ? 0 : size - seek_to;
            if (size > 0 && !seek(fd, seek_to)) error = errno;
        }
        if (part == 0) size = 0;
        else if (part > 0 && part < size) size = part;
        if (!error && size > MAX_READ_SIZE) error = EFBIG;
        if (!error && size > 0) {
            out.resize(static_cast<size_t>(size));
            int64_t n = read_data(fd, out.data(), out.size());
            if (n < 0) error = errno;
            else out.resize(static_cast<size_t>(n));  // the file shrank meanwhile
        }
    }
    close_file(fd);
    if (error) out.clear();
    return error;
}

// The first byte of `bytes` that does not continue a UTF-8 sequence at or
// after `at`, at most 3 bytes on: where a text cut at `at` ends its character.
size_t character_end(const std::vector<uint8_t>& bytes, size_t at) {
    size_t end = at;
    while (end < bytes.size() && end < at + 3 && (bytes[end] & 0xC0) == 0x80) ++end;
    return end;
}

// Raises access cannot-open with the file (none for standard output) and,
// in arg2, the system's reason ("no space left on device").
[[noreturn]] void fail_access(const Cell* file, int error) {
    fail_open(file, sys::error_reason(error).c_str());
}

}  // namespace

// ---- Value-level operations --------------------------------------------------------

bool dir_q(const Cell* file) {
    uint32_t n = string::rs_length_q(file);
    if (n == 0) return false;
    auto at = [&](uint32_t i) { return string::rs_abs_at(file, file->head() + i); };
    auto sep = [](uint32_t c) { return c == '/' || c == '\\'; };
    uint32_t last = at(n - 1);
    if (sep(last)) return true;
    if (last != '.') return false;
    if (n == 1 || sep(at(n - 2))) return true;
    if (at(n - 2) == '.' && (n == 2 || sep(at(n - 3)))) return true;
    return false;
}

Cell* read(const Cell* file, const Cell* part, const Cell* seek_cell, bool binary, bool lines, Cell* slot) {
    if (dir_q(file)) return read_dir(file, slot);
    std::string path = file::to_os_path(file);
    std::vector<uint8_t> bytes;
    int64_t limit = checked_integer(part, "part");
    // A text read cut inside a character reads on to its end: the bytes
    // that may finish it are read too.
    bool cut = !binary && limit > 0;
    if (int error = read_bytes(path, cut ? limit + 3 : limit, checked_integer(seek_cell, "seek"), bytes))
        fail_access(file, error);
    if (cut && bytes.size() > static_cast<uint64_t>(limit))
        bytes.resize(character_end(bytes, static_cast<size_t>(limit)));
    if (bytes.empty()) return empty_result(binary, slot);
    if (binary) {
        binary::make_at(slot, static_cast<uint32_t>(bytes.size()));
        binary::rs_append(slot, bytes.data(), static_cast<uint32_t>(bytes.size()));
        return slot;
    }
    if (lines) return split_lines(bytes.data(), bytes.size(), slot, file);
    return load_text(bytes.data(), bytes.size(), slot, file);
}

Cell* read_dir(const Cell* file, Cell* slot) {
    std::string path = file::to_os_path(file);
    DIR* dir = ::opendir(path.c_str());
    if (!dir) fire(err::CANNOT_OPEN, file);
    std::vector<std::pair<std::string, bool>> entries;
    while (struct dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        bool is_dir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st;
            std::string full = path;
            if (full.empty() || full.back() != '/') full += '/';
            full += name;
            is_dir = ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        entries.emplace_back(std::move(name), is_dir);
    }
    ::closedir(dir);
    block::make_at(slot, static_cast<uint32_t>(entries.size()));
    for (auto& [name, is_dir] : entries) {
        if (is_dir) name += '/';
        // A name need not be UTF-8: its bytes are kept so that it names the
        // same entry when it goes back to the system.
        Cell* made = string::rs_make_at(stack::push_slot(), static_cast<uint32_t>(name.size()));
        file::append_os_name(made, name.data(), static_cast<uint32_t>(name.size()));
        set_type(made, TYPE_FILE);
        block::rs_append(slot, made);
        stack::pop(1);
    }
    return slot;
}

int32_t write(const Cell* file, const Cell* data, const Cell* part, const Cell* seek_cell, bool binary,
              bool append, bool lines) {
    int64_t limit = -1;
    if (part) {
        if (part->type() != TYPE_INTEGER) fire(err::INVALID_REFINE_ARG, &words::ref::part, part);
        limit = part->int_value();
        if (limit < 0) return -1;
    }
    int64_t seek_to = checked_integer(seek_cell, "seek");
    (void)binary;  // text is written as UTF-8 with LF line ends either way

    // Gather every piece before opening, so that a failure to convert leaves
    // the file as it was.
    std::vector<std::vector<uint8_t>> pieces;
    // A binary! without /lines is written from its own buffer (a large
    // encoded picture is not copied first); nothing between here and the
    // write allocates a series, and its address is read again there.
    const bool direct = !lines && data->type() == TYPE_BINARY;
    if (direct) {
    } else if (lines && data->type() == TYPE_BLOCK) {
        uint32_t n = block::rs_length_q(data);
        for (uint32_t i = 0; i < n; ++i) {
            Cell v = block::rs_head(data)[i];
            std::vector<uint8_t> bytes;
            to_bytes(file, &v, -1, bytes);
            bytes.push_back('\n');
            pieces.push_back(std::move(bytes));
        }
    } else {
        std::vector<uint8_t> bytes;
        to_bytes(file, data, limit, bytes);
        pieces.push_back(std::move(bytes));
        if (lines) pieces.push_back({'\n'});
    }

    if (seek_cell && seek_to < 0) fire(err::OUT_OF_RANGE, seek_cell);

    // The file's name is made first: making it allocates, which may move
    // the binary's buffer read below.
    std::string path = file ? file::to_os_path(file) : std::string();
    // A whole file is replaced by a new one only where that changes nothing
    // but its content; the platform's write says how (see sys::write_file).
    std::vector<sys::Bytes> parts;
    if (direct) {
        uint32_t n = binary::rs_length_q(data);
        if (limit >= 1 && limit < n) n = static_cast<uint32_t>(limit);
        parts.push_back({binary::rs_head(data), n});
    }
    for (const auto& bytes : pieces) parts.push_back({bytes.data(), bytes.size()});
    int64_t count = 0;
    int failure;
    if (file) {
        sys::WriteHow how = append ? sys::WriteHow::Append
                            : seek_to >= 0 ? sys::WriteHow::At
                                           : sys::WriteHow::Replace;
        failure = sys::write_file(path.c_str(), parts.data(), parts.size(), how, seek_to, &count);
    } else {
        failure = sys::write_descriptor(1, parts.data(), parts.size(), &count);
    }
    if (failure) fail_access(file, failure);
    return static_cast<int32_t>(count > INT32_MAX ? INT32_MAX : count);
}

bool delete_(const Cell* file) {
    std::string path = file::to_os_path(file);
    return dir_q(file) ? ::rmdir(path.c_str()) == 0 : ::unlink(path.c_str()) == 0;
}

bool rename(const Cell* from, const Cell* to) {
    std::string a = file::to_os_path(from), b = file::to_os_path(to);
    return rename_file(a.c_str(), b.c_str());
}

Cell* query(const Cell* file, Cell* slot) {
    std::string path = file::to_os_path(file);
    struct stat st;
    struct tm t;
    uint32_t n = string::rs_length_q(file);
    bool slash = n > 0 && (string::rs_abs_at(file, file->head() + n - 1) == '/' ||
                           string::rs_abs_at(file, file->head() + n - 1) == '\\');
    if (::stat(path.c_str(), &st) != 0 || (slash && !S_ISDIR(st.st_mode)) ||
        !::gmtime_r(&st.st_mtim.tv_sec, &t)) {
        *slot = Cell{TYPE_NONE, 0, 0, 0};
        return slot;
    }
    int32_t ms = static_cast<int32_t>(st.st_mtim.tv_nsec / 1000000);
    return date::make_at_fields(slot, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                                t.tm_sec, ms * 1000000);
}

namespace {

// Raises access invalid-utf8 with the source (the file or URL read) and the
// bytes that are no UTF-8 when the text holds any, an unfinished character
// at its end too.
void check_text(const uint8_t* p, size_t size, const Cell* source) {
    const uint8_t* end = p + size;
    while (p < end) {
        if (*p < 0x80) {
            // ASCII runs are passed eight bytes at a time.
            uint64_t word;
            while (end - p >= 8 && (std::memcpy(&word, p, 8), !(word & 0x8080808080808080ull))) p += 8;
            if (p < end && *p < 0x80) ++p;
            continue;
        }
        int32_t cp;
        const uint8_t* next = unicode::fast_decode_utf8_char(p, end, &cp);
        if (cp >= 0) {
            p = next;
            continue;
        }
        uint32_t n = static_cast<uint32_t>(std::min<ptrdiff_t>(end - p, 4));
        Cell* bad = binary::make_at(stack::push_slot(), n);
        binary::rs_append(bad, p, n);
        Cell named = source ? *source : *bad;
        fire(err::INVALID_UTF8, &named, source ? bad : nullptr);
    }
}

// The bytes after a leading byte-order mark.
size_t text_start(const uint8_t* bytes, size_t size) {
    return size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
}

}  // namespace

Cell* load_text(const uint8_t* bytes, size_t size, Cell* slot, const Cell* source) {
    check_text(bytes, size, source);
    const uint8_t* p = bytes + text_start(bytes, size);
    const uint8_t* end = bytes + size;
    const void* cr = std::memchr(p, '\r', static_cast<size_t>(end - p));
    if (!cr) return string::load_at(p, static_cast<uint32_t>(end - p), slot, 0);
    // A CR LF pair becomes LF; a lone CR is data and stays. The runs between
    // CRs move whole.
    std::vector<uint8_t> folded;
    folded.reserve(static_cast<size_t>(end - p));
    while (cr) {
        const uint8_t* c = static_cast<const uint8_t*>(cr);
        folded.insert(folded.end(), p, c);
        if (c + 1 == end || c[1] != '\n') folded.push_back('\r');
        p = c + 1;
        cr = std::memchr(p, '\r', static_cast<size_t>(end - p));
    }
    folded.insert(folded.end(), p, end);
    return string::load_at(folded.data(), static_cast<uint32_t>(folded.size()), slot, 0);
}

Cell* split_lines(const uint8_t* bytes, size_t size, Cell* slot, const Cell* source) {
    check_text(bytes, size, source);
    block::make_at(slot, 16);
    size_t start = text_start(bytes, size);
    for (size_t i = start; i < size; ++i) {
        if (bytes[i] != '\n') continue;
        size_t end = i;
        if (end > start && bytes[end - 1] == '\r') --end;
        string::load_in(bytes + start, static_cast<uint32_t>(end - start), slot, 0);
        start = i + 1;
    }
    if (start < size) string::load_in(bytes + start, static_cast<uint32_t>(size - start), slot, 0);
    return slot;
}

// ---- file! actions ------------------------------------------------------------------

namespace {

// The actions that reach the file system hand over to the operations above;
// each answers its result in the file's own cell.

Cell* file_read(Cell* file, Cell* part, Cell* seek, bool binary, bool lines, bool, Cell* as) {
    if (as) fire(err::NOT_DONE);
    Cell f = *file;
    return read(&f, part, seek, binary, lines, file);
}

Cell* file_write(Cell* file, Cell* data, bool binary, bool lines, bool, bool append, Cell* part, Cell* seek,
                 Cell* allow, Cell* as) {
    if (allow || as) fire(err::NOT_DONE);
    write(file, data, part, seek, binary, append, lines);
    *file = Cell{TYPE_UNSET, 0, 0, 0};
    return file;
}

Cell* file_delete(Cell* file) {
    bool ok = delete_(file);
    *file = Cell{TYPE_LOGIC, ok ? 1u : 0u, 0, 0};
    return file;
}

Cell* file_rename(Cell* from, Cell* to) {
    if (to->type() != TYPE_FILE) fire(err::INVALID_ARG, to);
    bool ok = rename(from, to);
    *from = Cell{TYPE_LOGIC, ok ? 1u : 0u, 0, 0};
    return from;
}

Cell* file_query(Cell* file) {
    Cell f = *file;
    return query(&f, file);
}

}  // namespace

void init() {
    using namespace actions;
    datatype::install<TYPE_FILE, slot::delete_>(file_delete);
    datatype::install<TYPE_FILE, slot::query>(file_query);
    datatype::install<TYPE_FILE, slot::read>(file_read);
    datatype::install<TYPE_FILE, slot::rename>(file_rename);
    datatype::install<TYPE_FILE, slot::write>(file_write);
    http::init();
}

}  // namespace simple_io
