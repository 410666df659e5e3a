// The first build of zem, without a library: loads the library's Zem
// sources with its own lexer, in the order given, and writes them as one
// compact ZEMBIN boot image. The build embeds that image in the
// final program.
// A routine or native may be named in its source by the issue of its C++
// name, dashed (`make routine! [[spec] #json-read]`): the index comes from
// the routine and native tables here, so that no index is written twice.
//   zem_image OUTPUT SOURCE...
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/startup.h"
#include "console/input.h"
#include "datatypes/block.h"
#include "gui/draw.h"
#include "gui/terminal/backend.h"
#include "library/routines.h"
#include "model/errors.h"
#include "model/native_table.h"
#include "model/stack.h"
#include "model/symbol.h"
#include "runtime/typesets.h"
#include "services/lexer/lexer.h"
#include "services/zembin/zembin.h"

// This program carries no library of its own.
extern const uint8_t zem_boot_image[] = {0};
extern const size_t zem_boot_image_size = 0;

namespace {

// The table index of each routine and native, by its dashed C++ name.
std::unordered_map<std::string, int32_t> indexes(bool natives) {
    std::unordered_map<std::string, int32_t> table;
    auto add = [&table](int32_t index, std::string name) {
        for (char& c : name)
            if (c == '_') c = '-';
        while (!name.empty() && name.back() == '-') name.pop_back();  // if_ and the like
        table.emplace(name, index);
    };
#define X(index, name, ...) add(index, #name);
    if (natives) {
        ZEM_NATIVES(X)
    } else {
        ZEM_LIBRARY_ROUTINES(X)
        ZEM_CONSOLE_ROUTINES(X)
        ZEM_GUI_ROUTINES(X)
        ZEM_GUI_DRAW_ROUTINES(X)
    }
#undef X
    return table;
}

bool word_is(const Cell& c, const char* text) {
    if (c.type() != TYPE_WORD) return false;
    uint32_t length = 0;
    const char* spelling = symbol::text(c.symbol(), &length);
    return length == std::strlen(text) && std::memcmp(spelling, text, length) == 0;
}

// Puts the index in place of each `#name` of `make routine! [spec #name]`
// and `make native! [spec #name]` in the block and the blocks inside it.
// Answers the first name no table knows, or an empty text.
std::string resolve(Cell blk) {
    static const auto routines = indexes(false), natives = indexes(true);
    uint32_t n = block::rs_length_q(&blk);
    for (uint32_t i = 0; i < n; ++i) {
        Cell* cells = block::rs_head(&blk);
        if (in(ANY_BLOCK, cells[i].type())) {
            std::string bad = resolve(cells[i]);
            if (!bad.empty()) return bad;
        }
        if (i + 2 >= n || !word_is(cells[i], "make") || cells[i + 2].type() != TYPE_BLOCK) continue;
        bool routine = word_is(cells[i + 1], "routine!");
        if (!routine && !word_is(cells[i + 1], "native!")) continue;
        Cell spec = cells[i + 2];
        if (block::rs_length_q(&spec) != 2 || block::rs_head(&spec)[1].type() != TYPE_ISSUE) continue;
        uint32_t length = 0;
        const char* text = symbol::text(block::rs_head(&spec)[1].symbol(), &length);
        std::string name(text, length);
        const auto& table = routine ? routines : natives;
        auto found = table.find(name);
        if (found == table.end()) return name;
        block::rs_head(&spec)[1] = int_cell(found->second);
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: zem_image OUTPUT SOURCE...\n");
        return 2;
    }
    startup::machine_start(0, nullptr);
    startup::init();
    memory::starting = 0;
    const char* current = "";
    try {
        Cell all = *block::make_at(stack::push_slot(), 64);
        for (int i = 2; i < argc; ++i) {
            current = argv[i];
            std::ifstream in(argv[i], std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "zem_image: cannot read %s\n", argv[i]);
                return 1;
            }
            std::vector<uint8_t> text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            Cell* slot = stack::push_slot();
            *slot = Cell{TYPE_UNSET, 0, 0, 0};
            uint32_t consumed = 0;
            lexer::scan(slot, text.data(), static_cast<uint32_t>(text.size()), false, false, false, &consumed);
            std::string unknown = resolve(*slot);
            if (!unknown.empty()) {
                std::fprintf(stderr, "zem_image: %s: no routine or native #%s\n", argv[i], unknown.c_str());
                return 1;
            }
            block::append_block(&all, slot);
            stack::pop(1);
        }
        current = argv[1];
        Cell image;
        zembin::encode_boot(&all, &image);
        SeriesBuffer* s = series_of(&image);
        std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(s->data_at(0)), s->count());
        if (!out) {
            std::fprintf(stderr, "zem_image: cannot write %s\n", argv[1]);
            return 1;
        }
    } catch (const ErrorThrown& e) {
        std::fprintf(stderr, "zem_image: %s: %s error %s\n", current, errors::category_word(e.id.category),
                     errors::id_word(e.id));
        return 1;
    }
    startup::cleanup();
    return 0;
}
