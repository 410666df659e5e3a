// One synchronous HTTP exchange over libcurl.
//
// libcurl and the libraries it pulls in (TLS, Kerberos, LDAP, SSH ...) are
// loaded at the first request, not at start-up: mapping and relocating them
// took about a third of the start-up of every script, few of which talk
// HTTP.
#include "services/http_client.h"

#include <curl/curl.h>

#include "services/shared_library.h"

namespace http_client {

namespace {

size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Header lines arrive one call each; a status line starts a new response
// (after a redirect or an interim answer), whose headers replace the ones
// gathered so far.
size_t collect_header(char* data, size_t size, size_t count, void* out) {
    size_t n = size * count;
    auto* text = static_cast<std::string*>(out);
    if (n >= 5 && std::string(data, 5) == "HTTP/") text->clear();
    else text->append(data, n);
    return n;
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

bool perform(const Request& request, Response* response) {
    const Curl* api = curl_api();
    if (!api) return false;
    CURL* curl = api->init();
    if (!curl) return false;
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers)
        headers = api->slist_append(headers, (name + (value.empty() ? ";" : ": " + value)).c_str());
    for (const std::string& name : request.left_out) headers = api->slist_append(headers, (name + ":").c_str());
    // libcurl's own "Expect: 100-continue" on large bodies is not part of
    // the request asked for.
    headers = api->slist_append(headers, "Expect:");

    api->setopt(curl, CURLOPT_URL, request.url.c_str());
    api->setopt(curl, CURLOPT_NOSIGNAL, 1L);
    api->setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    api->setopt(curl, CURLOPT_MAXREDIRS, 20L);
    // A server that stops answering ends the request: 60 s to connect, then
    // at most 30 s without a byte, the usual defaults of a system HTTP
    // client, rather than a wait without end.
    api->setopt(curl, CURLOPT_CONNECTTIMEOUT, 60L);
    api->setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    api->setopt(curl, CURLOPT_LOW_SPEED_TIME, 30L);
    api->setopt(curl, CURLOPT_HTTPHEADER, headers);
    api->setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    api->setopt(curl, CURLOPT_WRITEDATA, &response->body);
    api->setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
    api->setopt(curl, CURLOPT_HEADERDATA, &response->header_text);
    if (request.method == "HEAD") {
        api->setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (request.method == "GET") {
        api->setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        if (request.method != "POST") api->setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (request.has_body || request.method == "POST") {
            api->setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            api->setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        }
    }
    CURLcode code = api->perform(curl);
    if (code == CURLE_OK) api->getinfo(curl, CURLINFO_RESPONSE_CODE, &response->status);
    api->slist_free_all(headers);
    api->cleanup(curl);
    return code == CURLE_OK;
}

}  // namespace http_client
