// Symbols: the symbol table, interning through its hash, aliases by case,
// the string form made on first use, and text comparison.
#include "model/symbol.h"

#include <cstring>

#include "model/block_storage.h"
#include "runtime/case_folding.h"
#include "runtime/collector.h"
#include "runtime/hashtable.h"
#include "runtime/memory.h"
#include "runtime/unicode.h"

namespace symbol {

// Node of the symbol table block; stays 0 until make_table runs, and resolve answers an id
// unchanged while it is 0.
Node table = 0;
// Node of the table's hash; stays 0 until make_index runs, so interning needs both start-up steps
// first.
Node index = 0;

namespace {

// The table's hash, then the table, right after the root block.
void mark_roots() {
    // Each root is marked only once it exists, so a collection between make_table and make_index
    // marks just the table.
    if (index) collector::mark_table(&index);
    if (table) collector::mark_block_node(&table);
}

}  // namespace

void make_table() {
    // The table lives inside the root block, TABLE_SLOTS cells at first.
    table = block::make_in(&memory::root_block, TABLE_SLOTS)->node();
    collector::register_mark_callback(mark_roots, collector::MarkOrder::AFTER_ROOT_BLOCK);
    // From here on the hash tables turn a symbol id into its alias through resolve.
    hashtable::resolve_symbol = resolve;
}

void make_index() {
    // A temporary block cell over the table, index 0, so the hash covers the table from its first
    // entry; make_table must run first, or table is still 0.
    Cell block{TYPE_BLOCK, 0, table, 0};
    index = hashtable::init(TABLE_SLOTS, &block, hashtable::KIND_WORDS, 1);
}

uint32_t make_utf8(const uint8_t* text, uint32_t length) {
    // false asks for the exact spelling: a case twin becomes a new entry with an alias rather than
    // answering the older id.
    return hashtable::put_symbol(index, text, length, false);
}

uint32_t make(const char* text) {
    return make_utf8(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(std::strlen(text)));
}

uint32_t make_from_string(Cell* str) {
    int32_t length = -1;
    // to_utf8 fills in the byte length, which is then passed on unchanged.
    const uint8_t* text = unicode::to_utf8(str, &length);
    return make_utf8(text, static_cast<uint32_t>(length));
}

uint32_t make_variant(const char* text) {
    return hashtable::put_symbol(index, reinterpret_cast<const uint8_t*>(text),
                                 static_cast<uint32_t>(std::strlen(text)), true);
}

// Ids count from 1, so id 1 is cell 0 and id 5 is cell 4; the pointer is read through the table
// node each call.
Cell* entry(uint32_t id) { return reinterpret_cast<Cell*>(memory::buffer(table)->offset_addr()) + (id - 1); }

// Word 1 read as signed, so -1 means no alias.
int32_t alias_of(uint32_t id) { return static_cast<int32_t>(entry(id)->data1); }

const char* text(uint32_t id, uint32_t* length) {
    const SeriesBuffer* s = memory::buffer(entry(id)->data3);
    // Bytes from offset to tail; the NUL kept past the tail is not counted.
    if (length) *length = s->tail - s->offset;
    return reinterpret_cast<const char*>(s->data_at(0));
}

void get_c_string(Cell* e) {
    // The string form is made once per symbol and then reused.
    if (e->data2) return;
    // The id comes back from the entry's place in the table: entry(5) - entry(1) is 4, giving id
    // 5.
    const uint32_t id = static_cast<uint32_t>(e - entry(1)) + 1;
    uint32_t length;
    const char* bytes = text(id, &length);
    // A spelling that begins with U+FEFF keeps it.
    Node str = unicode::load_utf8(reinterpret_cast<const uint8_t*>(bytes), length, 0, nullptr, false, false);
    // The entry is looked up again after load_utf8 instead of writing through e.
    entry(id)->data2 = str;
}

Cell* to_c_string(uint32_t id) {
    get_c_string(entry(id));
    return entry(id);
}

int32_t compare(const Cell* a, const Cell* b, int32_t op) {
    // Operations 2, 8 and 10 compare code points exactly; every other op folds case first.
    const bool strict = op == 2 || op == 8 || op == 10;
    const SeriesBuffer* x = memory::buffer(a->data3);
    const SeriesBuffer* y = memory::buffer(b->data3);
    const uint8_t *p = x->data_at(0), *pe = p + (x->tail - x->offset);
    const uint8_t *q = y->data_at(0), *qe = q + (y->tail - y->offset);
    while (p < pe && q < qe) {
        int32_t c, d;
        p = unicode::fast_decode_utf8_char(p, pe, &c);
        q = unicode::fast_decode_utf8_char(q, qe, &d);
        // A negative code point from a bad byte sequence is compared as it is, without folding.
        if (!strict && c >= 0 && d >= 0) {
            c = static_cast<int32_t>(case_folding::change_char(static_cast<uint32_t>(c), true));
            d = static_cast<int32_t>(case_folding::change_char(static_cast<uint32_t>(d), true));
        }
        // The first differing code point decides, so with folding "Abc" and "abd" give -1 from the
        // third code point.
        if (c != d) return c < d ? -1 : 1;
    }
    // When one text is a prefix of the other, the longer sorts after it: "ab" against "abc" gives
    // -1.
    if (p < pe) return 1;
    if (q < qe) return -1;
    return 0;
}

}  // namespace symbol
