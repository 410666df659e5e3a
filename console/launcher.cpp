// The last step of start-up: the command line reaches the library, then the
// library's console launcher is called.
#include "console/launcher.h"

#include <cstring>

#include "model/context.h"
#include "datatypes/block.h"
#include "datatypes/file.h"
#include "datatypes/object.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "model/errors.h"
#include "evaluator/interpreter.h"
#include "model/stack.h"
#include "platform/system_info.h"
#include "runtime/sys.h"
#include "services/lexer/lexer.h"

namespace console {

namespace {

// Evaluates a short piece of library code held in C++.
void run(const char* code) {
    Cell* slot = stack::push_slot();
    uint32_t consumed = 0;
    lexer::scan(slot, reinterpret_cast<const uint8_t*>(code), static_cast<uint32_t>(std::strlen(code)), false,
                false, false, &consumed);
    Cell block = *slot;
    stack::mark_native(nullptr);
    Unwind u = interpreter::eval(&block, true);
    if (u == Unwind::error) stack::throw_unwind(u);
    if (u != Unwind::none) fire(err::THROW_USAGE);
    stack::unwind();
}

// `system/script/args` gets the whole command line as one text, as the
// library's `extract-boot-args` expects it.
bool store_command_line() {
    const Cell* sys = context::get(word::load("system"));
    if (sys->type() != TYPE_OBJECT) return false;
    const Cell* script = object::select_word(sys, word::load("script"));
    if (!script || script->type() != TYPE_OBJECT) return false;
    int32_t index = object::find_word(script, word::load("args"));
    if (index < 0) return false;
    Node ctx = script->ctx();  // the cell itself may move while the text is made
    std::string line = platform::get_cmdline(sys::record.argc, sys::record.argv);
    Cell* s = string::rs_make_at(stack::push_slot(), static_cast<uint32_t>(line.size()));
    file::append_os_name(s, line.data(), static_cast<uint32_t>(line.size()));
    context::store(ctx, static_cast<uint32_t>(index), *s);
    stack::pop(1);
    return true;
}

// `system/options/boot` and `system/options/args` straight from the
// program's arguments: the system has split them already, so each stays
// whole whatever it holds (quotes, spaces), as the one text could not tell.
void store_arguments() {
    const Cell* sys = context::get(word::load("system"));
    if (sys->type() != TYPE_OBJECT) return;
    const Cell* options = object::select_word(sys, word::load("options"));
    if (!options || options->type() != TYPE_OBJECT) return;
    int32_t boot = object::find_word(options, word::load("boot"));
    int32_t args = object::find_word(options, word::load("args"));
    if (boot < 0 || args < 0) return;
    Node ctx = options->ctx();
    auto text = [](const char* a) {
        auto n = static_cast<uint32_t>(std::strlen(a));
        Cell* s = string::rs_make_at(stack::push_slot(), n);
        // A byte that is no UTF-8 (a file name's) is kept as the code point
        // that stands for it, and goes back to the system as that byte.
        file::append_os_name(s, a, n);
        return s;
    };
    Cell* list = block::make_at(stack::push_slot(), static_cast<uint32_t>(sys::record.argc));
    for (int i = 1; i < sys::record.argc; ++i) {
        block::rs_append(list, text(sys::record.argv[i]));
        stack::pop(1);
    }
    context::store(ctx, static_cast<uint32_t>(args), *list);
    context::store(ctx, static_cast<uint32_t>(boot), *text(sys::record.argv[0]));
    stack::pop(2);
}

// Standard output failed for good: the settings are saved before the
// process ends, as on every other way out of the console. Whatever fails
// here is no reason to stop the ending.
void save_settings() {
    try {
        Cell* slot = stack::push_slot();
        static const char code[] = "_save-cfg";
        uint32_t consumed = 0;
        lexer::scan(slot, reinterpret_cast<const uint8_t*>(code), sizeof code - 1, false, false, false, &consumed);
        context::bind_library(slot);
        Cell block = *slot;
        (void)interpreter::eval(&block, true);
    } catch (...) {
    }
}

}  // namespace

void launch() {
    const Cell* ctx = context::get(word::load("cli-console-ctx"));
    if (ctx->type() != TYPE_OBJECT) return;
    sys::before_output_exit = save_settings;
    if (sys::record.argc > 0 && store_command_line()) {
        run("extract-boot-args");
        store_arguments();
    }
    run("cli-console-ctx/launch");
}

}  // namespace console
