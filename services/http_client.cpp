// One synchronous HTTP exchange over libcurl.
//
// libcurl and the libraries it pulls in (TLS, Kerberos, LDAP, SSH ...) are
// loaded at the first request, not at start-up: mapping and relocating them
// took about a third of the start-up of every script, few of which talk
// HTTP.
#include "services/http_client.h"

#include <curl/curl.h>

#include <cctype>
#include <cstring>
#include <strings.h>
#include <memory>

#include "runtime/sys.h"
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
    decltype(&::curl_easy_strerror) strerror = nullptr;
};

// libcurl, loaded and initialised once; null when it cannot be loaded.
const Curl* curl_api() {
    return shared_library::load<Curl>(ZEM_CURL_FILE, [](void* lib, Curl& api) {
        using shared_library::bind;
        return bind(lib, "curl_global_init", &api.global_init) && bind(lib, "curl_easy_init", &api.init) &&
               bind(lib, "curl_easy_setopt", &api.setopt) && bind(lib, "curl_easy_perform", &api.perform) &&
               bind(lib, "curl_easy_getinfo", &api.getinfo) && bind(lib, "curl_easy_cleanup", &api.cleanup) &&
               bind(lib, "curl_slist_append", &api.slist_append) &&
               bind(lib, "curl_slist_free_all", &api.slist_free_all) && bind(lib, "curl_easy_strerror", &api.strerror) &&
               api.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    });
}

// One exchange as a redirect leaves the request: its url, method and
// whether the body goes; `next` gets the resolved target of a 3xx answer.
struct Hop {
    std::string url, method;
    bool has_body = false;
    bool private_headers = true;  // Authorization and Cookie go (the first host)
    std::string next;
};

// The scheme, host and port of a URL, in lower case: a redirect elsewhere
// does not carry the credentials given for the first host.
std::string origin_of(const std::string& url) {
    size_t start = url.find("://");
    if (start == std::string::npos) return url;
    std::string origin = url.substr(0, url.find_first_of("/?#", start + 3));
    for (char& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return origin;
}

bool web_scheme(const std::string& url) {
    return strncasecmp(url.c_str(), "http://", 7) == 0 || strncasecmp(url.c_str(), "https://", 8) == 0;
}

bool private_header(const std::string& name) {
    return strcasecmp(name.c_str(), "Authorization") == 0 || strcasecmp(name.c_str(), "Cookie") == 0;
}

// Why a transfer that brought no response failed, in words.
std::string reason_of(const Curl* api, CURL* c, CURLcode code, const char* error) {
    switch (code) {
    case CURLE_COULDNT_CONNECT: {
        long os_errno = 0;
        api->getinfo(c, CURLINFO_OS_ERRNO, &os_errno);
        return os_errno == 0 ? "connection refused" : sys::error_reason(static_cast<int>(os_errno));
    }
    case CURLE_OPERATION_TIMEDOUT: return "timed out";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return "host not found";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED: return std::string("TLS: ") + (*error ? error : api->strerror(code));
    default: return *error ? error : api->strerror(code);
    }
}

// One exchange, as `hop` has the request; a redirect is not followed.
Outcome exchange(const Curl* api, const Request& request, Hop& hop, Response* response) {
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
    for (const auto& [name, value] : request.headers)
        if (hop.private_headers || !private_header(name)) added = added && add(name + (value.empty() ? ";" : ": " + value));
    for (const std::string& name : request.left_out) added = added && add(name + ":");
    // libcurl's own "Expect: 100-continue" on large bodies is not part of
    // the request asked for.
    added = added && add("Expect:");
    if (!added) return Outcome::OutOfMemory;

    CURL* c = curl.get();
    Sink sink{response, request.max_body};
    api->setopt(c, CURLOPT_URL, hop.url.c_str());
    api->setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Redirects are followed by perform, which decides what each keeps.
    api->setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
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
    if (hop.method == "HEAD") {
        api->setopt(c, CURLOPT_NOBODY, 1L);
    } else if (hop.method == "GET") {
        api->setopt(c, CURLOPT_HTTPGET, 1L);
    } else {
        if (hop.method != "POST") api->setopt(c, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
        if (hop.has_body || hop.method == "POST") {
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
    bool too_big = sink.too_big || code == CURLE_FILESIZE_EXCEEDED;
    if (sink.out_of_memory || code == CURLE_OUT_OF_MEMORY || too_big) {
        // What was gathered goes now, before the caller raises.
        std::string().swap(response->body);
        std::string().swap(response->header_text);
        return too_big ? Outcome::TooBig : Outcome::OutOfMemory;
    }
    if (code != CURLE_OK) {
        response->reason = reason_of(api, c, code, error);
        return Outcome::Failed;
    }
    api->getinfo(c, CURLINFO_RESPONSE_CODE, &response->status);
    hop.next.clear();
    char* next = nullptr;
    long status = response->status;
    bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (redirect && api->getinfo(c, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next) hop.next = next;
    return Outcome::Done;
}

}  // namespace

Outcome perform(const Request& request, Response* response) {
    const Curl* api = curl_api();
    if (!api) {
        response->reason = "no HTTP library";
        return Outcome::Failed;
    }
    Hop hop{request.url, request.method, request.has_body, true, {}};
    const std::string first = origin_of(request.url);
    for (int redirects = 0;; ++redirects) {
        Outcome outcome = exchange(api, request, hop, response);
        if (outcome != Outcome::Done || hop.next.empty()) return outcome;
        std::string().swap(response->body);
        // A redirect stays on the web: to another scheme (ftp:, file:, ...)
        // it is refused, whatever libcurl was built to speak.
        if (!web_scheme(hop.next)) {
            response->location = hop.next;
            return Outcome::RedirectRefused;
        }
        if (redirects == 20) {
            response->reason = "redirect loop";
            return Outcome::Failed;
        }
        long status = response->status;
        if ((status == 303 && hop.method != "HEAD") || ((status == 301 || status == 302) && hop.method == "POST")) {
            hop.method = "GET";
            hop.has_body = false;
        }
        hop.url = hop.next;
        hop.private_headers = hop.private_headers && origin_of(hop.url) == first;
        response->header_text.clear();
        response->status = 0;
    }
}

}  // namespace http_client
