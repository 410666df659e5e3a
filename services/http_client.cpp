// One synchronous HTTP exchange over libcurl.
//
// libcurl and the libraries it pulls in (TLS, Kerberos, LDAP, SSH ...) are
// loaded at the first request, not at start-up: mapping and relocating them
// took about a third of the start-up of every script, few of which talk
// HTTP.
#include "services/http_client.h"

#include <curl/curl.h>

#include <cstring>
#include <strings.h>
#include <memory>

#include "services/shared_library.h"

namespace http_client {

namespace {

// What the callbacks write into. No C++ exception may cross libcurl's C
// frames: a failed allocation is noted here and the transfer aborted by
// answering fewer bytes than were given.
struct Sink {
    Response* response;
    size_t max_body;
    bool out_of_memory = false;
    bool too_big = false;
    bool header_too_big = false;
    bool body_started = false;
    size_t header_size = 0;  // of the response being received
};

size_t collect(char* data, size_t size, size_t count, void* out) {
    auto* sink = static_cast<Sink*>(out);
    sink->body_started = true;
    if (size * count > sink->max_body - sink->response->body.size()) {
        sink->too_big = true;
        return 0;
    }
    try {
        sink->response->body.append(data, size * count);
    } catch (...) {
        sink->out_of_memory = true;
        return 0;
    }
    return size * count;
}

// Header lines arrive one call each; a status line starts a new response
// (after a redirect or an interim answer), whose headers replace the ones
// gathered so far.
size_t collect_header(char* data, size_t size, size_t count, void* out) {
    auto* sink = static_cast<Sink*>(out);
    size_t n = size * count;
    std::string& text = sink->response->header_text;
    bool status_line = n >= 5 && std::memcmp(data, "HTTP/", 5) == 0;
    sink->header_size = status_line ? n : sink->header_size + n;
    if (sink->header_size > MAX_HEADER_SIZE) {
        sink->header_too_big = true;
        return 0;
    }
    try {
        if (status_line) text.clear();
        else text.append(data, n);
    } catch (...) {
        sink->out_of_memory = true;
        return 0;
    }
    return n;
}

// Called while the transfer runs (at least once a second): a nonzero
// answer ends it.
int progress(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* flag = static_cast<const volatile sig_atomic_t*>(stop);
    return flag && *flag ? 1 : 0;
}

// The value of the Location header in the header text, or "".
std::string location_of(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        size_t end = text.find('\n', i);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(i, end - i);
        i = end + 1;
        if (line.size() < 9 || strncasecmp(line.c_str(), "location:", 9) != 0) continue;
        size_t a = line.find_first_not_of(" \t", 9), b = line.find_last_not_of(" \t\r");
        return a == std::string::npos ? "" : line.substr(a, b - a + 1);
    }
    return "";
}

// The libcurl entry points used here, typed from its own header.
struct Curl {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) init = nullptr;
    decltype(&::curl_easy_setopt) setopt = nullptr;
    decltype(&::curl_easy_perform) perform = nullptr;
    decltype(&::curl_easy_getinfo) getinfo = nullptr;
    decltype(&::curl_easy_cleanup) cleanup = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

// libcurl, loaded and initialised once; null when it cannot be loaded.
const Curl* curl_api() {
    return shared_library::load<Curl>(ZEM_CURL_FILE, [](void* lib, Curl& api) {
        using shared_library::bind;
        return bind(lib, "curl_global_init", &api.global_init) && bind(lib, "curl_easy_init", &api.init) &&
               bind(lib, "curl_easy_setopt", &api.setopt) && bind(lib, "curl_easy_perform", &api.perform) &&
               bind(lib, "curl_easy_getinfo", &api.getinfo) && bind(lib, "curl_easy_cleanup", &api.cleanup) &&
               bind(lib, "curl_slist_append", &api.slist_append) &&
               bind(lib, "curl_slist_free_all", &api.slist_free_all) &&
               api.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    });
}

}  // namespace

Outcome perform(const Request& request, Response* response) {
    const Curl* api = curl_api();
    if (!api) return Outcome::Failed;
    // The handle and the header list are freed on every way out, an
    // exception of our own (a failed allocation) included.
    auto cleanup = [api](CURL* c) { api->cleanup(c); };
    std::unique_ptr<CURL, decltype(cleanup)> curl(api->init(), cleanup);
    if (!curl) return Outcome::Failed;
    auto free_all = [api](curl_slist* l) { api->slist_free_all(l); };
    std::unique_ptr<curl_slist, decltype(free_all)> headers(nullptr, free_all);
    auto add = [&](const std::string& line) {
        curl_slist* more = api->slist_append(headers.get(), line.c_str());
        if (!more) return false;
        headers.release();
        headers.reset(more);
        return true;
    };
    bool added = true;
    for (const auto& [name, value] : request.headers) added = added && add(name + (value.empty() ? ";" : ": " + value));
    for (const std::string& name : request.left_out) added = added && add(name + ":");
    // libcurl's own "Expect: 100-continue" on large bodies is not part of
    // the request asked for.
    added = added && add("Expect:");
    if (!added) return Outcome::OutOfMemory;

    CURL* c = curl.get();
    Sink sink{response, request.max_body};
    api->setopt(c, CURLOPT_URL, request.url.c_str());
    api->setopt(c, CURLOPT_NOSIGNAL, 1L);
    api->setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    api->setopt(c, CURLOPT_MAXREDIRS, 20L);
    // A redirect stays on the web: to another scheme (ftp:, file:, ...) it
    // is refused, whatever libcurl was built to speak.
    if (api->setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") != CURLE_OK)
        api->setopt(c, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    // The interrupt key ends the transfer.
    api->setopt(c, CURLOPT_NOPROGRESS, 0L);
    api->setopt(c, CURLOPT_XFERINFOFUNCTION, progress);
    api->setopt(c, CURLOPT_XFERINFODATA, const_cast<sig_atomic_t*>(request.stop));
    // A server that stops answering ends the request: 60 s to connect, then
    // at most 30 s without a byte, the usual defaults of a system HTTP
    // client, rather than a wait without end.
    api->setopt(c, CURLOPT_CONNECTTIMEOUT, 60L);
    api->setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    api->setopt(c, CURLOPT_LOW_SPEED_TIME, 30L);
    // A body announced longer than the limit ends the transfer before it starts.
    if (request.max_body < static_cast<size_t>(INT64_MAX))
        api->setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
    char error[CURL_ERROR_SIZE] = "";
    api->setopt(c, CURLOPT_ERRORBUFFER, error);
    api->setopt(c, CURLOPT_HTTPHEADER, headers.get());
    api->setopt(c, CURLOPT_WRITEFUNCTION, collect);
    api->setopt(c, CURLOPT_WRITEDATA, &sink);
    api->setopt(c, CURLOPT_HEADERFUNCTION, collect_header);
    api->setopt(c, CURLOPT_HEADERDATA, &sink);
    if (request.method == "HEAD") {
        api->setopt(c, CURLOPT_NOBODY, 1L);
    } else if (request.method == "GET") {
        api->setopt(c, CURLOPT_HTTPGET, 1L);
    } else {
        if (request.method != "POST") api->setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (request.has_body || request.method == "POST") {
            api->setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            api->setopt(c, CURLOPT_POSTFIELDS, request.body.data());
        }
    }
    CURLcode code = api->perform(c);
    if (code == CURLE_ABORTED_BY_CALLBACK) return Outcome::Interrupted;
    // libcurl refuses a header line over its own limit (100 KB) as out of
    // memory, before the body begins, and all of them over 300 KB as a
    // receive error; the limit here is the one for all of them.
    if (sink.header_too_big || (code == CURLE_OUT_OF_MEMORY && !sink.body_started && !sink.out_of_memory) ||
        (code == CURLE_RECV_ERROR && std::strstr(error, "header"))) {
        std::string().swap(response->body);
        std::string().swap(response->header_text);
        return Outcome::HeaderTooBig;
    }
    if (code == CURLE_UNSUPPORTED_PROTOCOL) {
        response->location = location_of(response->header_text);
        if (!response->location.empty()) return Outcome::RedirectRefused;
    }
    bool too_big = sink.too_big || code == CURLE_FILESIZE_EXCEEDED;
    if (sink.out_of_memory || code == CURLE_OUT_OF_MEMORY || too_big) {
        // What was gathered goes now, before the caller raises.
        std::string().swap(response->body);
        std::string().swap(response->header_text);
        return too_big ? Outcome::TooBig : Outcome::OutOfMemory;
    }
    if (code != CURLE_OK) return Outcome::Failed;
    api->getinfo(c, CURLINFO_RESPONSE_CODE, &response->status);
    return Outcome::Done;
}

}  // namespace http_client
