#include "core/net/opener.h"

#include <QString>

#include <algorithm>
#include <cctype>

namespace opener {
namespace {

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

Reply finish(http::Response response) {
    if (response.status < 200 || response.status >= 300)
        throw http::Error(
            http::Fail::status,
            QStringLiteral("The server answered with status %1.").arg(response.status),
            response.status, std::move(response.body));
    return {response.status, std::move(response.headers), std::move(response.body)};
}

}  // namespace

std::string Reply::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (same_name(key, name)) return value;
    return {};
}

Reply urlopen(http::Request request, std::chrono::milliseconds timeout, const Whole& whole) {
    request.idle_timeout = timeout;
    request.deadline = whole.deadline;
    request.max_bytes = whole.max_bytes;
    return finish(http::perform(request));
}

Reply urlopen(http::Request request, std::chrono::milliseconds timeout, const http::Sink& sink) {
    request.idle_timeout = timeout;
    return finish(http::perform(request, sink));
}

}  // namespace opener
