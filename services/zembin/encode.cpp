// The ZEMBIN encoder: writes one value, with everything it reaches, as a
// plain or compact image. Series and contexts met again are written as
// reference paths to their first occurrence, so sharing and cycles survive.
// The walk allocates nothing from the runtime's heap (records, symbols and
// paths grow in C++ buffers), so no collection can run while it holds
// node handles; only the finished image becomes a binary!.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "datatypes/binary.h"
#include "datatypes/block.h"
#include "model/context.h"
#include "datatypes/error.h"
#include "datatypes/function.h"
#include "datatypes/image.h"
#include "datatypes/native.h"
#include "datatypes/tuple.h"
#include "model/errors.h"
#include "model/stack.h"
#include "model/symbol.h"
#include "runtime/typesets.h"
#include "services/zembin/lz77.h"
#include "services/zembin/zembin.h"

namespace zembin {

namespace {

// Holds the whole state of one encoding walk. Records go to out_ and symbol names to their own
// table, and image() puts them together at the end. A value met a second time is written as a path
// of positions, one position for each nesting level from the root down to where the value was
// first written.
class Encoder {
public:
    // plain selects fixed 4-byte words with flags in the header word; otherwise the compact form
    // of bytes and varints is used. boot makes every word use the global form (see global_form).
    Encoder(bool plain, bool boot) : plain_(plain), boot_(boot) {}

    // ---- Values --------------------------------------------------------------------------

    // One value at the current position.
    void value(const Cell& c) {
        // Each nested series, object, error or callable recurses back into value(), so the depth
        // check comes before any output.
        stack::check_depth();
        // In compact form the new-line mark is a byte of its own before the record, and begin()
        // drops the header bits there. In plain form nl is ORed into the header word.
        uint32_t nl = c.new_line() ? P_NEW_LINE : 0;
        if (!plain_ && nl) byte(C_NEW_LINE);
        uint32_t t = c.type();
        switch (t) {
            // unset! and none! are only a header.
            case TYPE_UNSET: case TYPE_NONE: begin(t, nl); break;
            case TYPE_DATATYPE: begin(t, nl); number(c.data1); break;
            case TYPE_CHAR: begin(t, nl); number(c.data2); break;
            case TYPE_LOGIC:
                if (plain_) {
                    begin(t, nl);
                    // Plain writes the logic value as a full word (0 or 1) after its header.
                    // Compact writes one byte with no type byte.
                    u32(c.data1 ? 1 : 0);
                } else {
                    byte(c.data1 ? C_TRUE : C_FALSE);
                }
                break;
            case TYPE_INTEGER: {
                int32_t v = c.int_value();
                // In compact form, integers from 0 through 63 take one byte. For example, 5 is
                // written as C_SMALL_INT + 5. Any other value gets a type byte and then a zigzag
                // varint.
                if (!plain_ && v >= 0 && v <= 63) {
                    byte(static_cast<uint8_t>(C_SMALL_INT + v));
                } else {
                    begin(t, nl);
                    signed_number(v);
                }
                break;
            }
            case TYPE_PAIR:
                begin(t, nl);
                // Pair coordinates are signed, so compact zigzags them to keep small negatives
                // short.
                signed_number(static_cast<int32_t>(c.data2));
                signed_number(static_cast<int32_t>(c.data3));
                break;
            case TYPE_POINT2D: case TYPE_POINT3D:
                begin(t, nl);
                u32(c.data1);
                u32(c.data2);
                if (t == TYPE_POINT3D) u32(c.data3);
                break;
            case TYPE_FLOAT: case TYPE_TIME: case TYPE_PERCENT: number_value(c, nl); break;
            case TYPE_DATE: {
                // In compact form the timed bit decides whether data2 and data3 follow at all.
                // Plain always writes all three words, in the order data1, data3, data2.
                bool timed = (c.data1 & 0x10000) != 0;
                if (plain_) {
                    begin(t, nl);
                    u32(c.data1);
                    u32(c.data3);
                    u32(c.data2);
                } else {
                    begin(t, nl, timed);
                    u32(c.data1);
                    if (timed) {
                        u32(c.data2);
                        u32(c.data3);
                    }
                }
                break;
            }
            case TYPE_TYPESET: {
                begin(t, nl);
                if (plain_) {
                    u32(c.data1);
                    u32(c.data2);
                    u32(c.data3);
                } else {
                    // Compact treats data1..data3 as one 12-byte run and drops its trailing zero
                    // bytes. If only the lowest byte of data1 is set, one count byte (1) and one
                    // data byte are written.
                    const auto* b = reinterpret_cast<const uint8_t*>(&c.data1);
                    uint8_t n = 12;
                    while (n > 0 && b[n - 1] == 0) --n;
                    byte(n);
                    bytes(b, n);
                }
                break;
            }
            case TYPE_TUPLE: {
                uint32_t n = tuple::length(&c);
                if (plain_) {
                    // Plain keeps the tuple length in the header above bit 8 and copies the three
                    // raw words.
                    begin(t, nl | n << 8);
                    u32(c.data1);
                    u32(c.data2);
                    u32(c.data3);
                } else {
                    // The form flag marks a length other than 3, and only then is a length byte
                    // written. A 3-tuple is the type byte plus 3 bytes.
                    begin(t, nl, n != 3);
                    if (n != 3) byte(static_cast<uint8_t>(n));
                    bytes(tuple::bytes(&c), n);
                }
                break;
            }
            case TYPE_MONEY: {
                // The sign lives in header bit 0x4000 and not in the data words. It goes into the
                // header bits (plain) or the form flag (compact).
                bool negative = (c.header & 0x4000) != 0;
                if (plain_) {
                    begin(t, nl | (negative ? P_MONEY_NEGATIVE : 0));
                    u32(c.data1);
                    u32(c.data2);
                    u32(c.data3);
                } else {
                    begin(t, nl, negative);
                    bytes(reinterpret_cast<const uint8_t*>(&c.data1), 12);
                }
                break;
            }
            case TYPE_ISSUE: begin(t, nl); symbol(c.symbol()); break;
            case TYPE_NATIVE: case TYPE_ACTION: callable(c, t, nl); break;
            case TYPE_OP: {
                // An op! built on a routine! has no record form. For other sources, the source
                // type goes into the header, and the same cell is then written again with its type
                // set to the source type.
                uint32_t source = native::source_type(&c);
                if (source == TYPE_ROUTINE) no_codec(c);
                begin(TYPE_OP, nl | source << OP_SOURCE_SHIFT);
                Cell inner = c;
                // Replacing the whole header also clears the new-line flag, so the inner record
                // never emits a second new-line mark.
                inner.header = source;
                value(inner);
                // The inner value() call advances position_. Undoing that here keeps the op! and
                // its source at one sibling position.
                --position_;
                break;
            }
            case TYPE_ERROR: error(c, nl); break;
            case TYPE_WORD: case TYPE_SET_WORD: case TYPE_LIT_WORD: case TYPE_GET_WORD: case TYPE_REFINEMENT:
                word(c, nl);
                break;
            case TYPE_OBJECT: case TYPE_FUNCTION:
            case TYPE_BLOCK: case TYPE_PAREN: case TYPE_PATH: case TYPE_LIT_PATH: case TYPE_SET_PATH:
            case TYPE_GET_PATH:
            case TYPE_STRING: case TYPE_FILE: case TYPE_URL: case TYPE_TAG: case TYPE_EMAIL: case TYPE_REF:
            case TYPE_BINARY: case TYPE_BITSET: case TYPE_HASH: case TYPE_MAP: case TYPE_VECTOR:
                // Objects and functions are tracked by their context; every other series type is
                // tracked by its series node. A later cell that shares that key becomes a
                // reference.
                tracked(c, c.type() == TYPE_OBJECT || c.type() == TYPE_FUNCTION ? c.ctx() : c.node(), nl);
                break;
            case TYPE_IMAGE:
                // An image without pixels has no record to meet again.
                if (c.node()) tracked(c, c.node(), nl);
                else body(c, nl, false);
                break;
            default:
                // routine!, triple!, handle!, port!, event! have no record;
                // context! values alone are not carried by this build.
                no_codec(c);
        }
        // position_ is this value's index among its siblings at the current level. Paths are built
        // from these indices.
        ++position_;
    }

    // ---- The image -----------------------------------------------------------------------

    // The finished image.
    std::vector<uint8_t> image(uint32_t roots, uint8_t version, bool compressed) const {
        // The first 8 bytes are the magic, the version and the flags byte (img[7]). They are never
        // compressed, so a reader can always see the flags.
        std::vector<uint8_t> img(MAGIC, MAGIC + 6);
        img.push_back(version);
        bool symbols = !symbols_.empty();
        uint8_t flags = (plain_ ? 0 : FLAG_COMPACT) | (symbols ? FLAG_SYMBOLS : 0);
        img.push_back(flags);
        std::vector<uint8_t> rest;
        // Header counts follow the form: 4 little-endian bytes in plain, a varint in compact.
        auto put = [&](uint32_t v) {
            if (plain_) {
                for (int i = 0; i < 4; ++i) rest.push_back(static_cast<uint8_t>(v >> (8 * i)));
            } else {
                put_varint(rest, v);
            }
        };
        put(roots);
        put(static_cast<uint32_t>(out_.size()));
        if (symbols) {
            put(static_cast<uint32_t>(symbols_.size()));
            put(static_cast<uint32_t>(strings_.size()));
            // Symbol offsets are always 4 bytes each, whatever the form. They point into strings_,
            // which follows them.
            for (uint32_t o : offsets_)
                for (int i = 0; i < 4; ++i) rest.push_back(static_cast<uint8_t>(o >> (8 * i)));
            rest.insert(rest.end(), strings_.begin(), strings_.end());
        }
        rest.insert(rest.end(), out_.begin(), out_.end());
        if (compressed) {
            std::vector<uint8_t> packed(rest.size());
            // The compressed bytes replace everything after the 8-byte header. If compress returns
            // 0 or less, the flag stays clear and the image is stored uncompressed.
            int32_t n = lz77::compress(rest, packed.data());
            if (n > 0) {
                img[7] |= FLAG_COMPRESSED;
                img.insert(img.end(), packed.begin(), packed.begin() + n);
                return img;
            }
        }
        img.insert(img.end(), rest.begin(), rest.end());
        return img;
    }

private:
    // ---- State ---------------------------------------------------------------------------

    bool plain_;
    // When boot_ is set, no word is ever written in the record form that carries its context.
    bool boot_;  // boot images carry words in the global form only
    // The record area: every value's bytes in walk order, without the header or the symbol table.
    std::vector<uint8_t> out_;
    // The index of the next value among its siblings. push() saves it and resets it to 0 for the
    // children, and pop() restores it.
    uint32_t position_ = 0;
    // The saved position_ of each enclosing level, outermost first. It grows and shrinks together
    // with path_ids_.
    std::vector<uint32_t> path_;
    // The paths of the values remembered share their prefixes: one entry per
    // level entered (its position and the entry of the level above), and
    // path_ids_[i] the entry of path_'s first i + 1 levels. A value's path
    // is then one entry, whatever its depth.
    struct PathEntry {
        // The index of the enclosing level's entry in path_entries_, or -1 at the root.
        int32_t parent;
        uint32_t position;
    };
    // Entries are added by push() but not removed by pop(), so an id stored in seen_ stays valid
    // after its level closes. Only back_to() trims them.
    std::vector<PathEntry> path_entries_;
    std::vector<int32_t> path_ids_;
    // Symbol ids in table order. A symbol's table index is its position here.
    std::vector<uint32_t> symbols_;
    // Maps a symbol id to its table index, so each symbol is stored only once.
    std::unordered_map<uint32_t, uint32_t> symbol_index_;
    // The names back to back, each ending in a NUL. In plain form each name is padded to a
    // multiple of 8 bytes.
    std::vector<uint8_t> strings_;
    std::vector<uint32_t> offsets_;
    // Node -> the path of the first value written under it.
    std::unordered_map<Node, int32_t> seen_;
    // The keys of seen_ in the order they were added, so that a failed
    // attempt can take its own back.
    std::vector<Node> seen_order_;
    // Contexts of the error! values being written (an error that holds
    // itself has no record form).
    std::vector<Node> open_errors_;
    // Contexts whose owner has no record form (it reaches a routine!, a
    // port!...): their words are written in the global form.
    std::unordered_set<Node> no_owner_record_;
    // Attempts under way: a value with no record then ends the attempt
    // instead of raising no-codec.
    uint32_t attempts_ = 0;
    // Thrown by no_codec() only while attempts_ is nonzero, and caught only in word().
    struct NoRecord {};

    // ---- Writing -----------------------------------------------------------------------

    static void put_varint(std::vector<uint8_t>& o, uint32_t v) {
        // Little-endian base-128, low 7 bits first, with the top bit meaning that more bytes
        // follow. For example, 300 becomes 0xAC 0x02.
        while (v >= 0x80) {
            o.push_back(static_cast<uint8_t>(v | 0x80));
            v >>= 7;
        }
        o.push_back(static_cast<uint8_t>(v));
    }
    void byte(uint8_t b) { out_.push_back(b); }
    void bytes(const uint8_t* b, size_t n) { out_.insert(out_.end(), b, b + n); }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void varint(uint32_t v) { put_varint(out_, v); }
    void zigzag(int32_t v) {
        // Maps signed to unsigned so that small magnitudes stay short: 0→0, -1→1, 1→2, -2→3. The
        // arithmetic shift by 31 gives all ones for negative values.
        varint((static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31));
    }
    // Plain is always 4 bytes; compact is 1 to 5 bytes.
    void number(uint32_t v) { plain_ ? u32(v) : varint(v); }
    void signed_number(int32_t v) { plain_ ? u32(static_cast<uint32_t>(v)) : zigzag(v); }
    void pad4() {
        while (out_.size() & 3) out_.push_back(0);
    }
    // A record's start: the header word with its bits (plain), or the type
    // byte with the form flag (compact; ids above 62 as 63 and a varint).
    void begin(uint32_t type, uint32_t bits, bool form = false) {
        if (plain_) {
            u32(type | bits);
            return;
        }
        uint8_t f = form ? C_FORM : 0;
        // Type ids that do not fit beside the form flag are written as an escape byte followed by
        // the full id as a varint.
        if (type >= C_LONG_TYPE) {
            byte(C_LONG_TYPE | f);
            varint(type);
        } else {
            byte(static_cast<uint8_t>(type | f));
        }
    }
    void write_path(const std::vector<uint32_t>& path) {
        // In plain form, a reference starts with its own marker word. In compact form the C_BY_REF
        // byte is written before the record instead (see tracked).
        if (plain_) u32(P_REFERENCE);
        // The path length, then one position for each level from the root down.
        number(static_cast<uint32_t>(path.size()));
        for (uint32_t i : path) number(i);
    }

    // The 0-based index of a symbol in the image's table, added when new.
    void symbol(uint32_t id) {
        auto it = symbol_index_.find(id);
        uint32_t index;
        if (it != symbol_index_.end()) {
            index = it->second;
        } else {
            index = static_cast<uint32_t>(symbols_.size());
            symbols_.push_back(id);
            symbol_index_.emplace(id, index);
            uint32_t length = 0;
            const char* text = symbol::text(id, &length);
            // The offset is taken before the name is appended, so it points at the first character
            // of the name.
            offsets_.push_back(static_cast<uint32_t>(strings_.size()));
            strings_.insert(strings_.end(), text, text + length);
            strings_.push_back(0);
            // The padding keeps every name in plain form on an 8-byte boundary of the string area.
            if (plain_)
                while (strings_.size() & 7) strings_.push_back(0);
        }
        number(index);
    }

    // Does not return. Outside an attempt, it reports NO_CODEC with a copy of the offending cell.
    [[noreturn]] void no_codec(const Cell& c) const {
        // Inside an attempt, the exception unwinds to word(), which takes back everything the
        // attempt wrote.
        if (attempts_) throw NoRecord{};
        Cell v = c;
        fire(err::NO_CODEC, &v);
    }

    void remember(Node key) {
        // The first path recorded for a key is kept. seen_order_ gets only keys that are really
        // new, which back_to() needs in order to erase exactly the keys that the failed attempt
        // added. The value is the entry of the level just pushed, or -1 for the empty path.
        if (seen_.emplace(key, path_ids_.empty() ? -1 : path_ids_.back()).second) seen_order_.push_back(key);
    }

    // ---- Scalars ---------------------------------------------------------------------------

    void number_value(const Cell& c, uint32_t nl) {
        uint32_t t = c.type();
        double d = c.float_value();
        if (plain_) {
            // The record starts on an 8-byte boundary of the record area.
            if (out_.size() & 7) u32(0);
            begin(t, nl);
            u32(c.data3);
            u32(c.data2);
            return;
        }
        // -0.0 would come back as +0 through the integer forms, so it always keeps the raw 8-byte
        // form.
        bool negative_zero = d == 0 && std::signbit(d);
        if (t == TYPE_PERCENT) {
            // The range keeps d×100 inside int32. The check compares k/100 with d, so the short
            // form is used only when decoding gives back exactly the same double. For example,
            // 0.25 gives k = 25, written as a zigzag with the form flag.
            if (d >= -21474836.0 && d <= 21474836.0 && !negative_zero) {
                double r = d * 100.0;
                int32_t k = static_cast<int32_t>(r < 0 ? std::ceil(r - 0.5) : std::floor(r + 0.5));
                if (k / 100.0 == d) {
                    begin(t, 0, true);
                    zigzag(k);
                    return;
                }
            }
        } else if (d >= -2147483000.0 && d <= 2147483000.0 && d == std::trunc(d) && !negative_zero) {
            begin(t, 0, true);
            zigzag(static_cast<int32_t>(d));
            return;
        }
        begin(t, 0);
        // The raw form, here in the order data2 then data3, which is the reverse of the plain
        // order.
        u32(c.data2);
        u32(c.data3);
    }

    // ---- Callables and errors -----------------------------------------------------------------

    void callable(const Cell& c, uint32_t t, uint32_t nl) {
        // An action's index is stored relative to ACTION_ENTRY_BASE, while a native's data1 is
        // stored as it is.
        uint32_t index = t == TYPE_ACTION ? c.data1 - ACTION_ENTRY_BASE : c.data1;
        begin(t, nl);
        number(index);
        // The argument block in data2 is written as a block from head 0. It is still tracked like
        // any other series.
        value(Cell{TYPE_BLOCK, 0, c.data2, 0});
        --position_;  // the argument block takes no position of its own
    }

    void error(const Cell& c, uint32_t nl) {
        Node ctx = c.ctx();
        // An error already being written that is reached again through its own fields has no
        // record form, so it raises no-codec (or ends the attempt).
        for (Node open : open_errors_)
            if (open == ctx) no_codec(c);
        open_errors_.push_back(ctx);
        // The error's context is remembered at the error's own path. A word bound to this context
        // inside its fields then becomes a reference back to the error (see global_form).
        push();
        remember(ctx);
        begin(TYPE_ERROR, nl);
        const Cell* code = error::field(&c, error::CODE);
        // The code field is written only when it is an integer; any other type is written as 0.
        number(code->type() == TYPE_INTEGER ? static_cast<uint32_t>(code->int_value()) : 0);
        // Writes every field from ARG1 through STACK in order. Each one is a nested value with its
        // own position in the error's level.
        for (uint32_t f = error::ARG1; f <= error::STACK; ++f) value(*error::field(&c, static_cast<error::Field>(f)));
        pop();
        open_errors_.pop_back();
    }

    void push() {
        // The new entry points to the enclosing level's entry. It stores position_, which is this
        // value's index in its parent.
        path_entries_.push_back({path_ids_.empty() ? -1 : path_ids_.back(), position_});
        path_ids_.push_back(static_cast<int32_t>(path_entries_.size() - 1));
        path_.push_back(position_);
        position_ = 0;
    }
    void pop() {
        position_ = path_.back();
        path_.pop_back();
        path_ids_.pop_back();
    }

    // ---- Words ----------------------------------------------------------------------------------

    // Whether a word goes in the global form: unbound, bound to the global
    // context (or the library's copy of it), or bound to a context with no
    // owner that a record can carry (self unset!, none! or block!; an
    // error!'s or port!'s context that no earlier record introduced).
    bool global_form(const Cell& w) const {
        Node ctx = w.ctx();
        // In a boot image every word is global. An unbound word, or one bound to the global
        // context, is global in any image.
        if (boot_ || ctx == 0 || context::global_q(ctx)) return true;
        uint32_t owner = context::self_of(ctx)->type();
        if (owner == TYPE_OBJECT || owner == TYPE_FUNCTION) return false;
        // An error's context can carry words only after the error itself has been remembered:
        // either it is being written now, or it was written earlier.
        if (owner == TYPE_ERROR) return seen_.find(ctx) == seen_.end();
        return true;
    }

    void word(const Cell& w, uint32_t nl) {
        Node ctx = w.ctx();
        // no_owner_record_ caches an earlier failed attempt, so the same context is never tried
        // twice.
        if (global_form(w) || no_owner_record_.count(ctx)) return global_word(w, nl);
        // An already-seen context means the word is written as a reference to the path where that
        // context was first written.
        if (seen_.count(ctx)) return tracked(w, ctx, nl);
        // The first word of a context carries its owner's record. When the
        // owner has none, everything written for it is taken back and the
        // word goes in the global form.
        Mark saved = mark();
        // attempts_ counts nested attempts. A NoRecord always unwinds to the innermost word() that
        // is still trying.
        ++attempts_;
        try {
            tracked(w, ctx, nl);
        } catch (const NoRecord&) {
            --attempts_;
            // The mark is restored before the global form is written, so no symbols, seen keys or
            // path entries from the failed attempt remain.
            back_to(saved);
            no_owner_record_.insert(ctx);
            return global_word(w, nl);
        }
        --attempts_;
    }

    void global_word(const Cell& w, uint32_t nl) {
        uint32_t t = w.type();
        if (plain_) {
            begin(t, nl | P_GLOBAL);
            symbol(w.symbol());
            // Plain adds the word's index in the global context (data3), or all ones when the word
            // is unbound.
            u32(context::global_q(w.ctx()) ? w.data3 : static_cast<uint32_t>(-1));
        } else {
            // Compact writes only the type and the symbol, because the new-line mark has already
            // gone out as its own byte.
            begin(t, 0);
            symbol(w.symbol());
        }
    }

    // Where the output and the tables stand, to go back to.
    struct Mark {
        // path covers both path_ and path_ids_, because these two always have the same length.
        size_t out, symbols, strings, offsets, path, seen, open_errors, path_entries;
        uint32_t position;
    };
    Mark mark() const {
        return {out_.size(), symbols_.size(), strings_.size(), offsets_.size(), path_.size(), seen_order_.size(),
                open_errors_.size(), path_entries_.size(), position_};
    }
    void back_to(const Mark& m) {
        out_.resize(m.out);
        // Symbols added after the mark are erased from the index before symbols_ is shrunk, so the
        // two stay in step.
        for (size_t i = m.symbols; i < symbols_.size(); ++i) symbol_index_.erase(symbols_[i]);
        symbols_.resize(m.symbols);
        strings_.resize(m.strings);
        offsets_.resize(m.offsets);
        path_.resize(m.path);
        path_ids_.resize(m.path);
        path_entries_.resize(m.path_entries);
        for (size_t i = m.seen; i < seen_order_.size(); ++i) seen_.erase(seen_order_[i]);
        seen_order_.resize(m.seen);
        open_errors_.resize(m.open_errors);
        position_ = m.position;
    }

    // ---- Tracked values: words, series, objects, functions ----------------------------------

    void tracked(const Cell& c, Node key, uint32_t nl) {
        uint32_t t = c.type();
        // The global context is never remembered, so a global object! or function! is written in
        // full at each occurrence.
        bool untracked = (t == TYPE_OBJECT || t == TYPE_FUNCTION) && key == context::global;
        auto it = untracked ? seen_.end() : seen_.find(key);
        bool by_ref = it != seen_.end();
        if (by_ref) {
            std::vector<uint32_t> path;
            // Follows parent links from the remembered entry to the root and then reverses them.
            // For example, with a block at root position 2 and a child at position 0, the entries
            // are {-1,2} and {0,0}. Starting from entry 1 this gives [0,2], which reverses to
            // [2,0].
            for (int32_t e = it->second; e >= 0; e = path_entries_[static_cast<size_t>(e)].parent)
                path.push_back(path_entries_[static_cast<size_t>(e)].position);
            std::reverse(path.begin(), path.end());
            if (!plain_) byte(C_BY_REF);
            // With by_ref set, body() writes only the header, the head and (for words) the symbol
            // and index, and the path follows.
            body(c, nl | P_BY_REF, true);
            write_path(path);
            return;
        }
        if (untracked) return body(c, nl, false);
        // Pushing before remembering makes the stored path end with this value's own position. The
        // children are then numbered from 0.
        push();
        remember(key);
        body(c, nl, false);
        pop();
    }

    void body(const Cell& c, uint32_t bits, bool by_ref) {
        uint32_t t = c.type();
        if (in(ANY_BLOCK, t)) {
            // The form flag means a head other than 0. Only then does compact write the head;
            // plain always writes it.
            begin(t, bits, c.head() != 0);
            if (plain_ || c.head() != 0) number(c.head());
            if (by_ref) return;
            SeriesBuffer* s = series_of(&c);
            uint32_t n = s->count();
            number(n);
            // Writes count() cells starting from the buffer's first cell; the head travels on its
            // own.
            for (uint32_t i = 0; i < n; ++i) value(reinterpret_cast<Cell*>(memory::buffer(c.node())->data_at(0))[i]);
            return;
        }
        switch (t) {
            case TYPE_STRING: case TYPE_FILE: case TYPE_URL: case TYPE_TAG: case TYPE_EMAIL: case TYPE_REF:
            case TYPE_BINARY: {
                SeriesBuffer* s = series_of(&c);
                // Binary is always 1 byte per unit. Strings use the series' unit width, which
                // plain stores in the header above bit 8.
                uint32_t unit = t == TYPE_BINARY ? 1 : s->unit();
                if (plain_ && t != TYPE_BINARY) bits |= unit << 8;
                begin(t, bits, c.head() != 0);
                if (plain_ || c.head() != 0) number(c.head());
                if (by_ref) return;
                uint32_t n = s->count();
                if (t == TYPE_BINARY || plain_) number(n);
                else varint(n << 2 | (unit == 4 ? 2 : unit == 2 ? 1 : 0));
                // The 64-bit product keeps n × unit from wrapping in 32 bits.
                bytes(s->data_at(0), uint64_t{n} * unit);
                if (plain_) pad4();
                return;
            }
            case TYPE_VECTOR: {
                // The element type and the unit, then the whole buffer.
                SeriesBuffer* s = series_of(&c);
                uint32_t unit = s->unit();
                if (plain_) bits |= unit << 8;
                begin(t, bits, c.head() != 0);
                if (plain_ || c.head() != 0) number(c.head());
                if (by_ref) return;
                uint32_t n = s->count();
                if (plain_) {
                    u32(n);
                    u32(c.data3);
                } else {
                    // One byte holds data3 above a 2-bit unit code (8→3, 4→2, 2→1, 1→0). For
                    // example, data3 = 1 with 4-byte units gives 6.
                    byte(static_cast<uint8_t>(c.data3 << 2 | (unit == 8 ? 3 : unit == 4 ? 2 : unit == 2 ? 1 : 0)));
                    varint(n);
                }
                bytes(s->data_at(0), uint64_t{n} * unit);
                if (plain_) pad4();
                return;
            }
            case TYPE_IMAGE: {
                begin(t, bits, c.head() != 0);
                if (plain_ || c.head() != 0) number(c.head());
                if (by_ref) return;
                uint32_t w = image::width_of(&c), h = image::height_of(&c);
                if (plain_) {
                    // Plain packs both sizes into one word. For example, 640×480 becomes
                    // 480<<16|640.
                    number(h << 16 | w);
                } else {
                    number(w);
                    number(h);
                }
                if (const image::Bitmap* b = image::bitmap_of(&c))
                    bytes(reinterpret_cast<const uint8_t*>(b->pixels.data()), b->pixels.size() * 4);
                return;
            }
            case TYPE_BITSET: {
                bool complemented = (series_of(&c)->flags & SERIES_COMPLEMENT) != 0;
                // A bitset writes no head. The complement flag goes into the header bits (plain)
                // or the form flag (compact).
                begin(t, bits | (complemented ? P_COMPLEMENT : 0), complemented);
                if (by_ref) return;
                SeriesBuffer* s = series_of(&c);
                number(s->count());
                bytes(s->data_at(0), s->count());
                if (plain_) pad4();
                return;
            }
            case TYPE_WORD: case TYPE_SET_WORD: case TYPE_LIT_WORD: case TYPE_GET_WORD: case TYPE_REFINEMENT: {
                begin(t, bits, true);
                symbol(c.symbol());
                // The word's index is written signed. The owner then follows in this same level,
                // so the owner's context takes this word's path.
                signed_number(c.index());
                if (by_ref) return;
                Cell owner = *context::self_of(c.ctx());
                // Keeping only the low 8 bits leaves the type and drops the flags, so the new-line
                // flag is not written again with the owner.
                owner.header &= 0xFF;
                // The owner is written through body() and not tracked(), so this level, which is
                // keyed by the word's context, stands for the owner. Later words of that context,
                // and the object itself, become references to it.
                body(owner, 0, false);
                return;
            }
            case TYPE_OBJECT: {
                Node handler = c.data3;
                // The handler flag and the handler's two values are written only for a full
                // record, never in a reference.
                begin(t, bits | (handler && !by_ref ? P_HANDLER : 0), handler && !by_ref);
                if (by_ref) return;
                signed_number(static_cast<int32_t>(c.data2));
                if (handler) {
                    auto* h = reinterpret_cast<Cell*>(memory::buffer(handler)->data_at(0));
                    // Only data2 of the handler's first two cells is written.
                    signed_number(static_cast<int32_t>(h[0].data2));
                    signed_number(static_cast<int32_t>(h[1].data2));
                }
                context_record(c.ctx());
                return;
            }
            case TYPE_MAP: {
                // Only live pairs are written: a removed pair's value cell
                // has a zero header.
                begin(t, bits);
                if (by_ref) return;
                // Rounds the count down to an even number. For example, 6 cells with the middle
                // pair removed give 2 × live = 4, and then only pairs 1 and 3 are written.
                uint32_t n = series_of(&c)->count() & ~1u;
                uint32_t live = 0;
                for (uint32_t i = 0; i < n; i += 2) live += map_cell(c, i + 1).header != 0;
                number(2 * live);
                for (uint32_t i = 0; i < n; i += 2) {
                    if (map_cell(c, i + 1).header == 0) continue;
                    value(map_cell(c, i));
                    value(map_cell(c, i + 1));
                }
                return;
            }
            case TYPE_FUNCTION: {
                begin(t, bits);
                if (by_ref) return;
                Cell spec{TYPE_BLOCK, 0, c.data2, 0};
                Cell body_block = *function::more(&c, function::MORE_BODY);
                // The spec and body counts come before the context record.
                number(series_of(&spec)->count());
                // A body that is not a block counts as 0.
                number(body_block.type() == TYPE_BLOCK ? series_of(&body_block)->count() : 0);
                context_record(c.ctx());
                uint32_t saved = position_;
                // The spec and body are placed at positions 0 and 1 of the function's level,
                // whatever position_ the context values left. The caller's position_ is then
                // restored.
                position_ = 0;
                value(spec);
                position_ = 1;
                value(body_block);
                position_ = saved;
                return;
            }
            default: no_codec(c);
        }
    }

    static Cell map_cell(const Cell& map, uint32_t i) {
        return reinterpret_cast<Cell*>(memory::buffer(map.node())->data_at(0))[i];
    }

    void context_record(Node ctx) {
        const Cell* cc = context::cell_of(ctx);
        // The kind and the flags are read from the context cell's header and packed again, into
        // one word (plain) or a type byte plus a flags byte (compact).
        uint32_t kind = (cc->header & FLAG_CTX_KIND_MASK) >> context::KIND_SHIFT;
        bool on_stack = (cc->header & FLAG_CTX_ON_STACK) != 0;
        bool self = (cc->header & FLAG_CTX_SELF) != 0;
        uint32_t n = context::word_count(ctx);
        bool values = false;
        // Values are never written for an on-stack context. For others they are written only if at
        // least one value is not unset!, so an all-unset context costs only its words.
        if (!on_stack)
            for (uint32_t i = 0; i < n && !values; ++i) values = context::value_at(ctx, i)->type() != TYPE_UNSET;
        if (plain_) {
            u32(TYPE_CONTEXT | kind << P_CTX_KIND_SHIFT | (self ? P_CTX_SELF : 0) | (on_stack ? P_CTX_ON_STACK : 0) |
                (values ? P_CTX_VALUES : 0));
        } else {
            byte(TYPE_CONTEXT);
            byte(static_cast<uint8_t>(kind | (on_stack ? CTX_ON_STACK : 0) | (self ? CTX_SELF : 0) |
                                      (values ? CTX_VALUES : 0)));
        }
        number(n);
        // Every word's name goes through the symbol table, so a name shared by many contexts is
        // stored once.
        for (uint32_t i = 0; i < n; ++i) symbol(context::word_at(ctx, i)->symbol());
        if (values)
            for (uint32_t i = 0; i < n; ++i) value(*context::value_at(ctx, i));
    }
};

// ---- Entry points ------------------------------------------------------------------------

Cell* to_binary(const std::vector<uint8_t>& img, Cell* out) {
    Cell b{};
    // The only allocation in the runtime's heap, made after the walk, when no node handles are
    // held any more.
    binary::make_at(&b, static_cast<uint32_t>(img.size()));
    SeriesBuffer* s = series_of(&b);
    std::memcpy(s->data_at(0), img.data(), img.size());
    // tail is set from the series' own offset, so the binary's length equals the image size.
    s->tail = s->offset + static_cast<uint32_t>(img.size());
    *out = b;
    return out;
}

Cell* encode_with(const Cell* value, Cell* out, bool plain) {
    // codec_mode is set before the walk starts.
    codec_mode = true;
    Cell v = *value;
    Cell* top = stack::top;
    // The pushed copy is dropped when stack::top is restored, after the binary exists.
    stack::push(&v);  // keeps the value alive until the binary exists
    Encoder e(plain, false);
    e.value(v);
    // One root, not compressed.
    std::vector<uint8_t> img = e.image(1, VERSION, false);
    Cell b;
    to_binary(img, &b);
    stack::top = top;
    *out = b;
    return out;
}

}  // namespace

// encode_cp gives the compact form and encode the plain form.
Cell* encode_cp(const Cell* value, Cell* out) { return encode_with(value, out, false); }
Cell* encode(const Cell* value, Cell* out) { return encode_with(value, out, true); }

Cell* encode_boot(const Cell* source, Cell* out) {
    Cell b = *source;
    Cell* top = stack::top;
    stack::push(&b);
    // A boot encoder writes compact records, and every word in them is global.
    Encoder e(false, true);
    uint32_t n = block::rs_length_q(&b);
    // Each element of the block, from its head, is written as a root of its own at position i. The
    // root count n goes into the header.
    for (uint32_t i = 0; i < n; ++i) e.value(block::rs_clamp_head(&b)[i]);
    std::vector<uint8_t> img = e.image(n, BOOT_VERSION, false);
    Cell r;
    to_binary(img, &r);
    stack::top = top;
    *out = r;
    return out;
}

}  // namespace zembin
