// HTTP requests of url! values over the HTTP client: the request built from
// a method word, a header block and data, the answer shaped into a value.
#include "services/http.h"

#include <new>
#include <vector>

#include "datatypes/binary.h"
#include "datatypes/map.h"
#include "datatypes/string.h"
#include "datatypes/url.h"
#include "model/block_storage.h"
#include "model/stack.h"
#include "model/symbol.h"
#include "model/word_storage.h"
#include "model/words.h"
#include "model/errors.h"
#include "evaluator/interpreter.h"
#include "runtime/memory.h"
#include "runtime/sys.h"
#include "runtime/typesets.h"
#include "runtime/unicode.h"
#include "services/http_client.h"
#include "services/simple_io.h"

namespace http {

namespace {

std::string ascii_case(std::string text, bool upper) {
    for (char& c : text) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The text a header name or value is sent as: a word's own spelling (for a
// name), a string as it is, any other value formed; UTF-8. A request body
// (`body`) takes a binary's bytes and any string's text as they are.
std::string text_of(const Cell* value, bool name, bool body = false) {
    Cell v = *value;
    if (name && in(ANY_WORD, v.type())) {
        uint32_t n = 0;
        const char* t = symbol::text(v.symbol(), &n);
        return std::string(t, n);
    }
    std::vector<uint8_t> bytes;
    if (v.type() == TYPE_STRING || (body && (in(ANY_STRING, v.type()) || v.type() == TYPE_BINARY))) {
        binary::collect_bytes(&v, false, 0, true, bytes);
    } else {
        Cell* text = string::rs_make_at(stack::push_slot(), 16);
        string::form_value(&v, text);
        binary::collect_bytes(text, false, 0, true, bytes);
        stack::pop(1);
    }
    return std::string(bytes.begin(), bytes.end());
}

std::string method_text(const Cell* method) {
    uint32_t s = symbol::resolve(method->symbol());
    if (s == symbol::resolve(words::sym::get)) return "GET";
    if (s == symbol::resolve(words::sym::head)) return "HEAD";
    if (s == symbol::resolve(words::sym::post)) return "POST";
    return ascii_case(text_of(method, true), true);
}

// The url's text from its index as UTF-8, with the bytes a request line
// cannot carry (controls, space, non-ASCII and " < > \ ^ ` { | }) escaped;
// escapes already in the text (a url! keeps those of reserved characters)
// are sent as they are, and a percent sign that starts none is escaped.
std::string url_text(const Cell* url) {
    std::vector<uint8_t> bytes;
    Cell u = *url;
    u.header = TYPE_STRING;
    binary::collect_bytes(&u, false, 0, true, bytes);
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    auto hex_digit = [](uint8_t c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    };
    for (size_t i = 0; i < bytes.size(); ++i) {
        uint8_t b = bytes[i];
        bool escape = b <= 32 || b >= 127;
        if (b == '%') escape = !(i + 2 < bytes.size() && hex_digit(bytes[i + 1]) && hex_digit(bytes[i + 2]));
        for (const char* p = "\"<>\\^`{|}"; *p && !escape; ++p) escape = b == static_cast<uint8_t>(*p);
        if (escape) {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

}  // namespace

Cell* parse_headers(const std::string& text, Cell* slot) {
    // Names in order of first appearance, each with its values; a repeated
    // name (in any letter case) gathers its values in the order received.
    struct Field {
        std::string name, lower;
        std::vector<std::string> values;
    };
    std::vector<Field> fields;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    // Header bytes are UTF-8 where they are valid UTF-8, else Latin-1 (the
    // older charset of HTTP header text).
    auto decoded = [](const std::string& bytes) {
        return unicode::lenient_utf8(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0);
    };
    Field* last = nullptr;
    size_t i = 0, n = text.size();
    while (i < n) {
        size_t end = text.find('\n', i);
        if (end == std::string::npos) end = n;
        size_t stop = end;
        if (stop > i && text[stop - 1] == '\r') --stop;
        size_t colon = text.find(':', i);
        if (i < stop && blank(text[i])) {
            // A folded line continues the value before it, joined by one space.
            size_t v = i;
            while (v < stop && blank(text[v])) ++v;
            size_t w = stop;
            while (w > v && blank(text[w - 1])) --w;
            if (last && w > v) last->values.back() += " " + decoded(text.substr(v, w - v));
        } else if (colon != std::string::npos && colon < stop && colon > i) {
            std::string name = decoded(text.substr(i, colon - i));
            size_t v = colon + 1;
            while (v < stop && blank(text[v])) ++v;
            size_t w = stop;
            while (w > v && blank(text[w - 1])) --w;
            std::string value = decoded(text.substr(v, w - v));
            std::string lower = ascii_case(name, false);
            Field* f = nullptr;
            for (Field& e : fields)
                if (e.lower == lower) f = &e;
            if (!f) {
                fields.push_back({name, lower, {}});
                f = &fields.back();
            }
            f->values.push_back(value);
            last = f;
        } else {
            last = nullptr;
        }
        i = end + 1;
    }
    Cell* pairs = block::make_at(stack::push_slot(), static_cast<uint32_t>(fields.size() * 2 + 1));
    for (const Field& f : fields) {
        Cell w{TYPE_UNSET, 0, 0, 0};
        word::make_at(symbol::make_utf8(reinterpret_cast<const uint8_t*>(f.name.data()),
                                        static_cast<uint32_t>(f.name.size())),
                      &w);
        w.header = TYPE_SET_WORD;
        block::rs_append(pairs, &w);
        if (f.values.size() == 1) {
            string::load_in(reinterpret_cast<const uint8_t*>(f.values[0].data()),
                            static_cast<uint32_t>(f.values[0].size()), pairs, 0);
        } else {
            Cell* list = block::make_in(pairs, static_cast<int32_t>(f.values.size()));
            Cell held = *list;
            for (const std::string& v : f.values)
                string::load_in(reinterpret_cast<const uint8_t*>(v.data()), static_cast<uint32_t>(v.size()), &held,
                                0);
        }
    }
    Cell backing = *pairs;
    map::make_at(slot, &backing, 0);
    stack::pop(1);
    return slot;
}

namespace {

// A header line is its name, a colon and its value: a line end (or a NUL,
// which ends the text libcurl reads) in either would make lines of its own.
// A name is also no name with a colon or a blank in it.
bool header_safe(const std::string& text, bool name) {
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\0') return false;
        if (name && (c == ':' || c == ' ' || c == '\t')) return false;
    }
    return !name || !text.empty();
}

}  // namespace

Cell* request_http(Cell* method, Cell* url, Cell* headers, Cell* data, bool binary, bool lines, bool info) {
    http_client::Request request;
    request.method = method_text(method);
    // The method goes into the request line as it is: one token.
    if (!header_safe(request.method, true)) fire(err::INVALID_ARG, method);
    request.url = url_text(url);
    if (headers && headers->type() == TYPE_BLOCK) {
        Cell h = *headers;
        uint32_t count = block::rs_length_q(&h);
        for (uint32_t k = 0; k + 1 < count; k += 2) {
            Cell name = *block::rs_abs_at(&h, h.head() + k);
            Cell value = *block::rs_abs_at(&h, h.head() + k + 1);
            std::string name_text = text_of(&name, true), value_text = text_of(&value, false);
            // Refused before anything is sent.
            if (!header_safe(name_text, true)) fire(err::INVALID_ARG, &name);
            if (!header_safe(value_text, false)) fire(err::INVALID_ARG, &value);
            request.headers.emplace_back(std::move(name_text), std::move(value_text));
        }
        // The caller's headers are all that is sent: libcurl's own form type
        // for a body is left out unless the block names one.
        bool typed = false;
        for (const auto& field : request.headers) typed = typed || ascii_case(field.first, false) == "content-type";
        if (!typed) request.left_out.push_back("Content-Type");
    } else {
        request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                           {"Accept-Charset", "UTF-8"},
                           {"User-Agent", "Mozilla/5.0 (Windows NT 6.1; Win64; x64)"}};
    }
    // GET and HEAD send no body; a string goes as its UTF-8 text, a binary
    // as its bytes from its index.
    if (data && data->type() != TYPE_NONE && request.method != "GET" && request.method != "HEAD") {
        request.has_body = true;
        request.body = text_of(data, false, true);
    }

    // A body must fit in one series.
    request.max_body = memory::MAX_SERIES_SIZE;
    request.stop = &sys::interrupt_pending;
    http_client::Response response;
    http_client::Outcome outcome;
    try {
        outcome = http_client::perform(request, &response);
    } catch (const std::bad_alloc&) {
        outcome = http_client::Outcome::OutOfMemory;
    }
    if (outcome == http_client::Outcome::OutOfMemory) fire(err::NO_MEMORY);
    // An answer longer than a series can hold, announced or as it came:
    // refused as a file that large is, before its memory is asked for.
    if (outcome == http_client::Outcome::TooBig) simple_io::fail_open(url, "response too large");
    if (outcome == http_client::Outcome::Interrupted) {
        // The transfer is over and its handle freed: the halt now, as the
        // key halts any evaluation (when nothing takes the halt, the key is
        // dropped and the request failed).
        if (Unwind u = interpreter::take_interrupt(); u != Unwind::none) stack::throw_unwind(u);
        return nullptr;
    }
    if (outcome == http_client::Outcome::HeaderTooBig) simple_io::fail_open(url, "response header too large");
    if (outcome == http_client::Outcome::RedirectRefused) {
        Cell* location = string::load_at(reinterpret_cast<const uint8_t*>(response.location.data()),
                                         static_cast<uint32_t>(response.location.size()), stack::push_slot(), 0);
        location->header = TYPE_URL;
        simple_io::fail_open(location, "redirect to a scheme other than http or https");
    }
    if (outcome == http_client::Outcome::Failed) {
        // No answer came: no-connect, and why in arg2.
        Cell target = *url;
        stack::push(&target);
        Cell* why = string::load_at(reinterpret_cast<const uint8_t*>(response.reason.data()),
                                    static_cast<uint32_t>(response.reason.size()), stack::push_slot(), 0);
        fire(err::NO_CONNECT, &target, why);
    }
    // A body no series can hold is refused before it is measured in 32 bits.
    if (response.body.size() > memory::MAX_SERIES_SIZE) {
        std::string().swap(response.body);
        simple_io::fail_open(url, "response too large");
    }

    Cell* result = stack::push_slot();
    *result = Cell{TYPE_NONE, 0, 0, 0};
    if (info) block::make_at(result, 3);
    Cell* body = stack::push_slot();
    const auto* bytes = reinterpret_cast<const uint8_t*>(response.body.data());
    auto size = static_cast<uint32_t>(response.body.size());
    if (binary) {
        binary::load_in(bytes, size, nullptr);
        *body = *(stack::top - 1);
        stack::pop(1);
    } else if (lines) {
        simple_io::split_lines(bytes, size, body, url);
    } else {
        simple_io::load_text(bytes, size, body, url);
    }
    if (info) {
        Cell status{TYPE_INTEGER, 0, static_cast<uint32_t>(response.status), 0};
        block::rs_append(result, &status);
        Cell* map = stack::push_slot();
        parse_headers(response.header_text, map);
        block::rs_append(result, map);
        stack::pop(1);
        block::rs_append(result, body);
    } else {
        *result = *body;
    }
    stack::pop(1);
    return result;
}

void init() { url::http_request = request_http; }

}  // namespace http
