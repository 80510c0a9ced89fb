#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/net/http.h"

// The one way the program opens its requests to the maker's services (the update check, the
// installer download, the help chat). Every request is https, redirects included, and trusts the
// system's certificates plus the program's own bundle ("cacert.pem" in the program's folder),
// read anew for each request; a missing or broken bundle leaves the system's alone. Nothing is
// shared between calls: any thread may call, several at once.
namespace opener {

// The answer of a request whose status was 2xx.
struct Reply {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // as the server sent them
    std::string body;                                          // empty when streamed
    // The first header of that name (any letter case); "" when there is none.
    std::string header(std::string_view name) const;
};

// Bounds of a reply read whole.
struct Whole {
    std::int64_t max_bytes = 1 << 20;
    std::chrono::milliseconds deadline{60000};  // the whole request, redirects included
};

// Sends `request` and reads the reply whole. `timeout` bounds connecting and every wait for
// data; `whole` bounds the body's size and the request's total time. Throws http::Error: a
// reply whose status is not 2xx as `Fail::status` with its status and body (at most 64 KiB);
// a redirect away from https as `Fail::refused`; a body past the cap as `Fail::too_large`; the
// deadline or a silent server as `Fail::timeout`; certificate trouble as `Fail::tls`.
Reply urlopen(http::Request request, std::chrono::milliseconds timeout, const Whole& whole = {});

// Sends `request` and hands a 2xx body to `sink` in chunks as it arrives (the caller's own stop
// and cap apply). Only `timeout` bounds it: a long download that keeps arriving is not cut.
// Fails as above; the reply's `body` stays empty.
Reply urlopen(http::Request request, std::chrono::milliseconds timeout, const http::Sink& sink);

}  // namespace opener
