// The library's routines: thin bridges from a Zem call to a runtime service
// (exit, quiet setters, shifts, directories, colours, UTF-8 counting, the
// value and call stacks, the clipboard, standard output, the collector).
#include "library/routines.h"

#include "build_info.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <pwd.h>
#include <unordered_map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "datatypes/binary.h"
#include "datatypes/block.h"
#include "model/context.h"
#include "datatypes/datatype.h"
#include "datatypes/date.h"
#include "datatypes/error.h"
#include "datatypes/file.h"
#include "datatypes/float.h"
#include "datatypes/image.h"
#include "datatypes/map.h"
#include "datatypes/money.h"
#include "datatypes/object.h"
#include "datatypes/routine.h"
#include "datatypes/string.h"
#include "datatypes/tuple.h"
#include "datatypes/word.h"
#include "model/actions.h"
#include "model/errors.h"
#include "evaluator/interpreter.h"
#include "natives/native_support.h"
#include "model/stack.h"
#include "model/symbol.h"
#include "model/words.h"
#include "model/text_storage.h"
#include "runtime/collector.h"
#include "runtime/print.h"
#include "runtime/sys.h"
#include "runtime/typesets.h"
#include "runtime/unicode.h"
#include "services/json.h"
#include "services/lexer/lexer.h"
#include "services/zembin/zembin.h"

namespace routines {

namespace {

Cell* arg(uint32_t i) { return stack::arguments + i; }
void result(const Cell& v) { stack::set_last_keep(&v); }

// The text of an any-string! from its index, as UTF-8.
std::string utf8_of(const Cell* str) {
    std::string s;
    uint32_t n = string::rs_length_q(str);
    uint8_t bytes[4];
    for (uint32_t i = 0; i < n; ++i)
        s.append(reinterpret_cast<const char*>(bytes),
                 unicode::encode_utf8_char(string::rs_abs_at(str, str->head() + i), bytes));
    return s;
}

// The first negative argument raises invalid-arg with it.
void check_non_negative(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (arg(i)->int_value() < 0) {
            Cell v = *arg(i);
            fire(err::INVALID_ARG, &v);
        }
}

const Cell* system_value(std::initializer_list<const char*> names);  // below

void push_tuple_word(uint32_t length, uint32_t packed) {
    Cell t = *tuple::push(length, packed, 0, 0);
    stack::pop(1);
    result(t);
}

}  // namespace

// ---- Process and words -----------------------------------------------------------

void r_quit_return() {
    int32_t status = arg(0)->int_value();
    sys::flush_output();
    std::fflush(nullptr);
    sys::restore_terminal();
    sys::free_all();
    std::exit(status & 0xFF);
}

void r_set_quiet() {
    Cell w = *arg(0), v = *arg(1);
    if (!in(ALL_WORD, w.type())) natives::expect_arg(w.type(), 0);
    // No notification: an on-change* handler that puts a field back with
    // set-quiet must not be called again by its own undo.
    context::set_in(&w, &v, w.ctx(), false);
    result(v);
}

void r_set_slot_quiet() {
    Cell s = *arg(0), v = *arg(1);
    // A hash! is left out: its index would not follow the new value.
    if (!in(ANY_BLOCK, s.type()) || s.type() == TYPE_HASH) natives::expect_arg(TYPE_BLOCK, 0);
    if (s.head() < series_of(&s)->count()) {
        memory::cells_changed(series_of(&s));
        *block::rs_clamp_head(&s) = v;
    }
    result(v);
}

// ---- Shifts -----------------------------------------------------------------------

void r_shift_right() {
    int32_t data = arg(0)->int_value(), bits = arg(1)->int_value();
    if (bits < 0) bits = 0;
    result(int_cell(bits > 31 ? (data < 0 ? -1 : 0) : data >> bits));
}

void r_shift_left() {
    int32_t data = arg(0)->int_value(), bits = arg(1)->int_value();
    if (bits < 0) bits = 0;
    result(int_cell(bits > 31 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(data) << bits)));
}

void r_shift_logical() {
    int32_t data = arg(0)->int_value(), bits = arg(1)->int_value();
    if (bits < 0) bits = 0;
    result(int_cell(bits > 31 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(data) >> bits)));
}

void r_last_lf_q() { result(logic_cell(natives::last_lf_q)); }

// ---- Directories ------------------------------------------------------------------

void r_get_current_dir() {
    Cell dir = *file::get_current_dir();
    Cell out{};
    file::from_local_path(&dir, &out);
    stack::pop(1);
    result(out);
}

void r_set_current_dir() {
    Cell path = *arg(0);
    if (sys::set_current_dir(file::to_os_path(&path).c_str()) != 0) fire(err::CANNOT_OPEN, &path);
    result(Cell{TYPE_UNSET, 0, 0, 0});
}

void r_create_dir() {
    Cell path = *arg(0);
    if (::mkdir(file::to_os_path(&path).c_str(), 0777) != 0) fire(err::NO_CREATE, &path);
    result(Cell{TYPE_UNSET, 0, 0, 0});
}

void r_exists_q() {
    Cell path = *arg(0);
    struct stat st;
    result(logic_cell(::stat(file::to_os_path(&path).c_str(), &st) == 0));
}

// An object of four fields, in this order: name ("Linux " and the kernel
// release), arch (a word), version (the release's first three numbers as a
// tuple) and build (the kernel's build number).
void r_os_info() {
    sys::OsInfo info = sys::os_info();
    Cell* obj = object::make_at(stack::push_slot(), 8);
    Node ctx = obj->ctx();
    auto field = [ctx](const char* name, const Cell& value) { context::put(ctx, word::load(name), &value); };
    Cell name = *string::load(reinterpret_cast<const uint8_t*>(info.name.data()),
                              static_cast<uint32_t>(info.name.size()), 0);
    field("name", name);
    stack::pop(1);
    field("arch", *word::load(info.arch.c_str()));
    Cell version = *tuple::push(3, info.version[0] | (info.version[1] << 8) | (info.version[2] << 16), 0, 0);
    field("version", version);
    stack::pop(1);
    field("build", int_cell(info.build));
    obj->data2 = static_cast<uint32_t>(object::new_class_id());
    *context::self_of(ctx) = *obj;
    result(*obj);
}

// ---- Colours and addresses -------------------------------------------------------

void r_as_color() {
    check_non_negative(3);
    uint32_t packed = (static_cast<uint32_t>(arg(0)->int_value()) & 0xFF) |
                      ((static_cast<uint32_t>(arg(1)->int_value()) & 0xFF) << 8) |
                      ((static_cast<uint32_t>(arg(2)->int_value()) & 0xFF) << 16);
    push_tuple_word(3, packed);
}

// a or (b << 8) or (c << 16) or (d << 24): a value above 255 spills over.
void four_bytes() {
    check_non_negative(4);
    uint32_t packed = static_cast<uint32_t>(arg(0)->int_value()) | (static_cast<uint32_t>(arg(1)->int_value()) << 8) |
                      (static_cast<uint32_t>(arg(2)->int_value()) << 16) |
                      (static_cast<uint32_t>(arg(3)->int_value()) << 24);
    push_tuple_word(4, packed);
}

void r_as_ipv4() { four_bytes(); }
void r_as_rgba() { four_bytes(); }

// ---- Text ---------------------------------------------------------------------------

void r_count_chars() {
    Cell start = *arg(0), pos = *arg(1);
    // Both positions must lie in one buffer, the start not after the end:
    // anything else would read outside the binary.
    if (start.node() != pos.node() || start.head() > pos.head()) fire(err::INVALID_ARG, &pos);
    SeriesBuffer* s = series_of(&start);
    uint32_t tail = s->count();
    uint32_t from = start.head() < tail ? start.head() : tail;
    uint32_t to = pos.head() < tail ? pos.head() : tail;
    const uint8_t* p = s->data_at(from);
    const uint8_t* end = s->data_at(to);
    int32_t n = 0;
    while (p < end) {
        uint32_t avail = static_cast<uint32_t>(end - p);
        uint32_t used = avail;
        if (unicode::decode_utf8_char_checked(p, &used) < 0 || used == 0 || used > avail) used = 1;
        p += used;
        ++n;
    }
    result(int_cell(n));
}

// ---- Stacks -------------------------------------------------------------------------

void r_stack_size_q() { result(int_cell(static_cast<int32_t>(stack::top - stack::bottom))); }

void r_pick_stack() {
    int32_t idx = arg(0)->int_value();
    int32_t size = static_cast<int32_t>(stack::top - stack::bottom);
    result(idx > 0 && idx < size ? stack::bottom[idx - 1] : none_cell());
}

void r_frame_index_q() { result(int_cell(static_cast<int32_t>(stack::arguments - stack::bottom))); }

void r_collect_calls() {
    Cell blk = *arg(0);
    // The newest frame is this routine's own call: leave it out. (An error
    // raised while the block grows has cut the stacks back already: nothing
    // here may put a frame back.)
    stack::collect_calls(&blk, 1);
    result(blk);
}

// Whether a do/trace is running with its tracing switched on (whatever
// the no-trace body that asks).
void r_tracing_q() { result(logic_cell(interpreter::trace_installed() && interpreter::trace_enabled)); }

void r_set_tracing() {
    Cell on = *arg(0);
    interpreter::switch_trace(on.type() == TYPE_LOGIC && on.data1 != 0);
    result(logic_cell(interpreter::trace_enabled));
}

// ---- Jumps through the tools that run code given to them ------------------------------
// A tool (trace, profile, debug, no-react) runs the code it is given under a
// trap frame: a break, continue, return, exit or throw that leaves the code
// stops there, the tool puts its state back, and the jump goes on from the
// tool's own call as it would have gone from the code.

namespace {

constexpr const char* jump_names[] = {"done", "break", "continue", "return", "exit", "throw"};
constexpr Unwind jump_codes[] = {Unwind::none, Unwind::brk, Unwind::cont, Unwind::ret, Unwind::exit, Unwind::thrown};

}  // namespace

// trap-exit code: evaluates the block and answers how it ended: [done
// value] or the jump that left it, [break value], [continue unset], [return
// value], [exit unset] or [throw value name]. Errors pass.
void r_trap_exit() {
    Cell code = *arg(0);
    stack::mark(&words::body, stack::FRAME_NATIVE | stack::FRAME_TRAP);
    const stack::Frame* trap = stack::ctop - 1;
    Unwind u;
    try {
        u = interpreter::eval(&code, true);
    } catch (const UnwindThrown& t) {
        u = t.code;
    }
    if (u != Unwind::none && stack::ctop - 1 != trap) stack::throw_unwind(u);  // landed below: not ours
    // The trap frame is current: its result slot holds the value (and the
    // name after it for a throw).
    uint32_t kind = 0;
    for (uint32_t i = 0; i < 6; ++i)
        if (jump_codes[i] == u) kind = i;
    if (u != Unwind::thrown) stack::top = stack::arguments + 1;
    Cell* slot = stack::push_slot();
    block::make_at(slot, 3);
    Cell w;
    word::make_at(symbol::make(jump_names[kind]), &w);
    block::rs_append(slot, &w);
    block::rs_append(slot, stack::arguments);
    if (u == Unwind::thrown) block::rs_append(slot, stack::arguments + 1);
    Cell r = *slot;
    stack::unwind();
    result(r);
}

// resume-exit outcome: the value of a trap-exit that ended normally, or its
// jump taken up again from the caller's call (which a return or exit passes).
void r_resume_exit() {
    Cell outcome = *arg(0);
    uint32_t n = block::rs_length_q(&outcome);
    const Cell* cells = block::rs_clamp_head(&outcome);
    Unwind code = Unwind::none;
    if (n >= 2 && cells[0].type() == TYPE_WORD) {
        uint32_t s = symbol::resolve(cells[0].symbol());
        for (uint32_t i = 0; i < 6; ++i)
            if (s == symbol::resolve(symbol::make(jump_names[i]))) code = jump_codes[i];
    }
    Cell value = n >= 2 ? cells[1] : unset_cell();
    if (code == Unwind::none) return result(value);
    Cell name = n >= 3 ? cells[2] : none_cell();
    if (code == Unwind::ret || code == Unwind::exit) stack::pass_exits();
    stack::throw_unwind(stack::resume_jump(code, &value, &name));
}

// pass-exits: a return or exit that reaches the caller's call passes it.
void r_pass_exits() {
    stack::pass_exits();
    result(unset_cell());
}

// ---- Clipboard and standard output -------------------------------------------------

void r_read_clipboard() {
    sys::Clipboard c = sys::clipboard_read();
    if (c.kind == sys::Clipboard::Failed) return result(logic_cell(false));
    if (c.kind == sys::Clipboard::Empty) return result(none_cell());
    if (c.kind == sys::Clipboard::Image) {
        Cell* bytes = binary::load(c.image.data(), static_cast<uint32_t>(c.image.size()));
        Cell* img = image::load_binary(bytes, stack::push_slot());
        Cell v = *img;
        stack::pop(2);
        return result(v);
    }
    if (c.kind == sys::Clipboard::Text) {
        Cell s = *string::load(reinterpret_cast<const uint8_t*>(c.text.data()), static_cast<uint32_t>(c.text.size()), 0);
        stack::pop(1);
        return result(s);
    }
    Cell* blk = block::make_at(stack::push_slot(), static_cast<uint32_t>(c.files.size()));
    for (const std::string& f : c.files) {
        // A system path as a file!: bytes that are not UTF-8 are kept as
        // the file type keeps them, so the name reaches the same file.
        Cell* text = string::rs_make_at(stack::push_slot(), std::max<uint32_t>(1, static_cast<uint32_t>(f.size())));
        file::append_os_name(text, f.data(), static_cast<uint32_t>(f.size()));
        Cell file = *text;
        set_type(&file, TYPE_FILE);
        stack::pop(1);
        block::rs_append(blk, &file);
    }
    Cell b = *blk;
    stack::pop(1);
    result(b);
}

void r_write_clipboard() {
    Cell data = *arg(0);
    sys::Clipboard c;
    if (data.type() == TYPE_NONE) {
        c.kind = sys::Clipboard::Empty;
    } else if (data.type() == TYPE_STRING) {
        c.kind = sys::Clipboard::Text;
        c.text = utf8_of(&data);
    } else if (data.type() == TYPE_BLOCK) {
        // A list of files, each as the system's absolute path (what a
        // program pasting them needs). Anything else in the block is an
        // error, and nothing reaches the clipboard.
        c.kind = sys::Clipboard::Files;
        uint32_t n = block::rs_length_q(&data);
        for (uint32_t i = 0; i < n; ++i) {
            Cell f = block::rs_clamp_head(&data)[i];
            if (f.type() != TYPE_FILE) fire(err::INVALID_ARG, &f);
            c.files.push_back(file::to_os_path(&f));
        }
    } else if (data.type() == TYPE_IMAGE) {
        // An image of no pixels only empties the clipboard; others go as
        // PNG, which reads back exactly.
        if (image::pixel_count(&data) != 0) {
            c.kind = sys::Clipboard::Image;
            Cell* bytes = image::encode(&data, sys::imaging::PNG, stack::push_slot());
            c.image.assign(binary::rs_head(bytes), binary::rs_head(bytes) + binary::rs_length_q(bytes));
            stack::pop(1);
        }
    } else {
        fire(err::INVALID_ARG, &data);
    }
    result(logic_cell(sys::clipboard_write(c)));
}

// The bytes go the way print's output goes, so that a failed write ends the
// process as it does there (a closed pipe quietly with 141, a full device
// with the output error and 1) instead of looping on a dead stream.
void r_write_stdout() {
    Cell data = *arg(0);
    sys::flush_output();
    if (data.type() == TYPE_BINARY) {
        sys::write_bytes(reinterpret_cast<const char*>(binary::rs_head(&data)), binary::rs_length_q(&data));
    } else {
        Cell text = data;
        if (!in(ANY_STRING, data.type())) {
            Cell* buffer = string::rs_make_at(stack::push_slot(), 64);
            actions::form(&data, buffer, nullptr, INT32_MAX);
            text = *buffer;
        }
        std::string s = utf8_of(&text);
        sys::write_bytes(s.data(), static_cast<uint32_t>(s.size()));
    }
    sys::flush_output();
    result(Cell{TYPE_UNSET, 0, 0, 0});
}

// ---- Collector ------------------------------------------------------------------------

void r_gc_active_q() { result(logic_cell(collector::active == 1)); }
void r_gc_series_cycles() { result(int_cell(static_cast<int32_t>(collector::cycles))); }
// ---- The ZEMBIN codec ---------------------------------------------------------------

// encode* data compact?: the compact or the plain binary of the value.
void r_zembin_encode() {
    Cell data = *arg(0);
    Cell* out = stack::push_slot();
    if (natives::truthy(arg(1))) zembin::encode_cp(&data, out);
    else zembin::encode(&data, out);
    result(*out);
}

// decode payload: a file! or url! is read first.
void r_zembin_decode() {
    Cell payload = *arg(0);
    if (payload.type() == TYPE_FILE || payload.type() == TYPE_URL) {
        Cell* slot = stack::push(&payload);
        payload = *actions::read(slot, nullptr, nullptr, true, false, false, nullptr);
    }
    Cell* out = stack::push_slot();
    zembin::decode_value(&payload, out);
    result(*out);
}

// ---- The image codecs --------------------------------------------------------------

namespace {

// script expect-arg for an argument of the codec routine being called: its
// name, the datatype refused and the argument's word.
[[noreturn]] void refuse_arg(const char* argument, const Cell& value) {
    Cell name, dt, w{};
    actions::caller_word(&name);
    datatype::make_at(&dt, value.type());
    word::make_at(symbol::make(argument), &w);
    fire(err::EXPECT_ARG, &name, &dt, &w);
}

}  // namespace

// encode img where: the encoded image as a binary! when `where` is none;
// otherwise the bytes are written there and `where` is the result.
void image_encode(int32_t format) {
    Cell where = *arg(1);
    uint32_t t = where.type();
    if (t != TYPE_NONE && t != TYPE_FILE && t != TYPE_URL && t != TYPE_PORT) refuse_arg("where", where);
    Cell* bytes = image::encode(arg(0), format, stack::push_slot());
    if (where.type() == TYPE_NONE || bytes->type() != TYPE_BINARY) return result(*bytes);
    Cell* dst = stack::push(&where);
    actions::write(dst, bytes, true, false, false, false, nullptr, nullptr, nullptr, nullptr);
    result(where);
}

void r_image_encode_bmp() { image_encode(sys::imaging::BMP); }
void r_image_encode_png() { image_encode(sys::imaging::PNG); }
void r_image_encode_gif() { image_encode(sys::imaging::GIF); }
void r_image_encode_jpeg() { image_encode(sys::imaging::JPEG); }
void r_image_encode_tiff() { image_encode(sys::imaging::TIFF); }

// system/options/image-pixel-limit lowers the decoders' limit while it lives
// (never raises it).
struct ImageLimit {
    uint64_t saved = sys::imaging::decode_pixel_limit;
    ImageLimit() {
        const Cell* v = system_value({"options", "image-pixel-limit"});
        if (v && v->type() == TYPE_INTEGER && v->int_value() > 0)
            sys::imaging::decode_pixel_limit = std::min<uint64_t>(saved, static_cast<uint64_t>(v->int_value()));
    }
    ~ImageLimit() { sys::imaging::decode_pixel_limit = saved; }
};

// decode data: an image from encoded bytes, or from a file's (or URL's)
// bytes; none when bytes begin with no image signature, while a file that
// holds no picture cannot be opened as one.
void r_image_decode() {
    Cell data = *arg(0);
    Cell file = data;
    if (data.type() == TYPE_FILE) {
        // decoded where the file lies; one that cannot be mapped is read below
        sys::imaging::MappedFile mapped(file::to_os_path(&file).c_str());
        if (mapped.data) {
            ImageLimit limit;
            return result(*image::load_file(&file, mapped.data, mapped.size, stack::push_slot()));
        }
    }
    if (data.type() == TYPE_FILE || data.type() == TYPE_URL) {
        Cell* slot = stack::push(&data);
        data = *actions::read(slot, nullptr, nullptr, true, false, false, nullptr);
    }
    if (data.type() != TYPE_BINARY) refuse_arg("data", data);
    Cell* bytes = stack::push(&data);
    ImageLimit limit;
    if (file.type() == TYPE_FILE) return result(*image::load_file(&file, bytes, stack::push_slot()));
    result(*image::load_binary(bytes, stack::push_slot()));
}
namespace {

// The value a build-time text scans to, as the routine's result.
void result_scanned(const char* text, uint32_t size) {
    Cell* out = stack::push_slot();
    uint32_t consumed = 0;
    lexer::scan(out, reinterpret_cast<const uint8_t*>(text), size, true, false, false, &consumed);
    result(*out);
}

}  // namespace

// The program's version as a tuple!, from the build's version text.
void r_version() {
    static const char text[] = ZEM_VERSION;
    result_scanned(text, sizeof text - 1);
}

// The build's settings as a block of set-words and values, which the
// library makes into system/build/config.
void r_build_config() {
#if defined(__x86_64__)
#define ZEM_ARCH "x86-64"
#elif defined(__aarch64__)
#define ZEM_ARCH "ARM64"
#elif defined(__i386__)
#define ZEM_ARCH "x86-32"
#elif defined(__arm__)
#define ZEM_ARCH "ARM"
#else
#define ZEM_ARCH "Unknown"
#endif
    static const char text[] = "[config-name: 'Linux OS: 'Linux arch: '" ZEM_ARCH " build-type: '" ZEM_BUILD_TYPE
                               " compiler: \"" ZEM_BUILD_COMPILER "\"]";
#undef ZEM_ARCH
    result_scanned(text, sizeof text - 1);
}

// The build's date and, in a git checkout, its commit, as a block of
// set-words and values that the library adds to system/build.
void r_build_info() {
    static const char text[] = ZEM_BUILD_INFO;
    result_scanned(text, sizeof text - 1);
}

// The home folder the password database gives the user running the
// process, for when HOME is unset; none when there is none (or only "/").
void r_user_home() {
    std::vector<char> room(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, room.data(), room.size(), &found) != 0 || !found || !found->pw_dir ||
        found->pw_dir[0] != '/' || std::strcmp(found->pw_dir, "/") == 0) {
        result(Cell{TYPE_NONE, 0, 0, 0});
        return;
    }
    Cell home = *string::load(reinterpret_cast<const uint8_t*>(found->pw_dir),
                              static_cast<uint32_t>(std::strlen(found->pw_dir)), 0);
    stack::pop(1);
    result(home);
}

void r_gc_nodes_cycles() { result(int_cell(static_cast<int32_t>(collector::relocations))); }

// ---- Float texts ----------------------------------------------------------------------

// The two flags of the float text conversion that system/options/float
// mirrors: each takes the truth of the new value.
void r_float_pretty() {
    float_::pretty_q = natives::truthy(arg(0));
    result(*arg(0));
}

void r_float_full() {
    float_::full_q = natives::truthy(arg(0));
    result(*arg(0));
}

// ---- The error catalogue ------------------------------------------------------------

// system/catalog/errors, made from the runtime's own table: one object per
// category, in catalogue order, whose fields are `code` (100 x its index),
// `type` (its title) and one field per id holding the id's message: a
// string, or a block of strings and words naming error fields.
void r_error_catalog() {
    auto put = [](const Cell* obj, const char* name, const Cell* value) {
        Cell w{TYPE_WORD, 0, symbol::make(name), static_cast<uint32_t>(-1)};
        context::put(obj->ctx(), &w, value);
    };
    Cell* catalog = object::make_at(stack::push_slot(), errors::CATEGORY_COUNT);
    catalog->data2 = static_cast<uint32_t>(object::new_class_id());
    *context::self_of(catalog->ctx()) = *catalog;
    for (uint32_t c = 0; c < errors::CATEGORY_COUNT; ++c) {
        uint32_t ids = errors::id_count(c);
        Cell* category = object::make_at(stack::push_slot(), ids + 2);
        category->data2 = static_cast<uint32_t>(object::new_class_id());
        *context::self_of(category->ctx()) = *category;
        Cell code = int_cell(static_cast<int32_t>(c * 100));
        put(category, "code", &code);
        const char* title = errors::title(c);
        Cell* text = string::load(reinterpret_cast<const uint8_t*>(title), static_cast<uint32_t>(std::strlen(title)), 0);
        put(category, "type", text);
        stack::pop(1);
        for (uint32_t p = 0; p < ids; ++p) {
            ErrorId id{c, p};
            const char* msg = errors::message(id);
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(msg);
            uint32_t size = static_cast<uint32_t>(std::strlen(msg));
            Cell* message = stack::push_slot();
            if (msg[0] == '[') {
                uint32_t consumed = 0;
                lexer::scan(message, bytes, size, true, false, false, &consumed);
            } else {
                string::load_at(bytes, size, message, 0);
            }
            put(category, errors::id_word(id), message);
            stack::pop(1);
        }
        put(catalog, errors::category_word(c), category);
        stack::pop(1);
    }
    result(*catalog);
}

// system/standard/error: the prototype of the error fields.
void r_error_prototype() { result(*error::make_prototype(stack::push_slot())); }

// ---- JSON ----------------------------------------------------------------------------

namespace {

bool flag(const Cell* c) { return c->type() == TYPE_LOGIC && c->data1 != 0; }

}  // namespace

// unescape str: the JSON escapes of the string decoded in place.
void r_unescape() {
    Cell str = *arg(0);
    json::unescape(&str);
    result(str);
}

// json-escape output text ascii: appends the JSON string of the text.
void r_json_escape() {
    Cell out = *arg(0), text = *arg(1);
    json::write_string(&out, &text, flag(arg(2)));
    result(out);
}

// json-write output value indent ascii: appends the JSON text of the value
// (indent: none for the compact form, else the text of one level of /pretty).
void r_json_write() {
    Cell out = *arg(0), v = *arg(1), indent = *arg(2);
    json::write(&out, &v, in(ANY_STRING, indent.type()) ? &indent : nullptr, flag(arg(3)));
    result(out);
}

// json-scalar output value ascii: appends the JSON text of a scalar or a
// string and answers true; false for any other value.
void r_json_scalar() {
    Cell out = *arg(0), v = *arg(1);
    result(logic_cell(json::write_scalar(&out, &v, flag(arg(2)))));
}

// json-read text: a block of the text's value, or the message of its error.
void r_json_read() { result(json::read(arg(0))); }

// ---- JSON and CSV writers' inner loops -----------------------------------------------

namespace {

// The text being built by a writer routine, as UTF-8, appended to the output
// string at once (kept between calls for its capacity).
std::string codec_text;

void put_utf8(std::string& out, uint32_t cp) {
    uint8_t bytes[4];
    out.append(reinterpret_cast<const char*>(bytes), unicode::encode_utf8_char(cp, bytes));
}

// Calls f with each code point of a string from its index (read by unit,
// without a call per character).
template <class F>
void each_char(const Cell* str, F f) {
    uint32_t n = string::rs_length_q(str);
    SeriesBuffer* b = memory::buffer(str->node());
    uint32_t unit = b->unit();
    const uint8_t* p = b->offset_addr() + size_t{str->head()} * unit;
    for (uint32_t i = 0; i < n; ++i) f(unicode::get_char(p, unit, i));
}

void append_codec_text(Cell* out) {
    string::append_utf8(out, codec_text.data(), static_cast<uint32_t>(codec_text.size()));
}

}  // namespace

// csv-line line data delimiter quote: the fields of the block, formed,
// joined by the delimiter (a char! or a string!) and ended by a line feed,
// appended to the line. A field holding the quote character, a space, a
// line feed, a carriage return or a character of the delimiter is put in
// quote characters, each quote character inside doubled; a line of one empty
// field is two quote characters.
namespace {

// The fields of CSV lines as to-csv writes them: each value formed; in quote
// characters, each one inside doubled, when it holds the quote character, a
// space, a line feed, a carriage return or a character of the delimiter.
struct CsvWriter {
    std::string& t;
    uint32_t quote;
    std::u32string delim;
    std::string delim_text;
    std::u32string field;
    Cell* scratch;

    CsvWriter(std::string& out, const Cell& delimiter, const Cell* quote_char) : t(out) {
        quote = quote_char->type() == TYPE_CHAR ? quote_char->data2 : '"';
        if (delimiter.type() == TYPE_CHAR) delim = char32_t(delimiter.data2);
        else if (in(ANY_STRING, delimiter.type())) each_char(&delimiter, [&](uint32_t c) { delim += char32_t(c); });
        else refuse_arg("delimiter", delimiter);
        for (char32_t c : delim) put_utf8(delim_text, c);
        scratch = string::rs_make_at(stack::push_slot(), 64);
    }
    ~CsvWriter() { stack::pop(1); }

    bool quotable(uint32_t c) const {
        return c == ' ' || c == '\n' || c == '\r' || c == quote || delim.find(char32_t(c)) != std::u32string::npos;
    }

    void field_of(const Cell& v) {
        if (v.header == 0) return;  // an empty field
        Cell text = v;
        if (v.type() != TYPE_STRING) {
            string::truncate_to(memory::buffer(scratch->node()), 0);
            scratch->data1 = 0;
            Cell copy = v;
            string::form_value(&copy, scratch);
            text = *scratch;
        }
        string::clamp_head(&text);
        field.clear();
        bool wrap = false, quotes = false;
        each_char(&text, [&](uint32_t c) {
            field += char32_t(c);
            if (quotable(c)) wrap = true;
            if (c == quote) quotes = true;
        });
        if (wrap) put_utf8(t, quote);
        for (char32_t c : field) {
            put_utf8(t, c);
            if (quotes && c == quote) put_utf8(t, quote);
        }
        if (wrap) put_utf8(t, quote);
    }

    // One line of `count` fields, `at(i)` giving each (read when needed:
    // forming may allocate and move what holds them).
    template <class At>
    void line(uint32_t count, At at) {
        size_t start = t.size();
        for (uint32_t i = 0; i < count; ++i) {
            if (i > 0) t += delim_text;
            field_of(at(i));
        }
        // a line of one empty field would read back as a blank line
        if (count == 1 && t.size() == start) {
            put_utf8(t, quote);
            put_utf8(t, quote);
        }
        t += '\n';
    }
};

// Whether two map keys are one column: the same datatype (a map's word keys
// are set-words, the columns' words), the same spelling for words, the same
// characters for strings. -1 for keys of other datatypes (left to the
// library's own code).
int same_key(const Cell& a, const Cell& b) {
    auto word = [](uint32_t t) { return t == TYPE_WORD || t == TYPE_SET_WORD; };
    if (word(a.type()) && word(b.type())) return a.symbol() == b.symbol();
    if (a.type() == TYPE_STRING && b.type() == TYPE_STRING) {
        Cell x = a, y = b;
        string::clamp_head(&x);
        string::clamp_head(&y);
        uint32_t n = string::rs_length_q(&x);
        if (n != string::rs_length_q(&y)) return 0;
        SeriesBuffer *bx = memory::buffer(x.node()), *by = memory::buffer(y.node());
        if (bx->unit() == by->unit())
            return std::memcmp(bx->offset_addr() + size_t{x.head()} * bx->unit(),
                               by->offset_addr() + size_t{y.head()} * by->unit(), size_t{n} * bx->unit()) == 0;
        for (uint32_t i = 0; i < n; ++i)
            if (string::rs_abs_at(&x, x.head() + i) != string::rs_abs_at(&y, y.head() + i)) return 0;
        return 1;
    }
    if (word(a.type()) || word(b.type()) || a.type() == TYPE_STRING || b.type() == TYPE_STRING) return 0;
    return -1;
}

}  // namespace

void r_csv_line() {
    Cell line = *arg(0), data = *arg(1);
    codec_text.clear();
    {
        CsvWriter w(codec_text, *arg(2), arg(3));
        w.line(block::rs_length_q(&data), [&](uint32_t i) { return block::rs_head(&data)[i]; });
    }
    append_codec_text(&line);
    result(line);
}

namespace {

// A delimited text read straight into fields, for load-csv without /trim
// and with a one-character delimiter: false for any text whose reading the
// library's grammar must decide (a quote that does not close, or text after
// a closing quote) or whose error it reports (lines of unequal length, a
// header line alone).
struct CsvReader {
    std::vector<uint8_t> bytes;
    uint32_t unit = 1, n = 0, at = 0;
    uint32_t delimiter = ',', quote = '"';
    std::vector<std::string> fields;   // every field, as UTF-8
    std::vector<uint32_t> lines;       // the index of each line's first field

    uint32_t ch(uint32_t i) const { return unicode::get_char(bytes.data(), unit, i); }
    bool line_end() {
        if (at >= n) return false;
        uint32_t c = ch(at);
        if (c == '\r') {
            ++at;
            if (at < n && ch(at) == '\n') ++at;
            return true;
        }
        if (c == '\n') return ++at, true;
        return false;
    }
    bool line() {
        lines.push_back(static_cast<uint32_t>(fields.size()));
        for (;;) {
            std::string& f = fields.emplace_back();
            if (at < n && ch(at) == quote) {
                uint32_t i = at + 1;
                for (;;) {
                    if (i >= n) return false;
                    uint32_t c = ch(i);
                    if (c == quote) {
                        if (i + 1 < n && ch(i + 1) == quote) {
                            put_utf8(f, quote);
                            i += 2;
                            continue;
                        }
                        break;
                    }
                    put_utf8(f, c);
                    ++i;
                }
                at = i + 1;
                if (at < n && ch(at) != delimiter && ch(at) != '\r' && ch(at) != '\n') return false;
            } else {
                while (at < n) {
                    uint32_t c = ch(at);
                    if (c == delimiter || c == '\r' || c == '\n') break;
                    put_utf8(f, c);
                    ++at;
                }
            }
            if (at < n && ch(at) == delimiter) {
                ++at;
                continue;
            }
            return true;
        }
    }
    uint32_t length_of(size_t line) const {
        size_t end = line + 1 < lines.size() ? lines[line + 1] : fields.size();
        return static_cast<uint32_t>(end - lines[line]);
    }
    // Every line from `at`, each ended by a line end or the end of the text,
    // up to the line ends that close the text.
    bool all_lines() {
        for (;;) {
            uint32_t q = at;
            while (q < n && (ch(q) == '\r' || ch(q) == '\n')) ++q;
            if (q == n) return true;
            if (!line()) return false;
            if (at < n && !line_end()) return false;
        }
    }
};

Cell string_of(const std::string& text) {
    Cell s = *string::load(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), 0);
    stack::pop(1);
    return s;
}

// "A" -> "B", "Z" -> "AA", "AZ" -> "BA": the spreadsheet column after a name.
std::u32string next_column_name(std::u32string name) {
    for (size_t i = name.size(); i-- > 0;) {
        if (name[i] != U'Z') {
            ++name[i];
            return name;
        }
        name[i] = U'A';
    }
    return U"A" + name;
}

Cell string_of(const std::u32string& name) {
    std::string text;
    for (char32_t c : name) put_utf8(text, c);
    return string_of(text);
}

}  // namespace

// csv-read data delimiter quote header shape: what load-csv answers for
// the text (shape 0 a block of lines, 1 /flat, 2 /as-records, 3
// /as-columns), or none where its grammar is to read it (see CsvReader).
void r_csv_read() {
    Cell data = *arg(0), delimiter = *arg(1);
    bool header = arg(3)->type() == TYPE_LOGIC && arg(3)->data1 != 0;
    int32_t shape = arg(4)->int_value();
    if (delimiter.type() != TYPE_CHAR) return result(none_cell());
    CsvReader r;
    r.delimiter = delimiter.data2;
    r.quote = arg(2)->type() == TYPE_CHAR ? arg(2)->data2 : '"';
    if (r.delimiter == '\r' || r.delimiter == '\n' || r.delimiter == r.quote) return result(none_cell());
    string::clamp_head(&data);
    SeriesBuffer* b = memory::buffer(data.node());
    r.unit = b->unit();
    r.n = string::rs_length_q(&data);
    const uint8_t* p = b->offset_addr() + size_t{data.head()} * r.unit;
    r.bytes.assign(p, p + size_t{r.n} * r.unit);
    std::vector<std::u32string> names;
    if (header) {
        if (!r.line() || !r.line_end() || r.at >= r.n) return result(none_cell());
        for (size_t i = r.lines[0]; i < r.fields.size(); ++i) {
            std::u32string name;
            const std::string& f = r.fields[i];
            Cell s = string_of(f);
            each_char(&s, [&](uint32_t c) { name += char32_t(c); });
            names.push_back(std::move(name));
        }
        r.fields.clear();
        r.lines.clear();
    } else {
        names.push_back(U"A");
    }
    if (!r.all_lines()) return result(none_cell());
    size_t count = r.lines.size();
    uint32_t longest = count ? r.length_of(0) : 0;
    for (size_t i = 1; i < count; ++i)
        if (r.length_of(i) != longest) return result(none_cell());  // the error is the grammar's

    Cell* out = block::make_at(stack::push_slot(), static_cast<uint32_t>(shape == 1 ? r.fields.size() : count) + 1);
    auto field = [&](size_t line, uint32_t c) {
        return c < r.length_of(line) ? string_of(r.fields[r.lines[line] + c]) : none_cell();
    };
    if (shape == 3) {
        if (longest > names.size()) {
            names.assign(1, U"A");
            while (names.size() < longest) names.push_back(next_column_name(names.back()));
        }
        for (size_t c = 0; c < names.size(); ++c) {
            Cell name = string_of(names[c]);
            block::rs_append(out, &name);
            Cell* column = block::make_at(stack::push_slot(), static_cast<uint32_t>(count) + 1);
            for (size_t line = 0; line < count; ++line) {
                Cell v = field(line, static_cast<uint32_t>(c));
                block::rs_append(column, &v);
            }
            block::rs_append(out, column);
            stack::pop(1);
        }
        Cell backing = *out;
        map::make_at(out, &backing, 0);
    } else {
        while (shape == 2 && longest > names.size()) names.push_back(next_column_name(names.back()));
        std::vector<Cell> keys;
        for (size_t line = 0; line < count; ++line) {
            uint32_t length = r.length_of(line);
            if (shape == 1) {
                for (uint32_t c = 0; c < length; ++c) {
                    Cell v = field(line, c);
                    block::rs_append(out, &v);
                }
                continue;
            }
            uint32_t width = shape == 2 ? static_cast<uint32_t>(names.size()) : length;
            Cell* blk = block::make_at(stack::push_slot(), shape == 2 ? 2 * width : width);
            for (uint32_t c = 0; c < width; ++c) {
                if (shape == 2) {
                    Cell name = string_of(names[c]);
                    block::rs_append(blk, &name);
                }
                Cell v = field(line, c);
                block::rs_append(blk, &v);
            }
            if (shape == 2) {
                Cell backing = *blk;
                map::make_at(blk, &backing, 0);
            }
            block::rs_append(out, blk);
            stack::pop(1);
        }
    }
    Cell v = *out;
    stack::pop(1);
    result(v);
}

// csv-maps output data delimiter quote: encode-maps in one call for a block
// of maps whose keys are words and strings: a header line of the columns (the
// keys of the first map, then each key of a later one not among them yet),
// then a line per map, an empty field where it lacks a column or holds none
// or false. False (nothing written) for maps of other keys.
void r_csv_maps() {
    Cell out = *arg(0), data = *arg(1);
    uint32_t n = block::rs_length_q(&data);
    // the columns, in a block of their own on the stack
    Cell* columns = block::make_at(stack::push_slot(), 16);
    // f on each live pair from the `from`th on, round to the first, until
    // it answers false (a record's keys are mostly in the columns' order)
    auto live_pairs = [](const Cell& map, auto f, uint32_t from = 0) {
        Cell blk{TYPE_BLOCK, 0, map.node(), 0};
        uint32_t count = block::rs_length_q(&blk) / 2;
        for (uint32_t k = 0; k < count; ++k) {
            uint32_t i = (from + k) % count;
            const Cell* pair = block::rs_head(&blk) + 2 * i;
            if (pair[1].header != 0 && !f(pair[0], pair[1])) return false;
        }
        return true;
    };
    for (uint32_t r = 0; r < n; ++r) {
        Cell record = block::rs_head(&data)[r];
        if (record.type() != TYPE_MAP) {
            stack::pop(1);
            return result(logic_cell(false));
        }
        bool ok = live_pairs(record, [&](const Cell& key, const Cell&) {
            uint32_t c = block::rs_length_q(columns);
            for (uint32_t i = 0; i < c; ++i) {
                int same = same_key(block::rs_head(columns)[i], key);
                if (same < 0) return false;
                if (same) return true;
            }
            Cell k = key;
            if (k.type() == TYPE_SET_WORD) k.header = (k.header & ~0xFFu) | TYPE_WORD;
            else if (k.type() != TYPE_STRING) return false;
            block::rs_append(columns, &k);
            return true;
        });
        if (!ok) {
            stack::pop(1);
            return result(logic_cell(false));
        }
    }
    codec_text.clear();
    {
        CsvWriter w(codec_text, *arg(2), arg(3));
        uint32_t c = block::rs_length_q(columns);
        w.line(c, [&](uint32_t i) { return block::rs_head(columns)[i]; });
        for (uint32_t r = 0; r < n; ++r) {
            Cell record = block::rs_head(&data)[r];
            w.line(c, [&](uint32_t i) {
                Cell column = block::rs_head(columns)[i], found{};  // header 0: an empty field
                live_pairs(record, [&](const Cell& key, const Cell& value) {
                    if (same_key(column, key) != 1) return true;
                    if (value.type() != TYPE_NONE && !(value.type() == TYPE_LOGIC && value.data1 == 0)) found = value;
                    return false;
                }, i);
                return found;
            });
        }
    }
    stack::pop(1);
    append_codec_text(&out);
    result(logic_cell(true));
}

// ---- System values the datatypes read ------------------------------------------------

namespace {

// The value reached from the global word `system` through the fields named
// by the symbols, or null while the library has not built it. Nothing is
// added on the way. Symbols belong to one runtime, so the names are looked
// up on each call.
const Cell* system_value(std::initializer_list<const char*> names) {
    Node ctx = context::global;
    int32_t i = context::find_symbol(ctx, symbol::make("system"), true);
    if (i < 0) return nullptr;
    const Cell* v = context::value_at(ctx, static_cast<uint32_t>(i));
    for (const char* name : names) {
        if (v->type() != TYPE_OBJECT) return nullptr;
        ctx = v->ctx();
        i = context::find_symbol(ctx, symbol::make(name), true);
        if (i < 0) return nullptr;
        v = context::value_at(ctx, static_cast<uint32_t>(i));
    }
    return v;
}

void install_system_hooks() {
    money::currency_list_hook = [] {
        const Cell* v = system_value({"locale", "currencies", "list"});
        return v && v->type() == TYPE_BLOCK ? const_cast<Cell*>(v) : nullptr;
    };
    money::money_digits_hook = [] {
        const Cell* v = system_value({"options", "money-digits"});
        return v && v->type() == TYPE_INTEGER ? v->int_value() : 2;
    };
    date::months_hook = [] { return const_cast<Cell*>(system_value({"locale", "months"})); };
}

}  // namespace

// ---- Table ----------------------------------------------------------------------------

void init() {
    static bool done = false;
    if (done) return;
    done = true;
#define X(index, name, word) routine::register_body(index, r_##name, word);
    ZEM_LIBRARY_ROUTINES(X)
#undef X
    install_system_hooks();
}

}  // namespace routines
