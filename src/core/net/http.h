#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/error.h"

// The one HTTPS client of the program. Every request is https only (redirects included, at most
// five; a request with a body follows one only within its own origin, and fails as
// `Fail::network` when sent elsewhere), verified against the system's certificates plus the
// program's own PEM bundle ("cacert.pem" beside the program), bounded by an idle timeout, an
// optional whole-request deadline, a size cap and a stop flag. Any thread may call it; each call
// has its own handle.
namespace http {

// What went wrong below the level of an HTTP answer. `status` is an answer the server gave
// with an error status; the others mean there was no usable answer.
enum class Fail {
    network = 1,  // no connection, connection cut, a body short of its Content-Length, a body
                  // redirected to another origin
    tls,          // certificate or handshake trouble
    timeout,      // nothing arrived for the idle timeout, or the deadline passed
    too_large,    // the body passed the size cap, or its announced length did
    stopped,      // the stop flag was set
    refused,      // not an https address, too many redirects, a host refused under test
    status,       // an HTTP error status (see `Error::status` and `Error::body`)
};

class Error : public core::Error {
public:
    Error(Fail kind, const QString& message, long status = 0, std::string body = {})
        : core::Error(static_cast<int>(kind), message), status_(status), body_(std::move(body)) {}
    Fail kind() const { return static_cast<Fail>(code()); }
    long status() const { return status_; }
    const std::string& body() const { return body_; }

private:
    long status_;
    std::string body_;
};

struct Header {
    std::string name;
    std::string value;
    // A secret header (an access key) is sent only to the origin (scheme, host and port) of the
    // first address; a redirect elsewhere drops it.
    bool secret = false;
};

// Receives the body as it streams in; returns false to stop the transfer (a `stopped` error).
using Sink = std::function<bool(const char* data, std::size_t size)>;
// Fills `buffer` with at most `size` bytes of the upload body and returns how many (0: end).
using Source = std::function<std::size_t(char* buffer, std::size_t size)>;

struct Request {
    std::string url;
    std::string method = "GET";
    std::vector<Header> headers;
    std::string body;  // a small request body (POST/PUT), used when `source` is empty
    Source source;     // a streamed request body of `source_size` bytes
    std::int64_t source_size = -1;
    std::chrono::milliseconds idle_timeout{10000};  // for connecting and between two reads
    std::chrono::milliseconds deadline{0};          // the whole request; 0: none
    // Cap of the body received; -1: none. A 2xx answer announcing a longer body is refused as
    // `too_large` before its first byte reaches the sink, and no byte past the cap ever does.
    std::int64_t max_bytes = -1;
    const std::atomic<bool>* stop = nullptr;
    // Called once before the first byte of a 2xx body, with the announced length (-1: none).
    std::function<void(std::int64_t content_length)> on_body;
};

struct Response {
    long status = 0;
    std::string body;  // the body when no sink was given (error statuses always keep theirs)
    std::string content_type;
    std::int64_t content_length = -1;  // as announced; -1 when not
    std::int64_t received = 0;         // body bytes received
    std::string url;                   // the address that answered, after redirects
    // The answer's header lines as sent (name, value), without the status line.
    std::vector<std::pair<std::string, std::string>> headers;
};

// Performs the request. The body of a 2xx answer goes to `sink` when given, else into
// `Response::body`. An answer with an error status (4xx, 5xx) is returned with its body (capped
// at 64 KiB) and does not throw: callers tell it apart from a network failure by `status`.
// Throws `http::Error` for every failure without an answer.
Response perform(const Request& request, const Sink& sink = {});

// A GET whose 2xx body is returned whole; every other outcome throws (an error status as
// `Fail::status`, carrying its body).
std::string get(const std::string& url, const std::vector<Header>& headers,
                std::chrono::milliseconds timeout, std::int64_t max_bytes);

// True for an "https:" address with a host: the only addresses taken from a service's reply.
bool is_https(const std::string& url);
// The address when it is https, else "".
std::string https_or_empty(const std::string& url);

// Percent-encodes one path segment (everything but A-Z a-z 0-9 - . _ ~).
std::string encode_segment(const std::string& text);
// Web-form encoding: blanks become "+", A-Z a-z 0-9 _ . - ~ stay, the rest %XX (upper case).
std::string form_encode(const QString& text);

// The program's own certificate bundle: "cacert.pem" in the program's folder.
QString ca_file();

// Test seam: when on, any host other than 127.0.0.1, ::1 or localhost is refused, so a test can
// never reach the outside world.
void set_loopback_only(bool on);

}  // namespace http
