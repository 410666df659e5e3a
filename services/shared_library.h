// System libraries opened at their first use rather than at start-up: a
// library that few scripts need (and the dozens it pulls in) then costs
// nothing to the others. Their file names (libfoo.so.N) come from the build.
#pragma once
#include <dlfcn.h>

namespace shared_library {

// The library by its file name; null when it cannot be loaded.
inline void* open(const char* file_name) { return dlopen(file_name, RTLD_NOW | RTLD_LOCAL); }

// The entry point `name` of the library into *out, typed as the caller
// declares it (with decltype of the library's own declaration).
template <typename F>
bool bind(void* library, const char* name, F* out) {
    *out = reinterpret_cast<F>(dlsym(library, name));
    return *out != nullptr;
}

// The entry points of a library opened once, at the first call: `bind_all`
// fills an Api with them (through `bind`) and answers whether the library is
// ready. Null when it cannot be loaded, lacks one or is not ready.
template <typename Api, typename BindAll>
const Api* load(const char* file_name, BindAll bind_all) {
    static Api api;
    static const bool ok = [&] {
        void* library = open(file_name);
        return library && bind_all(library, api);
    }();
    return ok ? &api : nullptr;
}

}  // namespace shared_library
