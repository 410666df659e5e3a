// Text encodings: UTF-8 decoding (table-driven and validated), UTF-8 and
// UTF-16 loading into strings with in-place widening, and encoding strings
// back into their cache buffers.
#include "runtime/unicode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/fault.h"
#include "runtime/print.h"
#include "runtime/sys.h"

namespace unicode {

// ---- UTF-8 byte helpers ---------------------------------------------------------

namespace {

// Decoder states are row offsets into the transition part of utf8_dfa. ACCEPT ends a complete
// sequence and REJECT a broken one; any other value means more continuation bytes are expected.
constexpr uint8_t ACCEPT = 0;
constexpr uint8_t REJECT = 12;

// Maps each byte value to a class. The class picks a column of the transition rows, and in
// fast_decode_utf8_char it is also the shift that masks a lead byte's payload bits (0xFF >>
// class).
constexpr uint8_t byte_class(uint32_t b) {
    if (b <= 0x7F) return 0;
    if (b <= 0x8F) return 1;
    if (b <= 0x9F) return 9;
    if (b <= 0xBF) return 7;
    if (b <= 0xC1) return 8;
    if (b <= 0xDF) return 2;
    if (b == 0xE0) return 10;
    if (b <= 0xEC) return 3;
    if (b == 0xED) return 4;
    if (b <= 0xEF) return 3;
    if (b == 0xF0) return 11;
    if (b <= 0xF3) return 6;
    if (b == 0xF4) return 5;
    return 8;
}

// Nine rows of twelve entries, one column per byte class. A state plus a class indexes the next
// state, so every state value is a multiple of 12 that starts a row.
constexpr uint8_t transitions[108] = {
    0,  12, 24, 36, 60, 96, 84, 12, 12, 12, 48, 72,  // 0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 12
    12, 0,  12, 12, 12, 12, 12, 0,  12, 0,  12, 12,  // 24
    12, 24, 12, 12, 12, 12, 12, 24, 12, 24, 12, 12,  // 36
    12, 12, 12, 12, 12, 12, 12, 24, 12, 12, 12, 12,  // 48
    12, 24, 12, 12, 12, 12, 12, 12, 12, 24, 12, 12,  // 60
    12, 12, 12, 12, 12, 12, 12, 36, 12, 36, 12, 12,  // 72
    12, 36, 12, 12, 12, 12, 12, 36, 12, 36, 12, 12,  // 84
    12, 36, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 96
};

// Builds the combined table at compile time: entries 0-255 hold each byte's class and entries
// 256-363 the transitions, so one array serves both lookups.
struct Dfa {
    uint8_t table[364];
    constexpr Dfa() : table() {
        for (uint32_t b = 0; b < 256; b++) table[b] = byte_class(b);
        for (uint32_t i = 0; i < 108; i++) table[256 + i] = transitions[i];
    }
};
constexpr Dfa dfa{};

// Reports a code point past U+10FFFF through the fault machinery, passing the value as an integer;
// fire_int does not return.
[[noreturn]] void invalid_code_point(uint32_t cp) {
    fault::fire_int(fault::OUT_OF_RANGE, static_cast<int32_t>(cp));
}

// Access error invalid-utf8 with the bytes of the sequence as binary!.
[[noreturn]] void invalid_utf8(const uint8_t* src, uint32_t available) {
    // At most the four bytes of one sequence are reported, fewer when the text ends sooner.
    uint32_t n = available < 4 ? available : 4;
    Node bytes = memory::alloc_bytes(n);
    SeriesBuffer* s = memory::buffer(bytes);
    std::memcpy(s->offset_addr(), src, n);
    s->tail = s->offset + n;
    Cell bin{TYPE_BINARY, 0, bytes, 0};
    fault::fire(fault::INVALID_UTF8, &bin);
}

}  // namespace

// Spells the table out element by element from dfa so it can be an exported array. The macros
// expand to 5×64 + 2×16 + 3×4 = 364 entries.
const uint8_t utf8_dfa[364] = {
#define ROW(b) dfa.table[b], dfa.table[b + 1], dfa.table[b + 2], dfa.table[b + 3]
#define ROW16(b) ROW(b), ROW(b + 4), ROW(b + 8), ROW(b + 12)
#define ROW64(b) ROW16(b), ROW16(b + 16), ROW16(b + 32), ROW16(b + 48)
    ROW64(0), ROW64(64), ROW64(128), ROW64(192), ROW64(256), ROW16(320), ROW16(336),
    ROW(352), ROW(356), ROW(360)
#undef ROW64
#undef ROW16
#undef ROW
};

// Returns where the next character starts and stores its code point, or -1 for an invalid or
// cut-off sequence. For example, a lead 0xC3 (class 2) is masked with 0xFF >> 2 and keeps 0x03; a
// follower 0xA9 then gives (0x03 << 6) | 0x29 = 0xE9.
const uint8_t* fast_decode_utf8_char(const uint8_t* src, const uint8_t* end, int32_t* cp) {
    if (src >= end) {
        *cp = -1;
        return end;
    }
    uint8_t cls = utf8_dfa[*src];
    uint32_t code = *src & (0xFFu >> cls);
    uint32_t state = utf8_dfa[256 + cls];
    const uint8_t* p = src + 1;
    // Each continuation byte moves the state, and the loop stops once the sequence is complete or
    // refused.
    while (state != ACCEPT && state != REJECT) {
        if (p >= end) {  // the text ends inside the sequence
            *cp = -1;
            return end;
        }
        cls = utf8_dfa[*p];
        code = (code << 6) | (*p & 0x3Fu);
        state = utf8_dfa[256 + state + cls];
        // The breaking byte is not consumed, so a caller that restarts at the returned pointer
        // decodes it as the start of the next character. A lead byte refused on its own is still
        // skipped.
        if (state == REJECT) break;  // resume at the byte that broke it
        p++;
    }
    *cp = state == ACCEPT ? static_cast<int32_t>(code) : -1;
    return p;
}

// Each invalid or cut-off sequence counts as one character, because fast_decode_utf8_char advances
// by at least one byte whenever start < end.
uint32_t count_utf8_chars(const uint8_t* start, const uint8_t* end) {
    uint32_t n = 0;
    int32_t cp;
    while (start < end) {
        start = fast_decode_utf8_char(start, end, &cp);
        n++;
    }
    return n;
}

// Stops at end, so the result never passes end even when n exceeds the characters present.
const uint8_t* skip_utf8_chars(const uint8_t* start, const uint8_t* end, uint32_t n) {
    int32_t cp;
    while (n-- > 0 && start < end) start = fast_decode_utf8_char(start, end, &cp);
    return start;
}

// Checks only the lead pattern: ASCII and continuation bytes give 0, and any byte from 0xF0 to
// 0xFF gives 4.
uint32_t utf8_lead_size(uint8_t byte) {
    if ((byte & 0xF0) == 0xF0) return 4;
    if ((byte & 0xF0) == 0xE0) return 3;
    if ((byte & 0xE0) == 0xC0) return 2;
    return 0;
}

// Sizes follow the UTF-8 ranges: U+00E9 takes 2 bytes and U+1F600 takes 4. Anything past U+10FFFF
// faults instead of returning.
uint32_t utf8_char_size(uint32_t cp) {
    if (cp <= 0x7F) return 1;
    if (cp <= 0x7FF) return 2;
    if (cp <= 0xFFFF) return 3;
    if (cp <= 0x10FFFF) return 4;
    invalid_code_point(cp);
}

// Sums the encoded sizes of the (end - start) / unit elements, reading each one with the element
// width unit.
uint32_t utf8_size(const uint8_t* start, const uint8_t* end, uint32_t unit) {
    uint32_t bytes = 0;
    for (uint32_t i = 0, n = static_cast<uint32_t>((end - start) / unit); i < n; i++)
        bytes += utf8_char_size(get_char(start, unit, i));
    return bytes;
}

// Treats every byte as a Latin-1 code point: ASCII runs are copied in bulk, and any other byte
// becomes two bytes, e.g. 0xE9 becomes 0xC3 0xA9. The reserve covers only the all-ASCII size.
void append_latin1_utf8(const uint8_t* src, size_t n, std::vector<uint8_t>& out) {
    const uint8_t* end = src + n;
    out.reserve(out.size() + n);
    while (src < end) {
        const uint8_t* run = src;
        while (src < end && *src < 0x80) ++src;
        out.insert(out.end(), run, src);
        for (; src < end && *src >= 0x80; ++src) {
            out.push_back(static_cast<uint8_t>(0xC0 | (*src >> 6)));
            out.push_back(static_cast<uint8_t>(0x80 | (*src & 0x3F)));
        }
    }
}

// Writes no terminator, and the buffer must have room for up to four bytes.
uint32_t encode_utf8_char(uint32_t cp, uint8_t* buffer) {
    if (cp <= 0x7F) {
        buffer[0] = static_cast<uint8_t>(cp);
        return 1;
    }
    if (cp <= 0x7FF) {
        buffer[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
        buffer[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp <= 0xFFFF) {
        buffer[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
        buffer[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        buffer[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        return 3;
    }
    if (cp <= 0x10FFFF) {
        buffer[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
        buffer[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
        buffer[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        buffer[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        return 4;
    }
    invalid_code_point(cp);
}

// Encodes into a scratch array and copies only the first room bytes, so a character that does not
// fit is cut to the bytes that do.
uint32_t encode_utf8_char_part(uint32_t cp, uint8_t* buffer, uint32_t room) {
    uint8_t full[4];
    uint32_t n = encode_utf8_char(cp, full);
    if (n > room) n = room;
    std::memcpy(buffer, full, n);
    return n;
}

// count holds the bytes available on entry and the bytes used on success. Returns -1 with count
// unchanged when nothing is available or the sequence needs more bytes than remain. Returns
// INVALID_SEQUENCE for a stray continuation byte, a lead 0xF8-0xFF or a bad follower.
int32_t decode_utf8_char_or_invalid(const uint8_t* src, uint32_t* count) {
    const uint32_t available = *count;
    if (available == 0) return -1;
    const uint32_t b0 = src[0];
    auto follower = [&](uint32_t i) { return (src[i] & 0xC0) == 0x80; };
    if (b0 <= 0x7F) {
        *count = 1;
        return static_cast<int32_t>(b0);
    }
    // Bytes 0x80-0xBF can only follow a lead, and 0xF8-0xFF never start a sequence.
    if (b0 <= 0xBF || b0 >= 0xF8) return INVALID_SEQUENCE;
    const uint32_t needed = b0 <= 0xDF ? 2 : b0 <= 0xEF ? 3 : 4;
    if (available < needed) return -1;
    for (uint32_t i = 1; i < needed; i++)
        if (!follower(i)) return INVALID_SEQUENCE;
    // An overlong form (a code point that fits fewer bytes), an encoded
    // surrogate and a code point past U+10FFFF are not UTF-8.
    uint32_t cp;
    if (needed == 2) {
        cp = ((b0 - 0xC0) << 6) | (src[1] - 0x80);
        // C0 80 gives 0, which fits in one byte, so it is refused as overlong.
        if (cp < 0x80) return INVALID_SEQUENCE;
    } else if (needed == 3) {
        cp = ((b0 & 0x0F) << 12) | ((src[1] & 0x3Fu) << 6) | (src[2] & 0x3Fu);
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return INVALID_SEQUENCE;
    } else {
        cp = ((b0 & 0x07) << 18) | ((src[1] & 0x3Fu) << 12) | ((src[2] & 0x3Fu) << 6) |
             (src[3] & 0x3Fu);
        // F4 90 80 80 gives 0x110000 and is refused here, as is any sequence led by 0xF5-0xF7.
        if (cp < 0x10000 || cp > 0x10FFFF) return INVALID_SEQUENCE;
    }
    *count = needed;
    return static_cast<int32_t>(cp);
}

// Keeps valid sequences byte for byte and replaces each byte of a broken one with replacement. A
// replacement of 0 re-encodes that byte as a Latin-1 character instead.
std::string lenient_utf8(const uint8_t* src, size_t size, uint32_t replacement) {
    std::string out;
    out.reserve(size);
    const uint8_t* p = src;
    const uint8_t* end = src + size;
    uint8_t buffer[4];
    while (p < end) {
        int32_t cp;
        const uint8_t* next = fast_decode_utf8_char(p, end, &cp);
        if (cp >= 0) {
            out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(next - p));
            p = next;
            continue;
        }
        // One byte at a time: what follows a broken sequence's lead may
        // start a sequence of its own.
        uint32_t n = encode_utf8_char(replacement ? replacement : *p, buffer);
        out.append(reinterpret_cast<const char*>(buffer), n);
        ++p;
    }
    return out;
}

// An invalid sequence raises invalid-utf8 with its bytes. A cut-off sequence still returns -1, so
// the caller can stop or wait for more input.
int32_t decode_utf8_char_checked(const uint8_t* src, uint32_t* count) {
    const uint32_t available = *count;
    int32_t cp = decode_utf8_char_or_invalid(src, count);
    // The count given on entry bounds how many bytes the error copies.
    if (cp == INVALID_SEQUENCE) invalid_utf8(src, available);
    return cp;
}

// ---- Widening ---------------------------------------------------------------------

namespace {

void set_unit(SeriesBuffer* s, uint32_t unit) { s->flags = (s->flags & ~SERIES_UNIT_MASK) | unit; }

// Widens a string's elements in place to to bytes each, returning a string that is already that
// wide unchanged. The result may be a new buffer, so callers must use it in place of s.
SeriesBuffer* widen(SeriesBuffer* s, uint32_t to) {
    const uint32_t from = s->unit();
    if (to <= from) return s;
    const uint32_t n = s->count();
    // Room from the head: the widened content and one more element. The
    // head offset counts too, so a string whose head is not at the start of
    // its buffer cannot be widened past its end.
    const uint64_t needed = static_cast<uint64_t>(s->offset) + static_cast<uint64_t>(n) * to + to;
    if (needed > s->size) s = memory::expand_series_copy(s, static_cast<uint32_t>(needed));
    uint8_t* data = s->offset_addr();
    // Copies from the last element back to the first. Element i moves from byte i*from to i*to,
    // never below its source, so no unread element is overwritten. For example, with from 1, to 4
    // and n 3, element 2 goes from byte 2 to bytes 8-11.
    for (uint32_t i = n; i-- > 0;) set_char(data, to, i, get_char(data, from, i));
    s->tail = s->offset + n * to;
    set_unit(s, to);
    return s;
}

// Gives the narrowest width that holds cp: U+00E9 fits 1 byte, U+20AC needs 2 and U+1F600 needs 4.
uint32_t unit_for(uint32_t cp) { return cp <= 0xFF ? 1 : cp <= 0xFFFF ? 2 : 4; }

}  // namespace

SeriesBuffer* latin1_to_ucs2(SeriesBuffer* s) { return widen(s, 2); }
SeriesBuffer* latin1_to_ucs4(SeriesBuffer* s) { return widen(s, 4); }
SeriesBuffer* ucs2_to_ucs4(SeriesBuffer* s) { return widen(s, 4); }
SeriesBuffer* widen_for(SeriesBuffer* s, uint32_t cp) { return widen(s, unit_for(cp)); }

// ---- Loading UTF-8 ----------------------------------------------------------------

Node load_utf8(const uint8_t* src, uint32_t size, Node str, uint32_t* remaining, bool crlf, bool bom) {
    // At least one element is reserved, so an empty load still yields a buffer.
    const uint32_t count = size ? size : 1;
    Node node = str;
    SeriesBuffer* s;
    if (node) {
        s = memory::buffer(node);
        const uint32_t unit = s->unit();
        // A given string is reused at its current width and grows only when it is too small.
        // Resetting the tail below drops its old content.
        if ((s->size - s->offset) / unit < count)
            s = memory::expand_series_copy(s, s->offset + count * unit);
    } else {
        node = memory::alloc_codepoints(count, 1);
        s = memory::buffer(node);
    }
    s->tail = s->offset;
    // remaining stays 0 unless the input ends inside a sequence.
    if (remaining) *remaining = 0;
    if (size == 0) return node;

    uint32_t pos = 0;
    // The byte order mark is skipped only when bom is set and all three bytes are present.
    if (bom && size > 2 && src[0] == 0xEF && src[1] == 0xBB && src[2] == 0xBF) pos = 3;
    uint32_t written = 0;  // elements stored from the head
    while (pos < size) {
        // The bulk copy works only while the string has one byte per element; after widening,
        // ASCII takes the per-character path.
        if (src[pos] < 0x80 && s->unit() == 1) {
            // A run of ASCII goes in as it is, eight bytes tested at a time.
            // Under crlf a CR ends the run: it may be dropped.
            uint32_t end = pos;
            if (!crlf) {
                uint64_t word;
                while (end + 8 <= size) {
                    std::memcpy(&word, src + end, 8);
                    // Any byte with its high bit set stops the word loop, and the byte loop below
                    // carries the run up to that byte.
                    if (word & 0x8080808080808080ull) break;
                    end += 8;
                }
            }
            while (end < size && src[end] < 0x80 && !(crlf && src[end] == '\r')) ++end;
            if (end > pos) {
                const uint32_t n = end - pos;
                // The tail records the written bytes before the buffer grows, and 16 spare bytes
                // are added so short runs do not force another growth at once.
                if (s->offset + written + n > s->size) {
                    s->tail = s->offset + written;
                    s = memory::expand_series_copy(s, s->offset + written + n + 16);
                }
                std::memcpy(s->offset_addr() + written, src + pos, n);
                written += n;
                pos = end;
                continue;
            }
        }
        uint32_t used = size - pos;
        // used enters as the bytes left and comes back as this character's length. An invalid
        // sequence faults inside the call.
        int32_t decoded = decode_utf8_char_checked(src + pos, &used);
        // A sequence cut off by the end of the input stops the load, and its bytes are reported
        // through remaining.
        if (decoded < 0) {
            if (remaining) *remaining = size - pos;
            break;
        }
        pos += used;
        uint32_t cp = static_cast<uint32_t>(decoded);
        // Under crlf the CR of a CR LF pair is dropped, while a lone CR is kept.
        if (crlf && cp == '\r' && pos < size && src[pos] == '\n') continue;  // the LF comes next
        uint32_t unit = s->unit();
        // Code points up to 0xFF fit any width, so only larger ones can need widening. The tail is
        // set first so that the elements written so far count as content.
        if (cp > 0xFF && unit_for(cp) > unit) {
            s->tail = s->offset + written * unit;
            s = widen(s, unit_for(cp));
            unit = s->unit();
        }
        // Growth adds at least 16 bytes: a 200-byte buffer of unit 2 grows by 50, and one of unit
        // 4 grows by 200.
        if (s->offset + (written + 1) * unit > s->size) {
            // Grow by a quarter of the size for unit 2, the whole size for unit 4.
            uint32_t more = unit == 4 ? s->size : s->size / 4;
            if (more < 16) more = 16;
            s->tail = s->offset + written * unit;
            s = memory::expand_series_copy(s, s->size + more);
        }
        set_char(s->offset_addr(), unit, written++, cp);
    }
    s->tail = s->offset + written * s->unit();
    return node;
}

Node load_utf8_in(const uint8_t* src, uint32_t size, Node str, uint32_t* remaining) {
    return load_utf8(src, size, str, remaining, false);
}

// Allocates a new string; a cut-off sequence at the end is simply left out, since remaining is not
// requested.
Node load_utf8_new(const uint8_t* src, uint32_t size) { return load_utf8(src, size, 0, nullptr, false); }

// ---- UTF-16 -------------------------------------------------------------------------

uint32_t encode_utf16_char(uint32_t cp, uint16_t* buffer) {
    // Below 0x10000 the value is written as one unit, surrogate values included. Returns the units
    // written, or 0 past U+10FFFF. For U+1F600, 0xF600 splits into 0xD83D and 0xDE00.
    if (cp < 0x10000) {
        buffer[0] = static_cast<uint16_t>(cp);
        return 1;
    }
    if (cp <= 0x10FFFF) {
        cp -= 0x10000;
        buffer[0] = static_cast<uint16_t>(0xD800 | (cp >> 10));
        buffer[1] = static_cast<uint16_t>(0xDC00 | (cp & 0x3FF));
        return 2;
    }
    return 0;
}

// Counts extra bytes of UTF-16 output beyond two per element: two for a line feed, which may gain
// a CR, and two for a code point that needs a surrogate pair.
uint32_t utf16_extra_size(const uint8_t* start, const uint8_t* end, uint32_t unit) {
    uint32_t extra = 0;
    for (uint32_t i = 0, n = static_cast<uint32_t>((end - start) / unit); i < n; i++) {
        uint32_t cp = get_char(start, unit, i);
        if (cp == '\n' || cp >= 0x10000) extra += 2;
    }
    return extra;
}

namespace {

// A high surrogate without its low surrogate ends the process. The status is
// not 0: the input was refused.
[[noreturn]] void broken_utf16() {
    // Prints the message, flushes all streams, calls sys::free_all and exits with status 1.
    sys::print_line({sys::Item::cstr("*** Input Error: invalid UTF-16LE codepoint")});
    std::fflush(nullptr);
    sys::free_all();
    std::exit(1);
}

}  // namespace

// Without src the UTF-16 text is read from str's cache buffer, the one to_utf16_crlf writes into.
// With neither, the string comes out empty.
Node load_utf16(const uint16_t* src, uint32_t count, Cell* str, bool crlf) {
    if (!src) {
        Node cache = str ? str->data3 : 0;
        if (!cache) count = 0;
        else src = reinterpret_cast<const uint16_t*>(memory::buffer(cache)->offset_addr());
    }
    // Reads each unit through memcpy, so src need not be 2-byte aligned.
    auto unit_at = [&](uint32_t i) {
        uint16_t v;
        std::memcpy(&v, src + i, 2);
        return static_cast<uint32_t>(v);
    };
    uint32_t unit = 1;
    // Picks the element width: a unit with a nonzero high byte needs 2. A surrogate unit means
    // pairs may occur, so it needs 4 and ends the scan.
    for (uint32_t i = 0; i < count; i++) {
        uint32_t high = unit_at(i) >> 8;
        if (high >= 0xD8 && high <= 0xDF) {
            unit = 4;
            break;
        }
        if (high) unit = 2;
    }
    Node node;
    SeriesBuffer* s;
    if (str) {
        node = str->node();
        s = memory::buffer(node);
        // count << (unit >> 1) is count bytes for unit 1, 2·count for unit 2 and 4·count for unit
        // 4.
        const uint32_t needed = count << (unit >> 1);
        if (s->size - s->offset < needed) s = memory::expand_series(s, s->offset + needed);
        set_unit(s, unit);
    } else {
        node = memory::alloc_codepoints(count, unit);
        s = memory::buffer(node);
    }
    uint8_t* data = s->offset_addr();
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t cp = unit_at(i);
        if (crlf && cp == '\r' && i + 1 < count && unit_at(i + 1) == '\n') continue;  // the LF comes next
        // Pairs are joined only at width 4. D83D DE00 gives 0x10000 + ((0x3D << 10) | 0x200) =
        // U+1F600.
        if (unit == 4 && cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low = i + 1 < count ? unit_at(i + 1) : 0;
            // A high surrogate at the end, or one followed by a unit outside DC00-DFFF, ends the
            // process.
            if (low < 0xDC00 || low > 0xDFFF) {
                broken_utf16();
            }
            cp = 0x10000 + (((cp & 0x3FF) << 10) | (low & 0x3FF));
            i++;
        }
        set_char(data, unit, n++, cp);
    }
    s->tail = s->offset + n * unit;
    return node;
}

// ---- Encoding strings --------------------------------------------------------------

namespace {

// The string's elements from its index: data, unit and count (clipped).
struct View {
    const uint8_t* data;
    uint32_t unit;
    uint32_t count;
};

// A negative length means all elements from the head, and a head past the end gives zero elements.
View view_of(const Cell* str, int32_t length) {
    const SeriesBuffer* s = series_of(str);
    const uint32_t unit = s->unit();
    const uint32_t total = s->count();
    const uint32_t head = str->head() < total ? str->head() : total;
    uint32_t n = total - head;
    if (length >= 0 && static_cast<uint32_t>(length) < n) n = static_cast<uint32_t>(length);
    return {s->data_at(head * unit), unit, n};
}

}  // namespace

// Allocates the string's cache on first use and grows it to at least size bytes past its offset.
// Returns the start of that space.
uint8_t* get_cache_buffer(Cell* str, uint32_t size) {
    Node cache = str->data3;
    if (!cache) {
        cache = memory::alloc_bytes(size);
        str->data3 = cache;
    }
    SeriesBuffer* s = memory::buffer(cache);
    if (s->size - s->offset < size) s = memory::expand_series(s, s->offset + size);
    return s->offset_addr();
}

// Encodes the string from its head into its cache buffer as UTF-8 with a trailing 0. *length goes
// in as the element limit (negative for all) and comes out as the byte count without the 0.
Node to_utf8_node(Cell* str, int32_t* length, bool crlf) {
    View v = view_of(str, *length);
    // Bounds the bytes per element: 2 for unit 1, 3 for unit 2 and 4 for unit 4. A line feed that
    // gains a CR takes 2 bytes, within the bound, and the extra element leaves room for the 0.
    const uint32_t per = v.unit + 1 < 4 ? v.unit + 1 : 4;
    get_cache_buffer(str, (v.count + 1) * per);
    v = view_of(str, *length);  // the cache may have moved the string
    uint8_t* out = memory::buffer(str->data3)->offset_addr();
    uint32_t bytes = 0;
    for (uint32_t i = 0; i < v.count; i++) {
        uint32_t cp = get_char(v.data, v.unit, i);
        if (crlf && cp == '\n') out[bytes++] = '\r';
        bytes += encode_utf8_char(cp, out + bytes);
    }
    out[bytes] = 0;
    *length = static_cast<int32_t>(bytes);
    return str->data3;
}

uint8_t* to_utf8_crlf(Cell* str, int32_t* length, bool crlf) {
    return memory::buffer(to_utf8_node(str, length, crlf))->offset_addr();
}

uint8_t* to_utf8(Cell* str, int32_t* length) { return to_utf8_crlf(str, length, false); }

// dst must have room for the whole encoding, plus the 0 when null is set; no bound is checked.
uint32_t to_utf8_buffer(const Cell* str, uint8_t* dst, int32_t length, bool null) {
    View v = view_of(str, length);
    uint32_t bytes = 0;
    for (uint32_t i = 0; i < v.count; i++) bytes += encode_utf8_char(get_char(v.data, v.unit, i), dst + bytes);
    if (null) dst[bytes] = 0;
    return bytes;
}

// Writes at most limit bytes, counting the 0 when null is set, and a length of 0 or less means the
// whole string. The last character may be cut short when it does not fit.
uint32_t to_utf8_buffer_max(const Cell* str, uint8_t* dst, uint32_t limit, int32_t length, bool null) {
    View v = view_of(str, length > 0 ? length : -1);
    if (null) {
        // With no room even for the 0, nothing is written.
        if (limit == 0) return 0;
        limit--;  // room for the 0
    }
    uint32_t bytes = 0;
    for (uint32_t i = 0; i < v.count && bytes < limit; i++)
        bytes += encode_utf8_char_part(get_char(v.data, v.unit, i), dst + bytes, limit - bytes);
    if (null) dst[bytes] = 0;
    return bytes;
}

uint16_t* to_utf16_crlf(Cell* str, int32_t* length, bool crlf) {
    View v = view_of(str, *length);
    const uint32_t extra = utf16_extra_size(v.data, v.data + v.count * v.unit, v.unit);
    // Reserves two bytes per element, the extras, and the terminating 0 unit.
    get_cache_buffer(str, (v.count + 1) * 2 + extra);
    v = view_of(str, *length);
    uint8_t* out = memory::buffer(str->data3)->offset_addr();
    uint32_t units = 0;
    auto put = [&](uint16_t u) { std::memcpy(out + 2 * units++, &u, 2); };
    for (uint32_t i = 0; i < v.count; i++) {
        uint32_t cp = get_char(v.data, v.unit, i);
        if (crlf && cp == '\n') put('\r');
        uint16_t pair[2];
        uint32_t k = encode_utf16_char(cp, pair);
        for (uint32_t j = 0; j < k; j++) put(pair[j]);
    }
    put(0);
    *length = static_cast<int32_t>(units - 1);
    return reinterpret_cast<uint16_t*>(out);
}

uint16_t* to_utf16(Cell* str) {
    int32_t length = -1;
    // Converts the whole string, putting a CR before each line feed.
    return to_utf16_crlf(str, &length, true);
}

}  // namespace unicode
