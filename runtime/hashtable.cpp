// Hash tables: hashing of values, the bucket arrays and their probing, the
// five kinds of table over a backing block, growth and relocation resync,
// and the collector hooks.
//
// Buffers held by raw pointers in locals are pinned by the collector's stack
// scan, so only growth (a new buffer for the same series) makes them stale:
// every array is fetched again through its node after anything that may
// replace it.
#include "runtime/hashtable.h"

#include <cmath>
#include <bit>
#include <cstring>
#include <vector>

#include "runtime/array.h"
#include "runtime/case_folding.h"
#include "runtime/collector.h"
#include "runtime/sys.h"
#include "runtime/typesets.h"
#include "runtime/unicode.h"

namespace hashtable {

// The process-wide seed for every hash in this file: node, integer and word hashes do not depend
// on it, but string, symbol and byte hashes do.
uint32_t seed = 0;
// Maps a symbol id to the id it resolves to, so that words whose symbols resolve alike hash and
// compare alike; while null, resolve() answers the id itself.
uint32_t (*resolve_symbol)(uint32_t id) = nullptr;

// The seed is the seed variable's own address truncated to 32 bits, so string hashes depend on
// where the program is loaded and must not be kept beyond the process.
void static_init() { seed = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&seed)); }

// ---- Hashing -------------------------------------------------------------------

namespace {

constexpr uint32_t C1 = 0xcc9e2d51;
constexpr uint32_t C2 = 0x1b873593;
// The load factor: a table grows once its occupied buckets (live plus deleted) reach LOAD ×
// n_buckets, e.g. 12 of 16.
constexpr double LOAD = 0.77;

uint32_t resolve(uint32_t id) { return resolve_symbol ? resolve_symbol(id) : id; }

// r must lie between 1 and 31, since a shift by 32 is undefined; the callers here pass 15 and 13.
inline uint32_t rotl(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

// One 4-byte block of the MurmurHash3 body: the block is scrambled, folded into h, and h is
// rotated and stepped.
inline uint32_t mix_block(uint32_t h, uint32_t k) {
    k *= C1;
    k = rotl(k, 15);
    k *= C2;
    h ^= k;
    h = rotl(h, 13);
    return h * 5 + 0xe6546b64;
}

// The 1 to 3 trailing bytes are scrambled as a block but folded in without the rotation and step
// that mix_block applies.
inline uint32_t mix_tail(uint32_t h, uint32_t k) {
    k *= C1;
    k = rotl(k, 15);
    k *= C2;
    return h ^ k;
}

// MurmurHash3_x86_32 over bytes read through `byte`.
template <typename Byte>
uint32_t murmur_bytes(uint32_t length, uint32_t h, Byte byte) {
    // Bytes are read through a callback, so the same loop hashes raw bytes and case-folded bytes
    // without making a lowered copy.
    const uint32_t blocks = length / 4;
    for (uint32_t i = 0; i < blocks; i++) {
        // Blocks are assembled little-endian whatever the host, so a given byte sequence always
        // hashes alike.
        uint32_t k = byte(4 * i) | (byte(4 * i + 1) << 8) | (byte(4 * i + 2) << 16) |
                     (static_cast<uint32_t>(byte(4 * i + 3)) << 24);
        h = mix_block(h, k);
    }
    uint32_t k = 0;
    const uint32_t tail = 4 * blocks;
    // The cases fall through, so a 3-byte tail folds in bytes 2, 1 and 0; a length that is a
    // multiple of 4 skips the tail mix entirely.
    switch (length & 3) {
        case 3: k ^= byte(tail + 2) << 16; [[fallthrough]];
        case 2: k ^= byte(tail + 1) << 8; [[fallthrough]];
        case 1:
            k ^= byte(tail);
            h = mix_tail(h, k);
    }
    // The length is mixed in before finalizing, so inputs that differ only by trailing zero bytes
    // hash differently.
    return fmix(h ^ length);
}

// Only A to Z are lowered, by setting the 0x20 bit; every other byte, including those of multibyte
// UTF-8 sequences, is left as it is.
inline uint8_t ascii_lower(uint8_t b) { return b >= 'A' && b <= 'Z' ? b | 0x60 : b; }

// Types whose hash reads a node handle: tables holding them depend on node
// relocation.
constexpr typesets::Mask ADDRESS_HASHED =
    typesets::of({TYPE_BLOCK, TYPE_PAREN, TYPE_OBJECT, TYPE_ERROR, TYPE_HASH, TYPE_MAP, TYPE_PORT, TYPE_IMAGE,
                  TYPE_EVENT, TYPE_NATIVE, TYPE_ACTION, TYPE_OP, TYPE_FUNCTION, TYPE_PATH, TYPE_LIT_PATH,
                  TYPE_SET_PATH, TYPE_GET_PATH});

// Keys hashed and compared as text.
constexpr typesets::Mask STRING_KEY = ANY_STRING | typesets::of({TYPE_STRING_VIEW});

// The code points of a string value from its head to its tail (a string
// view's fourth word, when not negative, limits them).
struct Text {
    // Points at the code unit at the string's head, not at the start of the buffer.
    const uint8_t* data;
    // Bytes per code unit: 1, 2 or 4, as text_of enforces.
    uint32_t unit;
    // Code points from the head, cut to a string view's limit.
    uint32_t count;
};

Text text_of(const Cell* str) {
    const SeriesBuffer* s = series_of(str);
    const uint32_t unit = s->unit();
    // Any other unit size ends the process with code 101 instead of reading the buffer with a
    // wrong stride.
    if (unit != 1 && unit != 2 && unit != 4) sys::on_quit(101, ZEM_HERE());
    const uint32_t total = s->count();
    // A head past the tail is clamped to it, which gives an empty text rather than an underflowed
    // count.
    const uint32_t head = str->head() < total ? str->head() : total;
    uint32_t n = total - head;
    // For a string view, a non-negative index below the remaining length shortens it; e.g. a total
    // of 10, a head of 3 and an index of 4 cut the count from 7 to 4.
    if (str->type() == TYPE_STRING_VIEW && str->index() >= 0 && static_cast<uint32_t>(str->index()) < n)
        n = static_cast<uint32_t>(str->index());
    return {s->data_at(head * unit), unit, n};
}

// The UTF-8 spelling of a symbol! cell (its byte series, word 3).
struct Spelling {
    const uint8_t* bytes;
    uint32_t length;
};

// The length is in bytes, from the buffer's offset to its tail.
Spelling spelling_of(const Cell* symbol) {
    const SeriesBuffer* s = memory::buffer(symbol->data3);
    return {s->data_at(0), s->tail - s->offset};
}

}  // namespace

uint32_t murmur3_x86_32(const void* data, uint32_t length, uint32_t seed_value) {
    const auto* p = static_cast<const uint8_t*>(data);
    return murmur_bytes(length, seed_value, [p](uint32_t i) -> uint32_t { return p[i]; });
}

// The same hash with the process seed, as every table in this file uses.
uint32_t murmur3(const void* data, uint32_t length) { return murmur3_x86_32(data, length, seed); }

// The MurmurHash3 finalizer: used alone, it spreads a single 32-bit word, such as a node handle or
// a resolved symbol id, over all 32 bits.
uint32_t fmix(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85ebca6b;
    h ^= h >> 13;
    h *= 0xc2b2ae35;
    h ^= h >> 16;
    return h;
}

// Each code point is mixed as one 4-byte block and the length is counted as 4 bytes per code
// point, so the same text hashes alike whether it is stored with 1-, 2- or 4-byte units.
uint32_t hash_string(const Cell* str, bool case_sensitive) {
    Text t = text_of(str);
    uint32_t h = seed;
    for (uint32_t i = 0; i < t.count; i++) {
        uint32_t cp = unicode::get_char(t.data, t.unit, i);
        // Case folding applies per code point, so the folded forms of any case variants produce
        // the same hash.
        if (!case_sensitive) cp = case_folding::change_char(cp, true);
        h = mix_block(h, cp);
    }
    return fmix(h ^ (4 * t.count));
}

// Bytes are ASCII-lowered, so spellings that differ only in ASCII case share a hash and a probe
// walk, which put_symbol relies on to meet a case variant in the same walk as the exact spelling.
uint32_t hash_symbol_text(const uint8_t* text, uint32_t length) {
    return murmur_bytes(length, seed, [text](uint32_t i) -> uint32_t { return ascii_lower(text[i]); });
}

uint32_t hash_symbol(const Cell* symbol) {
    Spelling s = spelling_of(symbol);
    return hash_symbol_text(s.bytes, s.length);
}

namespace {

// The hash of an integer or a char: the value with its second and third
// bytes and up folded into the low ones (an invertible mix that leaves a
// value below 256 as it is). A range of neighbouring numbers from 0 takes as
// many buckets without a collision, in memory order, so a run of keys is
// stored and found in order; multiples of a power of two and other strides
// still spread, and keys that share a bucket part at once along the probe
// sequence, which mixes in the high bits.
inline uint32_t number_hash(uint32_t n) { return n ^ (n >> 8) ^ (n >> 16); }

}  // namespace

// Each type hashes the payload words that keys_equal compares for it, so two keys that compare
// equal also hash alike.
uint32_t hash_value(const Cell* key, bool case_sensitive) {
    const uint32_t type = key->type();
    switch (type) {
        // Unset and none carry no payload and get fixed hashes that stay apart from each other.
        case TYPE_UNSET: return static_cast<uint32_t>(-2);
        case TYPE_NONE: return static_cast<uint32_t>(-1);
        case TYPE_DATATYPE: case TYPE_LOGIC: case TYPE_OBJECT: case TYPE_ERROR: case TYPE_PORT:
            return fmix(key->data1);
        case TYPE_CHAR: case TYPE_INTEGER:
            // Integers and chars skip fmix so that nearby values spread over nearby buckets; the
            // probe walk supplies the high bits when they collide.
            return number_hash(key->data2);
        case TYPE_MAP: case TYPE_HANDLE: case TYPE_EVENT:
            return fmix(key->data2);
        case TYPE_NATIVE: case TYPE_ACTION:
            return fmix(key->data3);
        case TYPE_SYMBOL:
            return hash_symbol(key);
        case TYPE_BLOCK: case TYPE_PAREN: case TYPE_PATH: case TYPE_LIT_PATH: case TYPE_SET_PATH:
        case TYPE_GET_PATH: case TYPE_HASH: case TYPE_POINT2D: case TYPE_IMAGE:
            // Eight bytes starting at data1, i.e. data1 and data2, which keys_equal also compares
            // for these types.
            return murmur3(&key->data1, 8);
        case TYPE_FLOAT: case TYPE_PAIR: case TYPE_PERCENT: case TYPE_TIME:
            // Eight bytes starting at data2, i.e. data2 and data3.
            return murmur3(&key->data2, 8);
        case TYPE_OP: case TYPE_FUNCTION: case TYPE_TRIPLE: case TYPE_TYPESET: case TYPE_DATE:
        case TYPE_POINT3D:
            return murmur3(&key->data1, 12);
        case TYPE_TUPLE:
            // The tuple's size is read from its header and that many bytes are hashed starting at
            // data1.
            return murmur3(&key->data1, (key->header & TUPLE_SIZE_MASK) >> TUPLE_SIZE_SHIFT);
        case TYPE_BINARY: {
            const SeriesBuffer* s = series_of(key);
            const uint32_t bytes = s->tail - s->offset;
            // The head is clamped to the byte count, so a head past the tail hashes as empty.
            const uint32_t head = key->head() < bytes ? key->head() : bytes;
            return murmur3(s->data_at(head), bytes - head);
        }
        // The whole 16-byte cell is hashed, header included, so the type and the sign flag take
        // part; the new-line flag is cleared in a copy so that the key's layout in its block does
        // not change its hash.
        case TYPE_MONEY: {
            Cell copy = *key;
            copy.header &= ~FLAG_NEW_LINE;  // the type and the sign flag stay
            return murmur3(&copy, 16);
        }
        default:
            // Words hash by their resolved symbol only, never by their type, so all word types of
            // one symbol, and its aliases, share a walk.
            if (in(ALL_WORD, type)) return fmix(resolve(key->symbol()));
            if (in(STRING_KEY, type)) return hash_string(key, case_sensitive);
            // Every remaining type hashes to 0, so such keys all start their walk at bucket 0 and
            // are told apart by keys_equal alone.
            return 0;
    }
}

namespace {

// hash_value(key, false), the commonest key (an integer) hashed in place.
inline uint32_t key_hash(const Cell* key) {
    // Lookups always hash without case, so case variants share a probe walk; a lookup that needs
    // case then narrows the result through keys_equal's op.
    return key->type() == TYPE_INTEGER ? number_hash(key->data2) : hash_value(key, false);
}

}  // namespace

// Smears the highest set bit of n - 1 downward and adds one, e.g. 5 and 8 both give 8; 0 and
// inputs above 2^31 wrap to 0, which is why callers clamp to at least 4 and at most 2^31.
uint32_t round_up_pow2(uint32_t n) {
    n--;
    n |= n >> 1;
    n |= n >> 2;
    n |= n >> 4;
    n |= n >> 8;
    n |= n >> 16;
    return n + 1;
}

// ---- Key comparison ----------------------------------------------------------------

namespace {

// Operations that compare text with case.
bool with_case(int32_t op) { return op == 2 || op == 8 || op == 10; }

// Compares code point by code point, so texts stored with different unit sizes compare equal when
// their characters agree.
bool text_equal(const Cell* a, const Cell* b, bool strict) {
    Text x = text_of(a), y = text_of(b);
    if (x.count != y.count) return false;
    for (uint32_t i = 0; i < x.count; i++) {
        uint32_t c = unicode::get_char(x.data, x.unit, i), d = unicode::get_char(y.data, y.unit, i);
        if (c == d) continue;
        // Differing code points still match when case is not required and they fold to the same
        // character.
        if (strict || case_folding::change_char(c, true) != case_folding::change_char(d, true)) return false;
    }
    return true;
}

bool spelling_equal(const Cell* a, const Cell* b, bool strict) {
    Spelling x = spelling_of(a), y = spelling_of(b);
    const uint8_t *p = x.bytes, *pe = x.bytes + x.length, *q = y.bytes, *qe = y.bytes + y.length;
    while (p < pe && q < qe) {
        int32_t c, d;
        p = unicode::fast_decode_utf8_char(p, pe, &c);
        q = unicode::fast_decode_utf8_char(q, qe, &d);
        if (c == d) continue;
        // A negative code point from the decoder matches only an identical one, never through
        // folding.
        if (strict || c < 0 || d < 0) return false;
        if (case_folding::change_char(c, true) != case_folding::change_char(d, true)) return false;
    }
    // Both spellings must be used up, so a spelling that is a prefix of the other is not equal to
    // it.
    return p == pe && q == qe;
}

}  // namespace

// op chooses the rules: 2, 8 and 10 compare with case, 9 compares words by their exact symbol and
// strings by series and head, and any other value compares without case.
bool keys_equal(const Cell* stored, const Cell* key, int32_t op) {
    const uint32_t type = key->type();
    // A string-view key matches a stored key of any string type, which is the one case where the
    // two types may differ.
    if (type == TYPE_STRING_VIEW) return in(STRING_KEY, stored->type()) && text_equal(stored, key, with_case(op));
    // Apart from string views, keys of different types never match, e.g. the integer 1 and the
    // float 1.0.
    if (stored->type() != type) return false;
    switch (type) {
        case TYPE_UNSET: case TYPE_NONE: return true;
        case TYPE_SYMBOL: return spelling_equal(stored, key, with_case(op));
        case TYPE_BINARY: {
            const SeriesBuffer *s = series_of(stored), *t = series_of(key);
            const uint32_t m = s->tail - s->offset, n = t->tail - t->offset;
            const uint32_t hs = stored->head() < m ? stored->head() : m, hk = key->head() < n ? key->head() : n;
            return m - hs == n - hk && std::memcmp(s->data_at(hs), t->data_at(hk), m - hs) == 0;
        }
        case TYPE_MONEY: {
            Cell a = *stored, b = *key;
            a.header &= ~FLAG_NEW_LINE;
            b.header &= ~FLAG_NEW_LINE;
            return std::memcmp(&a, &b, 16) == 0;
        }
        default:
            break;
    }
    if (in(ALL_WORD, type)) {
        // With case, or with op 9, only the same symbol id matches; otherwise symbols that resolve
        // to the same id match too.
        if (with_case(op) || op == 9) return stored->symbol() == key->symbol();
        return resolve(stored->symbol()) == resolve(key->symbol());
    }
    if (in(STRING_KEY, type)) {
        // Op 9 matches only the same string at the same head, not merely equal text.
        if (op == 9) return stored->head() == key->head() && stored->node() == key->node();
        return text_equal(stored, key, with_case(op));
    }
    // Every other type: the payload words its hash reads.
    switch (type) {
        case TYPE_DATATYPE: case TYPE_LOGIC: case TYPE_OBJECT: case TYPE_ERROR: case TYPE_PORT:
            return stored->data1 == key->data1;
        case TYPE_CHAR: case TYPE_INTEGER: case TYPE_MAP: case TYPE_HANDLE: case TYPE_EVENT:
            return stored->data2 == key->data2;
        case TYPE_NATIVE: case TYPE_ACTION:
            return stored->data3 == key->data3;
        case TYPE_FLOAT: case TYPE_PAIR: case TYPE_PERCENT: case TYPE_TIME:
            return stored->data2 == key->data2 && stored->data3 == key->data3;
        case TYPE_TUPLE:
            // The header is compared as well, so tuples of different sizes never match even when
            // their first 12 bytes agree.
            return stored->header == key->header && std::memcmp(&stored->data1, &key->data1, 12) == 0;
        case TYPE_BLOCK: case TYPE_PAREN: case TYPE_PATH: case TYPE_LIT_PATH: case TYPE_SET_PATH:
        case TYPE_GET_PATH: case TYPE_HASH: case TYPE_POINT2D: case TYPE_IMAGE:
            return stored->data1 == key->data1 && stored->data2 == key->data2;
        default:
            // The remaining types compare all 12 payload bytes.
            return std::memcmp(&stored->data1, &key->data1, 12) == 0;
    }
}

// ---- Buckets -----------------------------------------------------------------------

namespace {

// Each bucket takes two flag bits, 16 to a 32-bit word: 00 live, 01 deleted, 10 empty; a fill with
// 0xAA makes every bucket empty.
constexpr uint32_t EMPTY = 2;
constexpr uint32_t DELETED = 1;

// Bucket i sits in word i / 16 at bit (i mod 16) × 2; e.g. bucket 21 is in word 1 at bits 10 and
// 11.
inline uint32_t bucket_bits(const uint32_t* f, uint32_t i) { return (f[i >> 4] >> ((i & 15) << 1)) & 3; }
// Tests only the empty bit, so a bucket reading 11 counts as empty as well.
inline bool is_empty(const uint32_t* f, uint32_t i) { return bucket_bits(f, i) & EMPTY; }
inline bool is_deleted(const uint32_t* f, uint32_t i) { return bucket_bits(f, i) == DELETED; }
inline bool is_live(const uint32_t* f, uint32_t i) { return bucket_bits(f, i) == 0; }
// Clearing both bits makes a bucket live from either the empty or the deleted state.
inline void set_live(uint32_t* f, uint32_t i) { f[i >> 4] &= ~(3u << ((i & 15) << 1)); }
// Sets only the low bit: in this file it is used on live buckets only, turning 00 into 01.
inline void set_deleted(uint32_t* f, uint32_t i) { f[i >> 4] |= DELETED << ((i & 15) << 1); }

// The probe sequence: from the home bucket (hash AND mask), bucket i is
// followed by 5i + 1 + perturb, where perturb is the hash shifted right by
// five more bits at each step. Keys that share their low bits (and so their
// home bucket) part at once by their high bits; once perturb is 0 the walk
// i -> 5i + 1 modulo a power of two visits every bucket, so n_buckets + 7
// steps (those that consume the hash, then a full cycle) cover the table.
struct Probe {
    uint32_t mask;
    uint32_t i;
    // The hash's bits not yet consumed; each step shifts five more of them out.
    uint32_t perturb;
    uint32_t step = 0;
    // n_buckets must be a power of two; i is initialized from mask, which works only because mask
    // is declared before i.
    Probe(uint32_t hash, int32_t n_buckets)
        : mask(static_cast<uint32_t>(n_buckets) - 1), i(hash & mask), perturb(hash) {}
    // The walk resumed at `bucket`, `steps` steps from the home bucket.
    Probe(uint32_t hash, int32_t n_buckets, uint32_t bucket, uint32_t steps)
        : mask(static_cast<uint32_t>(n_buckets) - 1), i(bucket), perturb(steps < 7 ? hash >> (5 * steps) : 0),
          step(steps) {}
    bool next() {
        // At most mask + 7 further steps, i.e. n_buckets + 7 buckets including the home one; e.g.
        // 8 buckets allow 14 more steps.
        if (++step > mask + 7) return false;
        perturb >>= 5;
        // With 8 buckets, i = 3 and perturb 0, the next bucket is 16 & 7 = 0.
        i = (5 * i + 1 + perturb) & mask;
        return true;
    }
};

inline Record* rec(Node table) { return record(table); }
// The record holds its arrays as node handles in int32 fields; each accessor goes through the node
// again, so it returns the current buffer even after growth has replaced it.
inline uint32_t* flags_of(const Record* r) {
    return reinterpret_cast<uint32_t*>(memory::buffer(static_cast<Node>(r->flags))->offset_addr());
}
inline int32_t* keys_of(const Record* r) {
    return reinterpret_cast<int32_t*>(memory::buffer(static_cast<Node>(r->keys))->offset_addr());
}
inline SeriesBuffer* block_of(const Record* r) { return memory::buffer(static_cast<Node>(r->block)); }
inline Cell* cells_of(const Record* r) { return reinterpret_cast<Cell*>(block_of(r)->offset_addr()); }
// The block's length in cells: its bytes from offset to tail divided by 16.
inline uint32_t block_length(const Record* r) {
    const SeriesBuffer* s = block_of(r);
    return (s->tail - s->offset) >> 4;
}
inline int32_t* indexes_of(const Record* r) {
    return reinterpret_cast<int32_t*>(memory::buffer(static_cast<Node>(r->indexes))->offset_addr());
}
// Counts up to the buffer's size, not its tail, so the whole capacity can be indexed.
inline uint32_t index_entries(const Record* r) {
    const SeriesBuffer* s = memory::buffer(static_cast<Node>(r->indexes));
    return (s->size - s->offset) / 4;
}

// Two bits per bucket make n_buckets / 4 bytes, at least one 4-byte word; e.g. 64 buckets need 16
// bytes.
Node new_flags(uint32_t n_buckets) {
    const uint32_t bytes = n_buckets / 4 < 4 ? 4 : n_buckets / 4;
    Node n = memory::alloc_bytes_filled(bytes, 0xAA);
    SeriesBuffer* s = memory::buffer(n);
    s->tail = s->offset + bytes;
    return n;
}

// The keys are left unwritten: a bucket's key is read only after its flags say it is live or
// deleted.
Node new_keys(uint32_t n_buckets) {
    Node n = memory::alloc_bytes(n_buckets * 4);
    SeriesBuffer* s = memory::buffer(n);
    s->tail = s->offset + n_buckets * 4;
    return n;
}

// Fills up to the buffer's size rather than its tail, so spare room is reset as well.
void fill(Node node, uint8_t byte) {
    SeriesBuffer* s = memory::buffer(node);
    std::memset(s->offset_addr(), byte, s->size - s->offset);
}

// Offset by one from the relocation count, so a stamp taken before any relocation is 1, never the
// 0 that marks an untracked table.
uint32_t relocation_stamp() { return collector::relocations + 1; }

// Runs a growth with node relocation switched off; the flag comes back even
// when an error is thrown through the growth.
template <typename F>
void grow(F body) {
    // Restores the saved flag in its destructor, whether body returns or throws.
    struct Restore {
        uint32_t saved = collector::relocation_allowed;
        ~Restore() { collector::relocation_allowed = saved; }
    } restore;
    // Node compaction stays off while body runs, so node handles that are hashed during the
    // rebuild are still current when it finishes.
    collector::relocation_allowed = 0;
    body();
}

// Walks the key's probe sequence. `match(bucket)` tests a live bucket.
// Answers the matching bucket (found = true), else the bucket an insertion
// takes: the first deleted one met when the walk ended at an empty bucket or
// wrapped, else the empty one; -1 when there is none.
template <typename Match>
int32_t find_site(Node table, uint32_t hash, bool& found, Match match) {
    // The flags pointer stays valid across match calls, because matching compares keys without
    // allocating.
    const Record* r = rec(table);
    const uint32_t* f = flags_of(r);
    Probe p(hash, r->n_buckets);
    int32_t site = -1;
    found = false;
    do {
        // A deleted bucket met earlier is preferred over the empty one, so insertions reuse
        // deleted buckets and keep walks short.
        if (is_empty(f, p.i)) return site >= 0 ? site : static_cast<int32_t>(p.i);
        if (is_deleted(f, p.i)) {
            if (site < 0) site = static_cast<int32_t>(p.i);
        } else if (match(p.i)) {
            found = true;
            return static_cast<int32_t>(p.i);
        }
    } while (p.next());
    // The walk ran out without an empty bucket: answers the first deleted bucket, or -1 when every
    // bucket visited was live and unmatched.
    return site;
}

// Stores `value` in bucket b, counting it.
inline void occupy(Node table, int32_t b, int32_t value) {
    // count is the number of live buckets; n_occupied also counts deleted ones, and it is
    // n_occupied that triggers growth.
    Record* r = rec(table);
    uint32_t* f = flags_of(r);
    // n_occupied rises only when an empty bucket is filled; reusing a deleted bucket leaves it
    // unchanged.
    if (is_empty(f, b)) r->n_occupied++;
    r->count++;
    set_live(f, b);
    keys_of(r)[b] = value;
}

// ---- Kind 0 chains and indexes ----------------------------------------------------

Node chain_node(const Record* r, int32_t id) { return array::pick_ptr(static_cast<Node>(r->chains), id); }

// A bucket key k of 0 or more is the one block position stored there; a negative k is minus the id
// of a chain whose first item, at index 1, is the first position.
int32_t first_position(const Record* r, int32_t k) {
    return k >= 0 ? k : array::pick_int(chain_node(r, -k), 1);
}

// Calls f(position) for each position of a bucket's entry.
template <typename F>
void each_position(const Record* r, int32_t k, F f) {
    if (k >= 0) {
        f(k);
        return;
    }
    Node chain = chain_node(r, -k);
    const uint32_t n = array::length_q(chain);
    // Chain items are read from index 1 to the length, in the order they were appended.
    for (uint32_t i = 1; i <= n; i++) f(array::pick_int(chain, i));
}

// The index array maps each block position to its bucket plus one; -1 entries (a 0xFF fill) index
// nothing.
void set_index(Node table, uint32_t position, int32_t value) {
    Record* r = rec(table);
    if (position >= index_entries(r)) {
        SeriesBuffer* s = memory::buffer(static_cast<Node>(r->indexes));
        // Room for twice the position, but at least position + 1 entries; e.g. position 100 asks
        // for 800 bytes, 200 entries, and position 0 asks for 4 bytes.
        uint64_t wanted = uint64_t{position} * 8;
        if (wanted < uint64_t{position + 1} * 4) wanted = uint64_t{position + 1} * 4;
        s = memory::expand_series_filled(s, s->offset + static_cast<uint32_t>(wanted), 0xFF);
        s->tail = s->size;
        r = rec(table);
    }
    indexes_of(r)[position] = value;
}

// Takes a position out of its bucket (kind 0): out of its chain, and the
// bucket deleted once nothing is left in it.
void take_out(Node table, uint32_t position) {
    Record* r = rec(table);
    if (position >= index_entries(r)) return;
    // An entry of -1 gives a bucket of -2, so positions that were never indexed are left alone.
    const int32_t b = indexes_of(r)[position] - 1;
    if (b < 0) return;
    indexes_of(r)[position] = -1;
    const int32_t k = keys_of(r)[b];
    if (k < 0) {
        Node chain = chain_node(r, -k);
        int32_t at = array::find_int(chain, static_cast<int32_t>(position));
        if (at >= 0) array::remove_at(chain, static_cast<uint32_t>(at), 4);
        // A chain that still holds positions keeps its bucket live and its count unchanged.
        if (array::length_q(chain) > 0) return;
        // The chain's slot is zeroed rather than removed, so the ids held by other buckets stay
        // valid.
        array::poke_ptr(static_cast<Node>(r->chains), -k, 0);
    }
    // The bucket becomes deleted, not empty, so walks passing it reach keys stored beyond it;
    // n_occupied is not lowered.
    set_deleted(flags_of(r), b);
    r->count--;
}

// ---- Growth ------------------------------------------------------------------------------

// Kinds 1 and 2: rebuild for `size` buckets, every live entry rehashed into
// fresh arrays.
void resize_in_place(Node table, uint32_t size) {
    // Rebuilds the bucket arrays of a map or words table, keeping its block and its positions.
    Record* r = rec(table);
    uint32_t n_buckets = round_up_pow2(size < 4 ? 4 : size);
    // The new growth bound, rounded; e.g. a size of 10 gives 16 buckets and a bound of 12.
    const int32_t upper = static_cast<int32_t>(0.5 + LOAD * n_buckets);
    // When the live keys would already reach the new bound, nothing is done and the table keeps
    // its arrays.
    if (r->count >= upper) return;
    const Node old_flags = static_cast<Node>(r->flags), old_keys = static_cast<Node>(r->keys);
    const uint32_t old_buckets = static_cast<uint32_t>(r->n_buckets);
    Node flags = new_flags(n_buckets);
    Node keys = new_keys(n_buckets);
    r = rec(table);
    const uint32_t* of = reinterpret_cast<uint32_t*>(memory::buffer(old_flags)->offset_addr());
    const int32_t* ok = reinterpret_cast<int32_t*>(memory::buffer(old_keys)->offset_addr());
    uint32_t* nf = reinterpret_cast<uint32_t*>(memory::buffer(flags)->offset_addr());
    int32_t* nk = reinterpret_cast<int32_t*>(memory::buffer(keys)->offset_addr());
    const Cell* cells = cells_of(r);
    const uint32_t mask = n_buckets - 1;
    // The old buckets a flag word at a time: a bucket is live when both its
    // bits are clear (the word's slots past the table's end are empty).
    for (uint32_t w = 0; w < (old_buckets + 15) / 16; ++w) {
        // Picks out the live buckets of a flag word, which read 00: OR-ing each pair's high bit
        // into its low bit and inverting leaves bit 2j set only where bucket j is live; e.g. a
        // word whose bucket 0 is live and bucket 1 is empty gives 1.
        uint32_t live = ~(of[w] | (of[w] >> 1)) & 0x55555555u;
        for (; live != 0; live &= live - 1) {
            // countr_zero finds the lowest live pair's even bit index; halving it gives the
            // bucket, and live &= live - 1 clears that bit for the next pass.
            const uint32_t j = w * 16 + (static_cast<uint32_t>(std::countr_zero(live)) >> 1);
            const int32_t k = ok[j];
            // Maps and words tables keep one position per bucket, so the key is rehashed straight
            // from its cell in the block.
            const uint32_t hash = key_hash(cells + k);
            // The home bucket is most often free in a table twice as big:
            // taken at once, the walk only when it is not.
            uint32_t i = hash & mask;
            if (!is_empty(nf, i)) {
                Probe p(hash, static_cast<int32_t>(n_buckets));
                // The new arrays have no deleted buckets, so the first empty bucket of the walk is
                // the one a later lookup will reach.
                while (!is_empty(nf, p.i) && p.next()) {}
                i = p.i;
            }
            set_live(nf, i);
            nk[i] = k;
        }
    }
    r->flags = static_cast<int32_t>(flags);
    r->keys = static_cast<int32_t>(keys);
    r->n_buckets = static_cast<int32_t>(n_buckets);
    r->upper_bound = upper;
    // A map's count drops when delete_cell removes a pair whose bucket stays live, so every live
    // bucket, counted or not, is carried over and n_occupied keeps the old number instead of
    // taking count.
    if (r->kind != KIND_MAP) r->n_occupied = r->count;
}

// The size a full table asks for: the same (mostly deleted buckets) or more.
uint32_t requested_size(const Record* r) {
    // With fewer than half the buckets live, most occupied ones are deleted: n_buckets - 1 rounds
    // back up to the same size, e.g. 64 stays 64, while a fuller table asks for 65 and gets 128.
    return r->count * 2 < r->n_buckets ? r->n_buckets - 1 : r->n_buckets + 1;
}

// For the node-keyed kinds the indexes field holds the entry width in bytes instead of an array,
// as init sets it.
int32_t entry_width(const Record* r) { return r->indexes; }

// Kinds 3 and 4: the entry whose key cell holds `key`, or where it goes.
int32_t find_entry(Node table, Node key, bool& found) {
    // Node keys hash by fmix of the handle; these kinds store each entry's byte offset in the
    // block as the bucket key.
    return find_site(table, fmix(key), found, [&](uint32_t b) {
        const Record* r = rec(table);
        const auto* data = block_of(r)->offset_addr();
        const auto* cell = reinterpret_cast<const Cell*>(data + keys_of(r)[b]);
        return cell->data1 == key;
    });
}

// Kinds 3 and 4: a new entry for the key (no growth check). Answers its key
// cell.
Cell* insert_entry(Node table, Node key, int32_t site) {
    Record* r = rec(table);
    const uint32_t width = static_cast<uint32_t>(entry_width(r));
    uint32_t offset;
    // A deleted bucket still holds the offset of its old entry, whose cells are reused, so the
    // block does not grow.
    if (is_deleted(flags_of(r), site)) {
        offset = static_cast<uint32_t>(keys_of(r)[site]);
    } else {
        SeriesBuffer* s = block_of(r);
        alloc_tail_unit(s, width);
        r = rec(table);
        s = block_of(r);
        // The new entry's offset is the block's new tail minus the width, counted from the
        // buffer's offset.
        offset = s->tail - width - s->offset;
    }
    auto* cells = reinterpret_cast<Cell*>(block_of(r)->offset_addr() + offset);
    // Every cell of the entry starts unset; a key cell with an unset header marks a live entry,
    // and delete_key and sweep set it to 0.
    for (uint32_t i = 0; i < width / 16; i++) cells[i] = Cell{TYPE_UNSET, 0, 0, 0};
    cells[0].data1 = key;
    occupy(table, site, static_cast<int32_t>(offset));
    return cells;
}

// Kinds 3 and 4: a new backing block holding only the live entries.
void rebuild_entries(Node table, uint32_t size) {
    // Makes a new block holding only the live entries, with fresh bucket arrays for a new size.
    Record* r = rec(table);
    const uint32_t pow = round_up_pow2(size < 4 ? 4 : size);
    const uint32_t width = static_cast<uint32_t>(entry_width(r));
    const Node old_block = static_cast<Node>(r->block);
    const uint32_t live = static_cast<uint32_t>(r->count);
    // Room for every live entry plus one cell.
    Node block = memory::alloc_cells(live * (width / 16) + 1);
    Node flags = new_flags(pow);
    Node keys = new_keys(pow);
    // The record is pointed at the new arrays first, so find_entry and insert_entry below work on
    // them while the old block is read through its saved handle.
    r = rec(table);
    r->block = static_cast<int32_t>(block);
    r->flags = static_cast<int32_t>(flags);
    r->keys = static_cast<int32_t>(keys);
    r->n_buckets = static_cast<int32_t>(pow);
    r->upper_bound = static_cast<int32_t>(0.5 + LOAD * pow);
    r->count = r->n_occupied = 0;
    const uint32_t bytes = memory::buffer(old_block)->tail - memory::buffer(old_block)->offset;
    for (uint32_t at = 0; at + width <= bytes; at += width) {
        const auto* old = reinterpret_cast<const Cell*>(memory::buffer(old_block)->offset_addr() + at);
        // Entries whose key cell header is not unset were deleted and are dropped.
        if (old->header != TYPE_UNSET) continue;
        const Node key = old->data1;
        bool found;
        int32_t site = find_entry(table, key, found);
        // A key met again, or a walk with no site, is skipped, so each key is copied once.
        if (found || site < 0) continue;
        Cell* entry = insert_entry(table, key, site);
        // Fetched again through its handle after insert_entry has appended to the new block.
        old = reinterpret_cast<const Cell*>(memory::buffer(old_block)->offset_addr() + at);
        // The key cell was written by insert_entry; only the value cells after it are copied.
        std::memcpy(entry + 1, old + 1, width - 16);
    }
    // Every entry was just hashed with the current handles, so the table is stamped as current.
    rec(table)->gc_stamp = static_cast<int32_t>(relocation_stamp());
}

// Grows a full table before an insertion. Kind 0 rebuilds everything and
// answers true (the key is indexed too).
bool grow_if_full(Node table, uint32_t factor) {
    Record* r = rec(table);
    // Growth is due only once occupied buckets, deleted ones included, reach the bound.
    if (r->n_occupied < r->upper_bound) return false;
    // A map grows four times over: each key is hashed again half as often
    // as with doubling, for a table at most twice as big.
    const uint32_t size = r->kind == KIND_MAP ? r->n_buckets * 3 + 1 : requested_size(r);
    // E.g. a map of 64 buckets asks for 193, which rounds to 256; a kind-0 table of 64 buckets
    // with most of them deleted resizes for 32 keys, i.e. 48 and then 64 buckets, and with most of
    // them live for 65 keys, i.e. 128 buckets.
    switch (r->kind) {
        case KIND_HASH: {
            // resize() takes a count of keys and gives them half as many
            // buckets again: a table of mostly deleted buckets keeps its size.
            const uint32_t keys = size < static_cast<uint32_t>(r->n_buckets) ? size / 2 + 1 : size;
            // resize puts every block position again, the key being put included, so the caller
            // must not insert it again.
            grow([&] { resize(table, keys); });
            return true;
        }
        case KIND_MAP:
        case KIND_WORDS:
            // factor lets put_symbol and find_ctx_word grow words tables 16 times over instead of
            // doubling.
            resize_in_place(table, size * factor);
            return false;
        default:
            // Kinds 3 and 4 compact their block while they grow, dropping deleted entries.
            grow([&] { rebuild_entries(table, size); });
            return false;
    }
}

// A site for a new entry after a failed search; grows once more when the
// table had no room left at all.
template <typename Search>
int32_t site_after_growth(Node table, Search search) {
    // search is called again after growth, since growth replaces the arrays that its first result
    // indexed.
    bool found;
    int32_t site = search(found);
    // Only a walk that met no empty and no deleted bucket doubles the table here.
    if (site < 0) {
        resize_in_place(table, static_cast<uint32_t>(rec(table)->n_buckets) * 2);
        site = search(found);
    }
    return site;
}

}  // namespace

// ---- Whole tables ----------------------------------------------------------------------

Node init(uint32_t size, const Cell* block, int32_t kind, int32_t value_cells) {
    // A words table made from a context copies the context's word table together with a copy of
    // its word list, instead of hashing the words again.
    if (kind == KIND_WORDS && value_cells == 2 && block && block->type() == TYPE_CONTEXT) {
        const Node words = static_cast<Node>(block->data1);
        Node list = memory::copy_series(block_of(rec(words)));
        return copy(words, list);
    }
    if (kind == KIND_WORDS && size >= 4000) size *= 2;
    if (size < 4) size = 4;
    // The bucket count keeps size keys under the load factor; e.g. 10 gives 10 / 0.77 = 12.98,
    // truncated to 12, rounded up to 16.
    const uint32_t n_buckets = round_up_pow2(static_cast<uint32_t>(size / LOAD));

    Node table = memory::alloc_bytes(sizeof(Record));
    SeriesBuffer* s = memory::buffer(table);
    s->flags |= SERIES_TABLE;  // the collector marks a record found on the stack as a table
    // Zeroing leaves gc_stamp, count and every other field at 0 until set below.
    std::memset(s->offset_addr(), 0, sizeof(Record));
    s->tail = s->offset + sizeof(Record);
    Node flags = new_flags(n_buckets);
    Node keys = new_keys(n_buckets);
    Record* r = rec(table);
    r->flags = static_cast<int32_t>(flags);
    r->keys = static_cast<int32_t>(keys);
    r->n_buckets = static_cast<int32_t>(n_buckets);
    // Truncated, unlike resize_in_place's rounded bound: 16 buckets give 12 either way, but 32
    // give 24 here against 25 there.
    r->upper_bound = static_cast<int32_t>(LOAD * n_buckets);
    r->kind = kind;

    if (kind == KIND_NODES || kind == KIND_OWNERSHIP) {
        // One key cell plus the value cells; e.g. 3 value cells make entries of 64 bytes, 4 cells.
        const uint32_t width = (static_cast<uint32_t>(value_cells) + 1) * 16;
        Node b = memory::alloc_cells(size * (width / 16));
        r = rec(table);
        r->block = static_cast<int32_t>(b);
        r->indexes = static_cast<int32_t>(width);
        // These kinds hash node handles, so they are stamped from the start and check_gc rehashes
        // them after any relocation.
        r->gc_stamp = static_cast<int32_t>(relocation_stamp());
        return table;
    }
    if (kind == KIND_HASH) {
        // One index entry per position of the block, all -1 until put indexes them.
        Node indexes = memory::alloc_bytes_filled(size * 4, 0xFF);
        memory::buffer(indexes)->tail = memory::buffer(indexes)->size;
        Node chains = array::make(4, 4);
        r = rec(table);
        r->indexes = static_cast<int32_t>(indexes);
        r->chains = static_cast<int32_t>(chains);
    }
    if (!block) {
        Node b = memory::alloc_cells(size);
        rec(table)->block = static_cast<int32_t>(b);
        return table;
    }
    // The table shares the given block's series, so later edits of that series must be mirrored
    // through refresh, move and remove_range.
    r->block = static_cast<int32_t>(block->node());
    // Maps index every second cell, their keys; the other kinds index every cell from the block's
    // head.
    put_all(table, block->head(), kind == KIND_MAP ? 2 : 1);
    return table;
}

void resize(Node table, uint32_t size) {
    // Bucket count for a kind-0 table: 1.5 × size rounded up to a power of two and capped at 2^31,
    // e.g. 100 gives 150 and then 256.
    const uint64_t wanted = static_cast<uint64_t>(1.5 * size);
    uint32_t n_buckets = round_up_pow2(wanted < 4 ? 4 : wanted > 0x80000000u ? 0x80000000u : static_cast<uint32_t>(wanted));
    Node flags = new_flags(n_buckets);
    Node keys = new_keys(n_buckets);
    // A new chains array replaces the old one, so the old chain ids are all dropped before put_all
    // builds new ones.
    Node chains = array::make(4, 4);
    Record* r = rec(table);
    r->flags = static_cast<int32_t>(flags);
    r->keys = static_cast<int32_t>(keys);
    r->chains = static_cast<int32_t>(chains);
    r->n_buckets = static_cast<int32_t>(n_buckets);
    r->upper_bound = static_cast<int32_t>(LOAD * n_buckets);
    r->count = r->n_occupied = 0;
    // All positions become unindexed before put_all indexes them again from position 0.
    fill(static_cast<Node>(r->indexes), 0xFF);
    put_all(table, 0, 1);
}

// The copy gets its own record, flags and keys, and for kind 0 its own indexes, chains array and
// chains, so changing either table leaves the other as it was.
Node copy(Node table, Node block) {
    Node fresh = memory::copy_series(memory::buffer(table));
    Node flags = memory::copy_series(memory::buffer(static_cast<Node>(rec(table)->flags)));
    Node keys = memory::copy_series(memory::buffer(static_cast<Node>(rec(table)->keys)));
    Record* r = rec(fresh);
    r->flags = static_cast<int32_t>(flags);
    r->keys = static_cast<int32_t>(keys);
    r->block = static_cast<int32_t>(block);
    if (r->kind == KIND_HASH) {
        Node indexes = memory::copy_series(memory::buffer(static_cast<Node>(rec(table)->indexes)));
        Node chains = array::copy(static_cast<Node>(rec(table)->chains));
        rec(fresh)->indexes = static_cast<int32_t>(indexes);
        rec(fresh)->chains = static_cast<int32_t>(chains);
        const uint32_t n = array::length_q(chains);
        for (uint32_t i = 1; i <= n; i++) {
            Node chain = array::pick_ptr(chains, i);
            // Each chain is copied as well; zeroed slots of removed chains stay 0.
            if (chain) array::poke_ptr(chains, i, array::copy(chain));
        }
    }
    return fresh;
}

// Empties the table and its block but keeps the bucket count and the arrays.
void clear(Node table) {
    Record* r = rec(table);
    r->count = r->n_occupied = 0;
    SeriesBuffer* b = block_of(r);
    b->tail = b->offset;
    fill(static_cast<Node>(r->flags), 0xAA);
    if (r->kind == KIND_HASH) {
        fill(static_cast<Node>(r->indexes), 0xFF);
        array::clear(static_cast<Node>(r->chains));
    }
}

void check_gc(Node table) {
    Record* r = rec(table);
    const int32_t stamp = static_cast<int32_t>(relocation_stamp());
    // A stamp of 0 means the table holds no key hashed by node handle; a current stamp means no
    // relocation since the last rehash; during a cycle nodes may still be moving, so rehashing
    // waits.
    if (r->gc_stamp == 0 || r->gc_stamp == stamp || collector::running) return;
    // A kind-0 table is rebuilt by resize with one key per cell of its block.
    if (r->kind == KIND_HASH) {
        const uint32_t length = block_length(r);
        grow([&] { resize(table, length); });
    } else {
        // Node-keyed kinds rehash in place: every bucket becomes empty, then every entry with an
        // unset key header is placed at the first empty bucket of its handle's new walk.
        fill(static_cast<Node>(r->flags), 0xAA);
        r->count = r->n_occupied = 0;
        const uint32_t width = static_cast<uint32_t>(entry_width(r));
        const uint32_t bytes = block_of(r)->tail - block_of(r)->offset;
        for (uint32_t at = 0; at + width <= bytes; at += width) {
            const auto* cell = reinterpret_cast<const Cell*>(block_of(r)->offset_addr() + at);
            if (cell->header != TYPE_UNSET) continue;
            Probe p(fmix(cell->data1), r->n_buckets);
            uint32_t* f = flags_of(r);
            while (!is_empty(f, p.i) && p.next()) {}
            occupy(table, static_cast<int32_t>(p.i), static_cast<int32_t>(at));
        }
    }
    rec(table)->gc_stamp = stamp;
}

// ---- Value keys ----------------------------------------------------------------------

Cell* put(Node table, Cell* key, int32_t* status) {
    // status becomes 2 when growth has already indexed the whole block, the key included, and
    // put_all stops on it.
    if (status) *status = 0;
    Record* r = rec(table);
    const int32_t kind = r->kind;
    // key must point into this table's block; its position is kept because growth may replace the
    // arrays around it.
    const uint32_t position = static_cast<uint32_t>(key - cells_of(r));
    // A kind-0 table starts tracking relocation with its first key that hashes by node handle.
    if (kind == KIND_HASH && r->gc_stamp == 0 && in(ADDRESS_HASHED, key->type()))
        r->gc_stamp = static_cast<int32_t>(relocation_stamp());
    if (grow_if_full(table, 1)) {
        if (status) *status = 2;
        return key;
    }
    // The key cell is fetched again by its position after growth.
    key = cells_of(rec(table)) + position;
    const uint32_t hash = key_hash(key);

    if (kind == KIND_HASH) {
        bool found;
        // A kind-0 bucket gathers every position whose key equals the bucket's first without case,
        // so a case variant joins the existing bucket instead of taking a new one.
        const int32_t b = find_site(table, hash, found, [&](uint32_t i) {
            const Record* q = rec(table);
            const Cell* c = cells_of(q) + first_position(q, keys_of(q)[i]);
            return c->type() == key->type() && keys_equal(c, key, 0);
        });
        // With no site at all the key is returned unindexed.
        if (b < 0) return key;
        if (found) {
            int32_t k = keys_of(rec(table))[b];
            if (k >= 0) {
                // A bucket holding one position becomes a chain: the new chain starts with the old
                // position and the bucket key becomes minus its 1-based id, e.g. with 2 chains
                // already the new one is 3 and the bucket key -3.
                Node chain = array::make(4, 4);
                array::append_int(chain, k);
                array::append_ptr(static_cast<Node>(rec(table)->chains), chain);
                k = -static_cast<int32_t>(array::length_q(static_cast<Node>(rec(table)->chains)));
                keys_of(rec(table))[b] = k;
            }
            array::append_int(chain_node(rec(table), -k), static_cast<int32_t>(position));
        } else {
            occupy(table, b, static_cast<int32_t>(position));
        }
        // The position is indexed as its bucket plus one, so take_out and refresh can find its
        // bucket.
        set_index(table, position, b + 1);
        return cells_of(rec(table)) + position;
    }

    // Other kinds compare with case (op 2), so case variants are separate keys.
    auto search = [&](bool& found) {
        return find_site(table, hash, found, [&](uint32_t i) {
            const Record* q = rec(table);
            const Cell* c = cells_of(q) + keys_of(q)[i];
            return c->type() == key->type() && keys_equal(c, key, 2);
        });
    };
    bool found;
    int32_t b = search(found);
    // An existing equal key is returned and the new cell is not indexed.
    if (found) return cells_of(rec(table)) + keys_of(rec(table))[b];
    if (b < 0) b = site_after_growth(table, search);
    occupy(table, b, static_cast<int32_t>(position));
    return cells_of(rec(table)) + position;
}

namespace {

// put_new for a table that is full or changed since the miss: grown when
// full, the site searched again when its size is not the miss's.
[[gnu::noinline]] void put_new_apart(Node table, int32_t position, const Miss& miss) {
    // A full table grows first; its bucket count then differs from the miss's, so the site is
    // searched again.
    if (rec(table)->n_occupied >= rec(table)->upper_bound) grow_if_full(table, 1);
    // No stored key matches: the site is the first free bucket of the walk,
    // the one put() would take, which get() found unless the table grew.
    int32_t b = miss.bucket;
    // A miss bucket of -1 means the walk found no site; a changed bucket count means the recorded
    // bucket belongs to older arrays.
    if (b < 0 || rec(table)->n_buckets != miss.buckets) {
        auto search = [&](bool& found) {
            return find_site(table, miss.hash, found, [](uint32_t) { return false; });
        };
        bool found;
        b = search(found);
        if (b < 0) b = site_after_growth(table, search);
    }
    occupy(table, b, position);
}

}  // namespace

// miss must come from a failed get or get_integer on this table for this key; its bucket is used
// as is while the table has neither grown nor filled since.
void put_new(Node table, Cell* key, const Miss& miss) {
    const Record* r = rec(table);
    const auto position = static_cast<int32_t>(key - cells_of(r));
    if (r->n_occupied < r->upper_bound && miss.bucket >= 0 && r->n_buckets == miss.buckets) {
        occupy(table, miss.bucket, position);
        return;
    }
    put_new_apart(table, position, miss);
}

void put_all(Node table, uint32_t start, uint32_t step) {
    if (step == 0) step = 1;
    // The block's length is read again on every pass, because removing a duplicate pair shortens
    // the block.
    for (uint32_t pos = start; pos < block_length(rec(table)); pos += step) {
        Record* r = rec(table);
        Cell* key = cells_of(r) + pos;
        if (r->kind != KIND_MAP) {
            int32_t status;
            put(table, key, &status);
            // Growth indexed the whole block, so the remaining positions are already done.
            if (status == 2) return;
            continue;
        }
        Miss miss;
        // Map keys are looked up with case; the lookup also records a miss, so that put_new can
        // take the bucket without walking again.
        Cell* found = key->type() == TYPE_INTEGER ? get_integer(table, key->int_value(), &miss)
                                                   : get(table, key, 0, 1, 2, false, false, &miss);
        if (!found) {
            put_new(table, key, miss);
            continue;
        }
        // The lookup found this very cell, which is already indexed.
        if (found == key) continue;
        // A key met twice: its new value replaces the old one and the
        // duplicate pair leaves the block; the same position is looked at again.
        r = rec(table);
        SeriesBuffer* s = block_of(r);
        Cell* cells = cells_of(r);
        const uint32_t length = block_length(r);
        // The later value wins: it is copied into the first pair's value cell.
        if (pos + 1 < length) found[1] = cells[pos + 1];
        // Normally the whole pair is cut; a key in the last cell, with no value after it, is cut
        // alone.
        const uint32_t cut = pos + 2 <= length ? 2 : 1;
        std::memmove(cells + pos, cells + pos + cut, (length - pos - cut) * sizeof(Cell));
        s->tail -= cut * sizeof(Cell);
        // Steps back so that the loop's increment returns to the same position, which now holds
        // the next pair; at position 0 the unsigned value wraps and the increment brings it back
        // to 0.
        pos -= step;
    }
}

// head, skip, last and reverse are used only by kind 0, whose keys can occur at many positions;
// the other kinds answer the one stored cell.
Cell* get(Node table, Cell* key, int32_t head, int32_t skip, int32_t op, bool last, bool reverse, Miss* miss) {
    if (reverse) last = true;
    if (skip < 1) skip = 1;
    const Record* r = rec(table);
    // Only tables stamped for relocation can need a rehash before the walk.
    if (r->gc_stamp != 0) {
        check_gc(table);
        r = rec(table);
    }
    const uint32_t key_type = key->type();
    // A map looks up any word key as a set-word, so only stored set-words can match it; Retype
    // puts the key's own type back on every return, and on a throw as well.
    if (r->kind == KIND_MAP && key_type >= TYPE_WORD && key_type <= TYPE_GET_WORD) set_type(key, TYPE_SET_WORD);
    struct Retype {
        Cell* key;
        uint32_t type;
        ~Retype() { set_type(key, type); }
    } retype{key, key_type};
    const uint32_t hash = key_hash(key);
    // The miss starts with no bucket; each way out of the walk fills in the bucket that put_new
    // should take.
    if (miss) *miss = Miss{hash, -1, r->n_buckets, r->count};
    Probe p(hash, r->n_buckets);

    if (r->kind != KIND_HASH) {
        // Comparing keys allocates nothing: the arrays stay where they are.
        const bool integer = key->type() == TYPE_INTEGER;
        const uint32_t* f = flags_of(r);
        const int32_t* keys = keys_of(r);
        Cell* cells = cells_of(r);
        int32_t removed = -1;  // the first removed bucket of the walk
        do {
            if (is_empty(f, p.i)) {
                // The first deleted bucket of the walk, else this empty one, the same choice
                // find_site makes for an insertion.
                if (miss) miss->bucket = removed >= 0 ? removed : static_cast<int32_t>(p.i);
                return nullptr;
            }
            if (!is_live(f, p.i)) {
                if (removed < 0) removed = static_cast<int32_t>(p.i);
                // In a do-while, continue goes straight to p.next(), so the walk advances here
                // too.
                continue;
            }
            Cell* c = cells + keys[p.i];
            // Integers compare by their one payload word whatever the op.
            if (integer) {
                if (c->type() == TYPE_INTEGER && c->data2 == key->data2) return c;
            } else if ((key->type() == TYPE_STRING_VIEW || c->type() == key->type()) && keys_equal(c, key, op)) {
                return c;
            }
        } while (p.next());
        // The walk ran out: the first deleted bucket, or -1 when there was none.
        if (miss) miss->bucket = removed;
        return nullptr;
    }

    do {
        r = rec(table);
        const uint32_t* f = flags_of(r);
        // The arrays are fetched again at each step because the position callbacks below read
        // through the record.
        if (is_empty(f, p.i)) return nullptr;
        if (!is_live(f, p.i)) continue;
        const int32_t k = keys_of(r)[p.i];
        const Cell* first = cells_of(r) + first_position(r, k);
        // A bucket whose first key differs without case holds no match at all, so its chain is not
        // walked.
        if (first->type() != key->type() || !keys_equal(first, key, 0)) continue;
        int64_t best = -1;
        each_position(r, k, [&](int32_t pos) {
            const Cell* c = cells_of(rec(table)) + pos;
            if (c->type() != key->type() || !keys_equal(c, key, op)) return;
            // d is the distance from head in the search's direction; only positions a multiple of
            // skip away qualify, e.g. from head 4 with skip 2, positions 4, 6 and 8 going forward.
            const int64_t d = last ? int64_t{head} - 1 - pos : int64_t{pos} - head;
            // The double modulo gives a non-negative remainder even when d is negative.
            if (((d % skip) + skip) % skip != 0) return;
            // Forward search takes the lowest position at or after head, a last search the highest
            // at or after head, and a reverse search the highest before head.
            if (!last) {
                if (pos >= head && (best < 0 || pos < best)) best = pos;
            } else if (!reverse) {
                if (pos >= head && pos > best) best = pos;
            } else if (pos < head && pos > best) {
                best = pos;
            }
        });
        // A bucket with no qualifying position lets the walk go on.
        if (best >= 0) return cells_of(rec(table)) + best;
    } while (p.next());
    return nullptr;
}

namespace {

// get_integer's walk past the home bucket (walked again from it).
[[gnu::noinline]] Cell* walk_integer(const Record* r, uint32_t n, uint32_t hash, Miss* miss) {
    // The walk starts again from the home bucket, which get_integer has already looked at; that
    // bucket is simply tested once more.
    Probe p(hash, r->n_buckets);
    const uint32_t* f = flags_of(r);
    const int32_t* keys = keys_of(r);
    const Cell* cells = cells_of(r);
    int32_t removed = -1;  // the first removed bucket of the walk
    do {
        const uint32_t bits = bucket_bits(f, p.i);
        if (bits == 0) {
            const Cell* c = cells + keys[p.i];
            // The payload word is compared first, since it differs far more often than the type.
            if (c->data2 == n && c->type() == TYPE_INTEGER) return const_cast<Cell*>(c);
        } else if (bits & EMPTY) {
            if (miss) *miss = Miss{hash, removed >= 0 ? removed : static_cast<int32_t>(p.i), r->n_buckets, r->count};
            return nullptr;
        } else if (removed < 0) {
            removed = static_cast<int32_t>(p.i);
        }
    } while (p.next());
    if (miss) *miss = Miss{hash, removed, r->n_buckets, r->count};
    return nullptr;
}

}  // namespace

// Most integer keys are met, or found missing, at their home bucket: that
// bucket is looked at here, with few registers, the rest of the walk apart.
Cell* get_integer(Node table, int32_t value, Miss* miss) {
    // Only the home bucket is tested here; the walk past it runs in walk_integer.
    const Record* r = rec(table);
    const uint32_t n = static_cast<uint32_t>(value);
    const uint32_t hash = number_hash(n);
    const uint32_t i = hash & static_cast<uint32_t>(r->n_buckets - 1);
    const uint32_t bits = bucket_bits(flags_of(r), i);
    if (bits == 0) {
        Cell* c = cells_of(r) + keys_of(r)[i];
        if (c->data2 == n && c->type() == TYPE_INTEGER) return c;
    } else if (bits & EMPTY) {
        if (miss) *miss = Miss{hash, static_cast<int32_t>(i), r->n_buckets, r->count};
        return nullptr;
    }
    // A deleted home bucket, or a live one with another key, needs the full walk.
    return walk_integer(r, n, hash, miss);
}

// Steps through every stored key equal to key without case, one call per match; bucket and probes
// keep the walk's place between calls.
Cell* get_next(Node table, const Cell* key, int32_t* bucket, int32_t* end, int32_t* probes) {
    const Record* r = rec(table);
    const uint32_t hash = key_hash(key);
    Probe p(hash, r->n_buckets);
    // A negative bucket starts a new search and end receives the home bucket; otherwise the walk
    // is rebuilt at the saved bucket and step count.
    if (*bucket < 0) {
        *end = static_cast<int32_t>(p.i);
    } else {
        p = Probe(hash, r->n_buckets, static_cast<uint32_t>(*bucket), static_cast<uint32_t>(*probes));
        // Resuming moves one step past the match returned last time; a walk that has used all its
        // steps finds nothing more.
        if (!p.next()) return nullptr;
    }
    do {
        r = rec(table);
        const uint32_t* f = flags_of(r);
        if (is_empty(f, p.i)) break;
        if (is_live(f, p.i)) {
            // For kind 0 only each bucket's first position is answered.
            int32_t pos = r->kind == KIND_HASH ? first_position(r, keys_of(r)[p.i]) : keys_of(r)[p.i];
            Cell* c = cells_of(r) + pos;
            if (c->type() == key->type() && keys_equal(c, key, 0)) {
                *bucket = static_cast<int32_t>(p.i);
                *probes = static_cast<int32_t>(p.step);
                return c;
            }
        }
    } while (p.next());
    *bucket = static_cast<int32_t>(p.i);
    *probes = static_cast<int32_t>(p.step);
    // The place where the walk ended is stored as well, so a further call resumes beyond it.
    return nullptr;
}

// cell must point into this table's block; a cell outside it is ignored.
void delete_cell(Node table, Cell* cell) {
    Record* r = rec(table);
    const int64_t position = cell - cells_of(r);
    if (position < 0 || position >= block_length(r)) return;
    switch (r->kind) {
        case KIND_MAP:
            // A map marks a pair removed by zeroing its value cell's header; the key's bucket
            // stays live until drop_removed_pairs compacts the block, and a header already 0 is
            // not counted twice.
            if (position + 1 < block_length(r) && cell[1].header != 0) {
                cell[1].header = 0;
                r->count--;
            }
            return;
        case KIND_HASH:
            take_out(table, static_cast<uint32_t>(position));
            return;
        default: {
            // Other kinds walk the cell's own hash to the bucket that stores exactly this
            // position.
            Probe p(key_hash(cell), r->n_buckets);
            uint32_t* f = flags_of(r);
            do {
                if (is_empty(f, p.i)) return;
                if (is_live(f, p.i) && keys_of(r)[p.i] == position) {
                    set_deleted(f, p.i);
                    r->count--;
                    return;
                }
            } while (p.next());
        }
    }
}

// Moves the pairs that are not removed to the front of the block in their order, then indexes them
// afresh; e.g. with pairs at 0, 2 and 4 and the one at 2 removed, the pair at 4 moves to 2 and the
// block ends after 4 cells.
void drop_removed_pairs(Node table) {
    Record* r = rec(table);
    Cell* cells = cells_of(r);
    // Rounded down to even, so a trailing key with no value is dropped.
    const uint32_t length = block_length(r) & ~1u;
    uint32_t to = 0;
    for (uint32_t at = 0; at < length; at += 2) {
        if (cells[at + 1].header == 0) continue;
        if (to != at) {
            cells[to] = cells[at];
            cells[to + 1] = cells[at + 1];
        }
        to += 2;
    }
    SeriesBuffer* b = block_of(r);
    b->tail = b->offset + to * sizeof(Cell);
    // The bucket count stays the same; every bucket becomes empty before the pairs are put again.
    fill(static_cast<Node>(r->flags), 0xAA);
    r->count = r->n_occupied = 0;
    put_all(table, 0, 2);
}

void remove_range(Node table, uint32_t position, uint32_t n) {
    Record* r = rec(table);
    const uint32_t length = block_length(r);
    if (position >= length) return;
    // A count running past the end is cut to what is left.
    if (n > length - position) n = length - position;
    // Removing everything from a kind-0 table resets its buckets, indexes and chains in one pass
    // instead of taking out each position.
    if (n == length && r->kind == KIND_HASH) {
        r->count = r->n_occupied = 0;
        fill(static_cast<Node>(r->flags), 0xAA);
        fill(static_cast<Node>(r->indexes), 0xFF);
        array::clear(static_cast<Node>(r->chains));
        return;
    }
    // The positions after the range are not shifted here; a caller that shifts the block must then
    // call refresh.
    for (uint32_t i = 0; i < n; i++) {
        if (r->kind == KIND_HASH)
            take_out(table, position + i);
        else
            delete_cell(table, cells_of(rec(table)) + position + i);
    }
}

// Updates a kind-0 table after the n block positions from start have moved by offset; answers 1
// without changing anything when n is above the limit, else 0.
int32_t refresh(Node table, int32_t offset, uint32_t start, uint32_t n, bool change) {
    if (n > REFRESH_LIMIT) return 1;
    // Removed positions leave their buckets first, while every position
    // still means what it meant.
    if (change && offset < 0) {
        // E.g. start 10 and offset -3 take out positions 7, 8 and 9, which the moved cells will
        // cover.
        const int64_t from = int64_t{start} + offset;
        for (int64_t p = from < 0 ? 0 : from; p < start; p++) take_out(table, static_cast<uint32_t>(p));
    }
    Record* r = rec(table);
    const uint32_t entries = index_entries(r);
    // One flag per chain id, so a chain reached from several of its positions is shifted only
    // once.
    std::vector<uint8_t> done(array::length_q(static_cast<Node>(r->chains)) + 1, 0);
    for (uint32_t i = 0; i < n && start + i < entries; i++) {
        const int32_t b = indexes_of(r)[start + i] - 1;
        if (b < 0) continue;
        int32_t* keys = keys_of(r);
        // A single position is the bucket key itself and is shifted in place.
        if (keys[b] >= 0) {
            keys[b] += offset;
            continue;
        }
        const int32_t id = -keys[b];
        if (done[id]) continue;
        done[id] = 1;
        Node chain = chain_node(r, id);
        // Only the chain items at or after start shift; positions before the moved range keep
        // their value.
        auto* items = reinterpret_cast<int32_t*>(array::get_ptr(chain));
        for (uint32_t j = 0, m = array::length_q(chain); j < m; j++)
            if (items[j] >= static_cast<int32_t>(start)) items[j] += offset;
    }
    const int64_t to = int64_t{start} + offset;
    // A move to before position 0 leaves the index array as it is.
    if (to < 0) return 0;
    // Setting the last moved entry's new place makes the index array big enough, e.g. start 10, n
    // 5 and offset 2 need an entry 16.
    if (change && offset > 0 && n + start + offset > 0) set_index(table, n + start + offset - 1, -1);
    r = rec(table);
    const uint32_t have = index_entries(r);
    uint32_t moved = n;
    // The moved entries are cut to those inside the array, both where they are read and where they
    // are written.
    if (start + moved > have) moved = start < have ? have - start : 0;
    if (to >= have) moved = 0;
    else if (to + moved > have) moved = static_cast<uint32_t>(have - to);
    int32_t* idx = indexes_of(r);
    // memmove, since source and destination overlap whenever the offset is smaller than n.
    std::memmove(idx + to, idx + start, moved * 4);
    // The entries the move uncovered index nothing now: at the end after a
    // removal, in the gap opened by an insertion.
    if (offset < 0) {
        // E.g. with 20 entries, start 10, offset -3 and 10 moved, entries 17 to 19 become -1.
        for (uint64_t p = to + moved; p < uint64_t{start} + moved && p < have; p++) idx[p] = -1;
    } else {
        for (int64_t p = start; p < to && p < have; p++) idx[p] = -1;
    }
    return 0;
}

// Updates a kind-0 table after the n block positions from source have been moved to destination,
// the positions in between shifting to close the gap; a destination inside the range changes
// nothing.
void move(Node table, uint32_t destination, uint32_t source, uint32_t n) {
    if (n == 0 || (destination >= source && destination < source + n)) return;
    int64_t d = int64_t{destination} - source;
    // Moving forward, d becomes the distance each moved position travels; e.g. source 2, n 3 and
    // destination 8 give d 4: positions 2 to 4 go to 6 to 8 and 5 to 8 shift back to 2 to 5.
    if (d > 0) d -= n - 1;
    // New place of each position of [lo, hi).
    const int64_t lo = d < 0 ? source + d : source;
    // For d 4 above, the affected span is [2, 9); moving backward, source 5, n 2 and destination 1
    // give d -4 and a span of [1, 7).
    const int64_t hi = d < 0 ? int64_t{source} + n : int64_t{source} + n + d;
    Record* r = rec(table);
    // A span that reaches outside the index array is left unchanged.
    if (lo < 0 || hi > index_entries(r)) return;
    // Positions inside the moved range travel by d; the others in the span shift by n the other
    // way.
    auto target = [&](int64_t p) -> int32_t {
        if (p >= source && p < int64_t{source} + n) return static_cast<int32_t>(p + d);
        return static_cast<int32_t>(d < 0 ? p + n : p - n);
    };
    // Positions are rewritten with a tag bit first, so that a position
    // already moved is never taken for one still to move.
    constexpr int32_t TAG = 0x40000000;
    // The tag is bit 30, so this works only for positions below 2^30.
    int32_t* idx = indexes_of(r);
    for (int64_t p = lo; p < hi; p++) {
        const int32_t b = idx[p] - 1;
        if (b < 0) continue;
        int32_t* keys = keys_of(r);
        if (keys[b] >= 0) {
            keys[b] = target(p) | TAG;
            continue;
        }
        Node chain = chain_node(r, -keys[b]);
        auto* items = reinterpret_cast<int32_t*>(array::get_ptr(chain));
        for (uint32_t j = 0, m = array::length_q(chain); j < m; j++)
            if (items[j] == p) {
                items[j] = target(p) | TAG;
                break;
            }
    }
    // The second pass strips the tag from every item of each chain it meets, items outside the
    // span included.
    for (int64_t p = lo; p < hi; p++) {
        const int32_t b = idx[p] - 1;
        if (b < 0) continue;
        int32_t* keys = keys_of(r);
        if (keys[b] >= 0) {
            keys[b] &= ~TAG;
            continue;
        }
        Node chain = chain_node(r, -keys[b]);
        auto* items = reinterpret_cast<int32_t*>(array::get_ptr(chain));
        for (uint32_t j = 0, m = array::length_q(chain); j < m; j++) items[j] &= ~TAG;
    }
    // The index entries are copied first, because targets overwrite entries still to be read.
    std::vector<int32_t> saved(idx + lo, idx + hi);
    for (int64_t p = lo; p < hi; p++) idx[target(p)] = saved[p - lo];
}

// Answers the 1-based id of the symbol spelled text, adding a symbol cell when none is found;
// matching folds ASCII case only.
uint32_t put_symbol(Node table, const uint8_t* text, uint32_t length, bool case_insensitive) {
    const uint32_t hash = hash_symbol_text(text, length);
    // Comparing lengths first skips the byte comparison for most cells.
    auto same_length = [&](const Cell* c) { return spelling_of(c).length == length; };
    auto search = [&](bool folded, bool& found) {
        return find_site(table, hash, found, [&](uint32_t i) {
            const Record* r = rec(table);
            const Cell* c = cells_of(r) + keys_of(r)[i];
            if (!same_length(c)) return false;
            const uint8_t* s = spelling_of(c).bytes;
            // All empty spellings match one another.
            if (length == 0) return true;
            if (!folded) return std::memcmp(s, text, length) == 0;
            for (uint32_t k = 0; k < length; k++)
                if (ascii_lower(s[k]) != ascii_lower(text[k])) return false;
            return true;
        });
    };
    bool found = false;
    int32_t site = -1;
    int32_t twin = -1;
    // A case-sensitive search walks once, looking for both the exact spelling and a case variant.
    if (!case_insensitive) {
        // One walk for both: the exact spelling, else the first case variant
        // met (where a search by folded spelling would stop).
        site = find_site(table, hash, found, [&](uint32_t i) {
            const Record* r = rec(table);
            const Cell* c = cells_of(r) + keys_of(r)[i];
            if (!same_length(c)) return false;
            const uint8_t* s = spelling_of(c).bytes;
            if (length == 0 || std::memcmp(s, text, length) == 0) return true;
            // The first case variant met is remembered as twin; the walk goes on, since the exact
            // spelling may lie further on.
            if (twin < 0) {
                uint32_t k = 0;
                while (k < length && ascii_lower(s[k]) == ascii_lower(text[k])) ++k;
                if (k == length) twin = static_cast<int32_t>(i);
            }
            return false;
        });
        // The exact spelling's bucket key is its block position, so its id is that plus one.
        if (found) return static_cast<uint32_t>(keys_of(rec(table))[site]) + 1;
        // With no exact spelling, site holds the free bucket at the end of the same walk.
        found = twin >= 0;
    } else {
        // Case-insensitive: the folded search finds the symbol itself, or the site for a new one.
        twin = search(true, found);
    }
    int32_t alias = -1;
    if (found) {
        const uint32_t id = static_cast<uint32_t>(keys_of(rec(table))[twin]) + 1;
        if (case_insensitive) return id;
        // A new case variant records the symbol its twin resolves to, so that words of both
        // spellings resolve alike.
        alias = static_cast<int32_t>(resolve(id));
    } else if (case_insensitive) {
        site = twin;
    }

    // A new symbol: the table grows first when it is full, which moves the
    // free bucket.
    const int32_t flags_before = rec(table)->flags;
    grow_if_full(table, 16);
    if (rec(table)->flags != flags_before || site < 0) {
        auto free_site = [&](bool& f) {
            return find_site(table, hash, f, [](uint32_t) { return false; });
        };
        site = site_after_growth(table, free_site);
    }
    Record* r = rec(table);
    Cell* cell = alloc_series_tail(block_of(r));  // header 2 while it is built
    const uint32_t position = block_length(rec(table)) - 1;
    // One byte more than the spelling for a terminating zero, which is kept out of the tail so the
    // spelling's length stays exact.
    Node bytes = memory::alloc_bytes(length + 1);
    SeriesBuffer* s = memory::buffer(bytes);
    if (length) std::memcpy(s->offset_addr(), text, length);
    s->offset_addr()[length] = 0;
    s->tail = s->offset + length;
    // The symbol cell: data1 holds the id the twin resolves to, or all ones when it has none, and
    // data3 holds the spelling's series.
    cell = cells_of(rec(table)) + position;
    *cell = Cell{TYPE_SYMBOL, static_cast<uint32_t>(alias), 0, bytes};
    occupy(table, site, static_cast<int32_t>(position));
    // The new symbol's id is its block position plus one.
    return position + 1;
}

// Answers a found word's position in the table's block; when it is not found and context is
// non-zero, appends a word cell for the context and answers -1 with the new position in position.
int32_t find_ctx_word(Node table, uint32_t sym, bool by_alias, Node context, int32_t* position) {
    const uint32_t canonical = resolve(sym);
    // Only a call that may add a word grows first, so the site found below is still valid.
    if (context) grow_if_full(table, 16);
    auto search = [&](bool& found) {
        // Words hash by the resolved id, so all words that resolve alike share a walk.
        return find_site(table, fmix(canonical), found, [&](uint32_t i) {
            const Record* r = rec(table);
            const Cell* c = cells_of(r) + keys_of(r)[i];
            // By alias, any word resolving alike matches; otherwise only the exact symbol.
            return by_alias ? resolve(c->symbol()) == canonical : c->symbol() == sym;
        });
    };
    bool found;
    int32_t b = search(found);
    if (found) {
        const int32_t p = keys_of(rec(table))[b];
        if (position) *position = p;
        return p;
    }
    // Without a context the search only looks, and answers -1 for a missing word.
    if (!context) return -1;
    if (b < 0) b = site_after_growth(table, search);
    Cell* cell = alloc_series_tail(block_of(rec(table)));
    const int32_t p = static_cast<int32_t>(block_length(rec(table))) - 1;
    cell = cells_of(rec(table)) + p;
    *cell = Cell{TYPE_WORD, context, sym, static_cast<uint32_t>(p)};
    occupy(table, b, p);
    if (position) *position = p;
    // -1 tells the caller that the word is new; its place is in position.
    return -1;
}

// ---- Node keys ------------------------------------------------------------------------

Cell* put_key(Node table, Node key) {
    // Node handles may have moved since the last call, so the table is rehashed first when they
    // have.
    check_gc(table);
    grow_if_full(table, 1);
    bool found;
    int32_t site = find_entry(table, key, found);
    if (found) {
        const Record* r = rec(table);
        return reinterpret_cast<Cell*>(block_of(r)->offset_addr() + keys_of(r)[site]) + 1;
    }
    // A walk with no site doubles the table by a compacting rebuild and searches again.
    if (site < 0) {
        grow([&] { rebuild_entries(table, static_cast<uint32_t>(rec(table)->n_buckets) * 2); });
        site = find_entry(table, key, found);
    }
    // The value cells follow the key cell, so the answer points at the first value cell.
    return insert_entry(table, key, site) + 1;
}

Cell* get_key(Node table, Node key) {
    check_gc(table);
    bool found;
    int32_t site = find_entry(table, key, found);
    if (!found) return nullptr;
    const Record* r = rec(table);
    // The answer is the first value cell of the entry, after its key cell.
    return reinterpret_cast<Cell*>(block_of(r)->offset_addr() + keys_of(r)[site]) + 1;
}

Cell* delete_key(Node table, Node key) {
    check_gc(table);
    bool found;
    int32_t site = find_entry(table, key, found);
    if (!found) return nullptr;
    Record* r = rec(table);
    set_deleted(flags_of(r), site);
    r->count--;
    auto* cell = reinterpret_cast<Cell*>(block_of(r)->offset_addr() + keys_of(r)[site]);
    // A zero header makes rebuild_entries and check_gc skip the entry; its cells stay in the block
    // until a rebuild, so the value cells returned can still be read.
    cell->header = 0;
    return cell + 1;
}

// ---- Collector hooks ----------------------------------------------------------------

void mark(Node* slot, const Marker& marker) {
    // The record itself is marked first, since marking may rewrite the slot when the record moves;
    // *slot is read only afterwards.
    marker.series(slot, marker.context);
    Record* r = rec(*slot);
    auto node_slot = [](int32_t& field) { return reinterpret_cast<Node*>(&field); };
    // (the parts' slots and buffers fetched together, not one after another)
    const Node parts[] = {static_cast<Node>(r->indexes), static_cast<Node>(r->chains), static_cast<Node>(r->flags),
                          static_cast<Node>(r->keys), static_cast<Node>(r->block)};
    for (Node p : parts) memory::prefetch_slot(p);
    for (Node p : parts) memory::prefetch_buffer(p);
    // Only kind 0 has an index array and chains; each non-zero chain slot is marked, zeroed ones
    // of removed chains are skipped.
    if (r->kind == KIND_HASH) {
        marker.series(node_slot(r->indexes), marker.context);
        marker.series(node_slot(r->chains), marker.context);
        // A record still being made has no chains yet.
        const Node chains = static_cast<Node>(r->chains);
        auto* items = chains ? reinterpret_cast<Node*>(array::get_ptr(chains)) : nullptr;
        for (uint32_t i = 0, n = chains ? array::length_q(chains) : 0; i < n; i++)
            if (items[i]) marker.series(&items[i], marker.context);
    }
    marker.series(node_slot(r->flags), marker.context);
    marker.series(node_slot(r->keys), marker.context);
    // An ownership table keeps only its block's buffer alive here; entries are marked by
    // mark_entries after sweep, so an entry does not keep its own key alive.
    if (r->kind == KIND_OWNERSHIP) {
        // Held weakly: the entries are marked by mark_entries after the sweep.
        marker.series(node_slot(r->block), marker.context);
        return;
    }
    // Marking may rewrite the node handles in key cells when their nodes move, which is why these
    // tables carry a relocation stamp for check_gc.
    if (r->kind == KIND_NODES) {
        const uint32_t* f = flags_of(r);
        for (uint32_t i = 0; i < static_cast<uint32_t>(r->n_buckets); i++) {
            if (!is_live(f, i)) continue;
            auto* cell = reinterpret_cast<Cell*>(block_of(r)->offset_addr() + keys_of(r)[i]);
            // A key whose buffer holds 16-byte units is marked as a block of cells, any other as a
            // plain series.
            if (memory::buffer(cell->data1)->unit() == 16)
                marker.block(&cell->data1, marker.context);
            else
                marker.series(&cell->data1, marker.context);
        }
    }
    // The block's cells are marked by datatype, so for kind 0, maps and words tables the stored
    // values stay alive.
    marker.block(node_slot(r->block), marker.context);
}

// For the entries that sweep kept: marks each key node, and passes the entry's value cells, those
// after the key cell, to cells.
void mark_entries(Node table, const Marker& marker, void (*cells)(Cell* first, Cell* end)) {
    Record* r = rec(table);
    const uint32_t width = static_cast<uint32_t>(entry_width(r));
    const uint32_t* f = flags_of(r);
    for (uint32_t i = 0; i < static_cast<uint32_t>(r->n_buckets); i++) {
        if (!is_live(f, i)) continue;
        auto* cell = reinterpret_cast<Cell*>(block_of(r)->offset_addr() + keys_of(r)[i]);
        marker.series(&cell->data1, marker.context);
        cells(cell + 1, cell + width / 16);
    }
}

// Only node-keyed kinds are swept; an entry whose key node is unmarked is deleted.
void sweep(Node table, bool (*marked)(Node node)) {
    Record* r = rec(table);
    if (r->kind != KIND_NODES && r->kind != KIND_OWNERSHIP) return;
    for (uint32_t i = 0; i < static_cast<uint32_t>(r->n_buckets); i++) {
        if (!is_live(flags_of(r), i)) continue;
        auto* cell = reinterpret_cast<Cell*>(block_of(r)->offset_addr() + keys_of(r)[i]);
        // marked is asked with the handle already updated by marking.
        bool keep = marked(cell->data1);
        if (keep && r->kind == KIND_OWNERSHIP) {
            const Cell& owner = cell[2];  // value cells: the value, its owner, the field word
            // An ownership entry also goes when its owner object's context was not marked.
            if (owner.type() == TYPE_OBJECT && owner.ctx()) keep = marked(owner.ctx());
        }
        if (keep) continue;
        set_deleted(flags_of(r), i);
        r->count--;
        // The cleared header lets rebuild_entries and check_gc skip the entry, and the cleared key
        // keeps the dead handle from being read again.
        cell->header = 0;
        cell->data1 = 0;
    }
}

}  // namespace hashtable
