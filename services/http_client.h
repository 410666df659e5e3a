// One synchronous HTTP exchange over libcurl: bytes and texts in, status,
// header text and body bytes out. Knows nothing of values.
#pragma once
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace http_client {

struct Request {
    std::string method;  // "GET", "HEAD", "POST" or any other, upper case
    std::string url;     // escaped, ready to send
    std::vector<std::pair<std::string, std::string>> headers;
    // Headers libcurl would add on its own that are not to be sent.
    std::vector<std::string> left_out;
    bool has_body = false;
    std::string body;
    // The largest body taken; a longer one ends the transfer (TooBig).
    size_t max_body = SIZE_MAX;
    // Set (by a signal handler) to end the transfer (Interrupted).
    const volatile sig_atomic_t* stop = nullptr;
};

// The most header text a response may bring.
constexpr size_t MAX_HEADER_SIZE = 100 * 1024;

struct Response {
    long status = 0;
    std::string header_text;  // the header lines of the last response (after redirects)
    std::string body;
    std::string location;  // a redirect that was not followed (RedirectRefused)
    std::string reason;    // why no response came (Failed): "connection refused", "timed out" ...
};

enum class Outcome {
    Done,         // a response came (of any status)
    Failed,       // no response: no connection, a bad URL, a failed transfer
    OutOfMemory,  // no room for the response (the transfer was aborted)
    TooBig,       // a body longer than max_body, or announced so (the transfer was aborted)
    HeaderTooBig,     // response headers over MAX_HEADER_SIZE
    RedirectRefused,  // a redirect to a scheme other than http or https
    Interrupted,      // `stop` was set during the transfer
};

// Sends the request and waits for the whole response. Redirects to http and
// https are followed (at most 20): 303 goes on as GET without a body (HEAD
// stays HEAD), 301 and 302 turn a POST into a GET without a body, and
// every other method and status keeps the method and the body. The
// Authorization and Cookie headers go only to the host they were given
// for. TLS is libcurl's. Nothing of the transfer is left open on any
// outcome.
Outcome perform(const Request& request, Response* response);

}  // namespace http_client
