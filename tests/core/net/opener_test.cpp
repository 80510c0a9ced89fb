/*
 * Tests the opener, a layer over the HTTP client that turns error statuses into exceptions and
 * sets limits on time and size. Local servers answer by path, and urlopen() is called in two ways:
 * without a sink it returns the whole body in the reply, with one it hands the bytes over as they
 * come. The tests check that headers, redirects and errors behave alike in both forms, and that
 * the limits differ between them.
 */
#include "core/net/opener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "support/https_fixture.h"

using namespace std::chrono_literals;
using testsupport::Conn;
using testsupport::HttpRequest;

namespace {

class Opener : public testsupport::HttpsTest {};

// For requests whose timing is not under test: room for a slow sanitizer build on a busy machine.
constexpr std::chrono::seconds kPatient{30};

// Takes a callable so that calls with and without a sink or limits can share it. A call that does
// not throw is recorded as a failure before the placeholder value is returned.
http::Fail fail_of(const std::function<void()>& open) {
    try {
        open();
    } catch (const http::Error& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no error";
    return http::Fail::network;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST_F(Opener, RepliesCarryHeadersAndErrorStatusesRaiseWithTheirBody) {
    auto server = start([](const HttpRequest& r, Conn& c) {
        if (r.path == "/moved")
            c.send(302, "", "text/plain", {"Location: /ok"});
        else if (r.path == "/ok")
            c.send(200, "{\"a\":1}", "application/json", {"X-Feed: seven"});
        else
            c.send(r.path == "/broken" ? 500 : 404, "{\"error\":\"not here\"}");
    });
    http::Request r;
    r.url = server->url("/moved");
    const opener::Reply ok = opener::urlopen(r, kPatient);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "{\"a\":1}");
    // The headers belong to the final answer, not to the redirect before it: the 302 had an empty
    // body, while {"a":1} is 7 bytes long. Names are matched without regard to case, and a missing
    // header reads as empty.
    EXPECT_EQ(ok.header("content-length"), "7");
    EXPECT_EQ(ok.header("X-FEED"), "seven");
    EXPECT_EQ(ok.header("x-missing"), "");

    std::string streamed;
    const opener::Reply chunks = opener::urlopen(r, kPatient, [&](const char* data, std::size_t n) {
        streamed.append(data, n);
        return true;
    });
    EXPECT_EQ(streamed, "{\"a\":1}");
    EXPECT_EQ(chunks.body, "");
    EXPECT_EQ(chunks.header("Content-Length"), "7");

    for (const auto& [path, status] : {std::pair{"/missing", 404L}, std::pair{"/broken", 500L}}) {
        r.url = server->url(path);
        try {
            opener::urlopen(r, kPatient);
            ADD_FAILURE() << path;
        } catch (const http::Error& e) {
            EXPECT_EQ(e.kind(), http::Fail::status) << path;
            EXPECT_EQ(e.status(), status);
            EXPECT_EQ(e.body(), "{\"error\":\"not here\"}");
        }
        // An error status throws with a sink too, so a caller that streams cannot take an error
        // page for content.
        EXPECT_EQ(fail_of([&] {
                      opener::urlopen(r, kPatient, [](const char*, std::size_t) { return true; });
                  }),
                  http::Fail::status);
    }
}

TEST_F(Opener, RedirectsThatLeaveHttpsAreRefused) {
    auto server = start([](const HttpRequest& r, Conn& c) {
        if (r.path == "/ok") {
            c.send(200, "fine");
        } else {
            const std::string to =
                r.path == "/to-http" ? "http://127.0.0.1:1/ok" : "http://localhost:1/ok";
            c.send(r.path == "/to-http" ? 302 : 301, "", "text/plain", {"Location: " + to});
        }
    });
    http::Request r;
    for (const char* path : {"/to-http", "/to-plain-host"}) {
        r.url = server->url(path);
        const int before = server->hits();
        EXPECT_EQ(fail_of([&] { opener::urlopen(r, kPatient); }), http::Fail::refused) << path;
        // A single hit shows that the redirect was received and not followed.
        EXPECT_EQ(server->hits() - before, 1) << path;
    }
    // The rule for redirect targets holds for the first address as well.
    r.url = "http://127.0.0.1:1/ok";
    EXPECT_EQ(fail_of([&] { opener::urlopen(r, kPatient); }), http::Fail::refused);
}

TEST_F(Opener, WholeRepliesHaveASizeCapAndADeadlineWhileStreamsOnlyTheTimeout) {
    auto server = start([](const HttpRequest& r, Conn& c) {
        if (r.path == "/huge") {
            c.send(200, std::string(3 << 20, 'h'));
        } else if (r.path == "/trickle") {
            // A byte every 50 ms: never silent for long, never done.
            c.write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
            while (!c.stopping() && c.write("x")) std::this_thread::sleep_for(50ms);
        } else if (r.path == "/slow") {
            // 40 bytes over about 4 s: longer than the timeout, but never silent that long.
            c.write("HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n");
            // Forty pauses of 100 ms make about 4 s, against a timeout of 3 s below.
            for (int i = 0; i < 40 && !c.stopping(); ++i) {
                c.write("s");
                std::this_thread::sleep_for(100ms);
            }
        } else if (r.path == "/stalls") {
            c.write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nten bytes.");
            while (!c.stopping()) std::this_thread::sleep_for(10ms);
        }
    });
    http::Request r;
    r.url = server->url("/huge");
    // Without explicit limits a whole reply is still capped, somewhere below these 3 MiB. The next
    // call raises the cap to 4 MiB and gets the same body complete.
    EXPECT_EQ(fail_of([&] { opener::urlopen(r, kPatient); }), http::Fail::too_large);
    EXPECT_EQ(opener::urlopen(r, kPatient, {4 << 20, 60s}).body.size(), std::size_t(3) << 20);

    // Never silent for the timeout, so only the deadline can end it (the whole body would take
    // over an hour).
    r.url = server->url("/trickle");
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(fail_of([&] { opener::urlopen(r, kPatient, {1 << 20, 1s}); }), http::Fail::timeout);
    // The lower bound shows that the request ran until its deadline and did not end early for some
    // other reason.
    EXPECT_GE(seconds_since(t0), 0.9);
    EXPECT_LT(seconds_since(t0), 20.0);

    // Makes a sink that only counts. It keeps a reference to the counter, which must therefore
    // outlive the request.
    const auto count = [](std::size_t& n) {
        return [&n](const char*, std::size_t size) {
            n += size;
            return true;
        };
    };
    std::size_t got = 0;
    r.url = server->url("/slow");
    // A stream has no deadline by default: 4 s in all is fine under a 3 s timeout, because each
    // byte starts the wait afresh.
    opener::urlopen(r, 3s, count(got));
    EXPECT_EQ(got, 40u);

    got = 0;
    r.url = server->url("/stalls");
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(fail_of([&] { opener::urlopen(r, 3s, count(got)); }), http::Fail::timeout);
    // The ten bytes sent before the stall reach the sink although the request fails, so a caller
    // that streams must expect partial data.
    EXPECT_EQ(got, 10u);
    // The bound sits slightly under 3 s to leave room for timer rounding.
    EXPECT_GE(seconds_since(t0), 2.9);
    EXPECT_LT(seconds_since(t0), 20.0);
}

}  // namespace
