/*
 * Exercises the HTTP client against local HTTPS servers whose handlers choose by path how to
 * answer or misbehave. Most tests fill in a Request, pass it to perform() or through fail_of(),
 * and compare the response or the kind of failure, then often change a few fields and reuse the
 * same Request. Settings therefore carry over from one step to the next, and the order of steps
 * inside a test matters. The case of a missing network library runs in a child process, because it
 * needs a process that has not loaded the library yet.
 */
#include "core/net/http.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "core/base/config.h"
#include "platform/library.h"
#include "support/child_main.h"
#include "support/https_fixture.h"

using namespace std::chrono_literals;
using testsupport::Conn;
using testsupport::HttpRequest;

namespace {

class Http : public testsupport::HttpsTest {};

// Returns the kind of failure a request ends in. A request that succeeds is recorded as a test
// failure first, so the value returned after it cannot let a comparison with network pass
// unnoticed.
http::Fail fail_of(const http::Request& r) {
    try {
        http::perform(r);
    } catch (const http::Error& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no error for " << r.url;
    return http::Fail::network;
}

TEST_F(Http, AnswersAndErrorStatusesAreApartFromNetworkFailures) {
    auto server = start([](const HttpRequest& r, Conn& c) {
        if (r.path == "/ok")
            c.send(200, "{\"a\":1}");
        else
            c.send(404, "no such thing", "text/plain");
    });
    http::Request r;
    r.url = server->url("/ok");
    const http::Response ok = http::perform(r);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "{\"a\":1}");

    r.url = server->url("/missing");
    const http::Response missing = http::perform(r);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "no such thing");

    // perform() hands back a 404 as an ordinary response. get() throws for the same address, and
    // the error carries the status and the body.
    try {
        http::get(r.url, {}, 30s, 1000);
        FAIL();
    } catch (const http::Error& e) {
        EXPECT_EQ(e.kind(), http::Fail::status);
        EXPECT_EQ(e.status(), 404);
        EXPECT_EQ(e.body(), "no such thing");
    }
}

TEST_F(Http, CertificatesAreVerifiedAgainstTheShippedBundle) {
    // The handler would answer 200, so only the certificate can make this request fail.
    auto rogue = std::make_unique<testsupport::HttpsServer>(
        ca_->rogue_cert, ca_->rogue_key, [](const HttpRequest&, Conn& c) { c.send(200, "x"); });
    http::Request r;
    r.url = rogue->url("/");
    EXPECT_EQ(fail_of(r), http::Fail::tls);

    // Without the program's bundle only the system's certificates count: the test CA is unknown.
    auto server = start([](const HttpRequest&, Conn& c) { c.send(200, "x"); });
    r.url = server->url("/");
    EXPECT_EQ(http::perform(r).status, 200);
    // The same server has just answered, so the removed file is the only difference. Trust gained
    // by the earlier request must not carry over to this one.
    QFile::remove(dir_.filePath(QStringLiteral("cacert.pem")));
    EXPECT_EQ(fail_of(r), http::Fail::tls);
}

TEST_F(Http, OnlyHttpsAndLoopbackAddressesAreOpened) {
    // The example.com address has the right scheme and is refused for its host; the others fail on
    // their scheme or are no address at all.
    for (const char* url : {"http://127.0.0.1:1/", "ftp://127.0.0.1/", "file:///etc/passwd",
                            "https://example.com/", "not an address", ""}) {
        http::Request r;
        r.url = url;
        EXPECT_EQ(fail_of(r), http::Fail::refused) << url;
    }
    EXPECT_TRUE(http::is_https("https://a.example/x"));
    EXPECT_EQ(http::https_or_empty("http://a.example/x"), "");
    EXPECT_EQ(http::https_or_empty("javascript:alert(1)"), "");
}

TEST_F(Http, RedirectsStayHttpsAreBoundedAndDropSecretsOffOrigin) {
    auto second = start([](const HttpRequest&, Conn& c) { c.send(200, "second"); });
    // Another port is another origin, even on the same host.
    const std::string second_url = second->url("/landed");
    auto first = start([&](const HttpRequest& r, Conn& c) {
        if (r.path == "/same")
            c.send(302, "", "text/plain", {"Location: /ok"});
        else if (r.path == "/other")
            c.send(302, "", "text/plain", {"Location: " + second_url});
        else if (r.path == "/plain")
            c.send(302, "", "text/plain", {"Location: http://127.0.0.1:1/"});
        else if (r.path.rfind("/loop", 0) == 0)
            c.send(302, "", "text/plain", {"Location: /loop"});
        else
            c.send(200, "first");
    });
    http::Request r;
    // The third field marks a header as secret. It is kept on a redirect within the origin and
    // dropped on one to another origin, while the unmarked User-Agent goes along both times.
    r.headers = {{"X-Key", "sekrit", true}, {"User-Agent", "VelmoraLibrary/1.0"}};

    r.url = first->url("/same");
    EXPECT_EQ(http::perform(r).body, "first");
    EXPECT_EQ(first->seen().back().headers["x-key"], "sekrit");

    r.url = first->url("/other");
    EXPECT_EQ(http::perform(r).body, "second");
    auto landed = second->seen().back();
    EXPECT_EQ(landed.headers.count("x-key"), 0u) << "the key followed a redirect to another port";
    EXPECT_EQ(landed.headers["user-agent"], "VelmoraLibrary/1.0");

    // The kind matters here: refused means the target was rejected by its scheme, whereas an
    // attempt to connect to it would end as a network failure.
    r.url = first->url("/plain");
    EXPECT_EQ(fail_of(r), http::Fail::refused);
    r.url = first->url("/loop");
    // The earlier steps have already added to the counter, so only the difference tells how many
    // requests the loop made.
    const int before = first->hits();
    EXPECT_EQ(fail_of(r), http::Fail::refused);
    EXPECT_EQ(first->hits() - before, 6);  // the first request and five redirects
}

// A request with a body (a sign-in secret, a conversation) follows a redirect only within its
// own origin: a 307 or 308 elsewhere would send the body again, so it fails as a network failure
// and the other server sees nothing. A redirect that drops the body may go anywhere.
TEST_F(Http, ABodyFollowsARedirectOnlyWithinItsOrigin) {
    auto elsewhere = start([](const HttpRequest&, Conn& c) { c.send(200, "elsewhere"); });
    const std::string away = elsewhere->url("/stolen");
    auto server = start([&](const HttpRequest& r, Conn& c) {
        if (r.path == "/307-away")
            c.send(307, "", "text/plain", {"Location: " + away});
        else if (r.path == "/308-away")
            c.send(308, "", "text/plain", {"Location: " + away});
        else if (r.path == "/307-home")
            c.send(307, "", "text/plain", {"Location: /home"});
        else if (r.path == "/308-home")
            c.send(308, "", "text/plain", {"Location: /home"});
        else if (r.path == "/303-away")
            c.send(303, "", "text/plain", {"Location: " + away});
        else
            c.send(200, r.method + " " + r.body);
    });
    http::Request r;
    r.method = "POST";
    r.body = R"({"code": "AB12", "secret": "s"})";
    for (const char* path : {"/307-away", "/308-away"}) {
        r.url = server->url(path);
        try {
            http::perform(r);
            ADD_FAILURE() << path << " was followed";
        } catch (const http::Error& e) {
            EXPECT_EQ(e.kind(), http::Fail::network) << path;
            EXPECT_TRUE(e.text().startsWith("The server could not be reached")) << path;
        }
    }
    r.method = "PUT";
    r.url = server->url("/308-away");
    EXPECT_EQ(fail_of(r), http::Fail::network);
    // Three requests were sent away by now, two POSTs and a PUT, and none of them reached the
    // other server.
    EXPECT_EQ(elsewhere->hits(), 0);

    r.method = "POST";
    for (const char* path : {"/307-home", "/308-home"}) {
        r.url = server->url(path);
        // The handler echoes the method and the body, so this shows that both survive a 307 and a
        // 308 within the origin.
        EXPECT_EQ(http::perform(r).body, "POST " + r.body) << path;
    }
    r.url = server->url("/303-away");
    EXPECT_EQ(http::perform(r).body, "elsewhere");
    // A 303 turns the POST into a GET without a body, which leaves nothing to leak to the other
    // origin.
    EXPECT_EQ(elsewhere->seen().back().method, "GET");
    EXPECT_EQ(elsewhere->seen().back().body, "");
    r.method = "GET";
    // The body has to go as well as the method: the same /307-away failed above while the request
    // carried one.
    r.body.clear();
    r.url = server->url("/307-away");
    EXPECT_EQ(http::perform(r).body, "elsewhere");
}

TEST_F(Http, HangsTricklesHugeAndCutBodiesEndInTheirOwnFailures) {
    // The endless loops watch stopping(), so that they end when the server shuts down even if the
    // client is long gone.
    auto server = start([](const HttpRequest& r, Conn& c) {
        if (r.path == "/hang") {
            while (!c.stopping()) std::this_thread::sleep_for(10ms);
        } else if (r.path == "/trickle") {
            c.write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
            while (!c.stopping() && c.write("x")) std::this_thread::sleep_for(50ms);
        } else if (r.path == "/huge") {
            c.send(200, std::string(3 << 20, 'h'));
        } else if (r.path == "/cut") {
            c.write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly a little");
        }
    });
    http::Request r;
    // The idle timeout limits silence, which is all that /hang offers.
    r.idle_timeout = 1200ms;
    r.url = server->url("/hang");
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(fail_of(r), http::Fail::timeout);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);

    r.url = server->url("/trickle");
    // With a byte every 50 ms the idle timeout of 1200 ms never runs out, so only the deadline on
    // the whole request can end this one.
    r.deadline = 1500ms;
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(fail_of(r), http::Fail::timeout);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);

    // Only the hang and the trickle are about time: room for a slow sanitizer build.
    r.deadline = 0ms;
    // A deadline of 0 means none, so the requests below can only fail for their own reasons.
    r.idle_timeout = 30s;
    r.url = server->url("/huge");
    // The body is 3 MiB, three times this cap.
    r.max_bytes = 1 << 20;
    EXPECT_EQ(fail_of(r), http::Fail::too_large);

    // Here -1 stands for no cap; otherwise the announced 1000 bytes would already be too large.
    // The connection ends after 13 of them, which counts as a network failure and not as a short
    // answer.
    r.max_bytes = -1;
    r.url = server->url("/cut");
    EXPECT_EQ(fail_of(r), http::Fail::network);

    // The flag is set before the request starts, so it ends as stopped although neither size nor
    // time stands in its way. The request holds only a pointer, so the flag must outlive it.
    std::atomic<bool> stop{true};
    r.url = server->url("/huge");
    r.stop = &stop;
    EXPECT_EQ(fail_of(r), http::Fail::stopped);
}

// A cap holds whatever the answer announces: a length past it is refused before the sink sees
// a byte, also while the server holds the body back, and a body without a length reaches the
// sink up to the cap and no further.
TEST_F(Http, ACapHoldsWhateverTheAnswerAnnounces) {
    auto server = start([](const HttpRequest& r, Conn& c) {
        // Both "/send/" and "/hold/" are six characters long, so the rest of the path is the
        // length to announce: "/send/1048577" announces 1048577. The test for "/none" has to come
        // first, since substr(6) would throw on a path of five characters.
        const std::string head =
            r.path == "/none"
                ? "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"
                : "HTTP/1.1 200 OK\r\nContent-Length: " + r.path.substr(6) + "\r\n\r\n";
        // A failed write means that the client has hung up, which is the expected end for most
        // cases here.
        if (!c.write(head)) return;
        if (r.path.rfind("/hold/", 0) == 0) {
            while (!c.stopping()) std::this_thread::sleep_for(10ms);
            return;
        }
        // Bounded only so that a request that never stops ends the test.
        const std::string chunk(65536, 'b');
        for (std::int64_t sent = 0;
             !c.stopping() && sent < (std::int64_t(64) << 20) && c.write(chunk);)
            sent += std::int64_t(chunk.size());
    });
    // The cap is 1048576 bytes, and 1048577 is one past it. 4294967296 is 2 to the 32nd and would
    // shrink to 0 in a 32-bit count, so it checks that lengths are kept in 64 bits.
    struct Case {
        const char* path;
        std::int64_t most;  // bytes the sink may get
    } cases[] = {
        {"/send/4294967296", 0},  {"/send/10737418240", 0}, {"/send/1048577", 0},
        {"/hold/10737418240", 0}, {"/none", 1 << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        http::Request r;
        r.url = server->url(c.path);
        // Longer than the 5 s allowed below, so a client that waited for the held body instead of
        // judging the announced length would be caught by the clock too.
        r.idle_timeout = 8s;
        r.max_bytes = 1 << 20;
        bool told = false;
        r.on_body = [&](std::int64_t) { told = true; };
        std::int64_t got = 0;
        const auto t0 = std::chrono::steady_clock::now();
        try {
            http::perform(r, [&](const char*, std::size_t n) {
                got += static_cast<std::int64_t>(n);
                return true;
            });
            ADD_FAILURE() << "no error";
        } catch (const http::Error& e) {
            EXPECT_EQ(e.kind(), http::Fail::too_large);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
        EXPECT_LE(got, c.most);
        // For /none this asks for at least 524288 bytes, so the body must really have been
        // streamed before the cap cut it off. For the others the upper bound of 0 already settles
        // it.
        EXPECT_GE(got, c.most / 2);
        // on_body reports a body that is let through, so it must stay silent when the announced
        // length is refused.
        EXPECT_EQ(told, c.most > 0);
    }
}

TEST_F(Http, StreamsBodiesBothWays) {
    auto server = start([](const HttpRequest& r, Conn& c) {
        if (r.method == "PUT")
            c.send(200, std::to_string(r.body_size));
        else
            c.send(200, std::string(5 << 20, 'b'));
    });
    http::Request r;
    r.url = server->url("/get");
    std::int64_t streamed = 0;
    const auto response = http::perform(r, [&](const char*, std::size_t n) {
        streamed += static_cast<std::int64_t>(n);
        return true;
    });
    EXPECT_EQ(streamed, 5 << 20);
    // With a sink, the bytes go there alone and the response keeps no copy.
    EXPECT_TRUE(response.body.empty());

    std::int64_t left = 3 << 20;
    r.method = "PUT";
    r.source_size = left;
    // Fills at most n bytes and returns how many it wrote. With 1000 bytes left and room for 65536
    // it writes 1000, and 0 on a further call.
    r.source = [&](char* buf, std::size_t n) {
        const auto k = static_cast<std::size_t>(std::min<std::int64_t>(left, std::int64_t(n)));
        std::fill(buf, buf + k, 'u');
        left -= static_cast<std::int64_t>(k);
        return k;
    };
    EXPECT_EQ(http::perform(r).body, std::to_string(3 << 20));
}

// In a child process, where the network library is not loaded yet: with it missing, a request
// fails as a network failure in the program's own sentence (printed on standard output) and no
// address counts as https; once it is back, the same request is answered. Exits 0 when all went
// so.
int fetch_without_network_library() {
    QTemporaryDir dir;
    const testsupport::TestCa ca(dir.path());
    // Each step that can go wrong has its own exit code, so the code alone tells where the child
    // stopped.
    if (!QFile::copy(ca.ca_pem, dir.filePath(QStringLiteral("cacert.pem")))) return 2;
    config::override_app_dir(dir.path());
    http::set_loopback_only(true);
    testsupport::HttpsServer server(ca.server_cert, ca.server_key,
                                    [](const HttpRequest&, Conn& c) { c.send(200, "fine"); });
    http::Request r;
    r.url = server.url("/song");
    // This has to come before the first request, since a library that is already loaded would go
    // on being used.
    platform::set_library_file("libcurl.so.4", "/nonexistent/libcurl.so.4");
    try {
        http::perform(r);
        return 3;
    } catch (const http::Error& e) {
        if (e.kind() != http::Fail::network) return 4;
        std::printf("%s\n", e.what());
    }
    // The very same address is https by its text, but without the library it does not count.
    if (http::is_https(r.url)) return 5;
    platform::set_library_file("libcurl.so.4", "");
    // The failed load must not be remembered: this request has to try the library again.
    if (http::perform(r).body != "fine") return 6;
    std::fflush(stdout);
    return 0;
}
// The name links the function to the child that the test below starts, so both strings must agree.
const testsupport::ChildMainRegistrar no_curl_child("http-without-network-library",
                                                    &fetch_without_network_library);

TEST(HttpLibrary, AMissingNetworkLibraryFailsInOurSentenceAndIsLoadedOnceItIsBack) {
    EXPECT_EQ(testsupport::child_output(QStringLiteral("http-without-network-library"), {}),
              "The network library could not be loaded (/nonexistent/libcurl.so.4: cannot open "
              "shared object file: No such file or directory).\n");
}

TEST(HttpEncoding, SegmentsAndFormValues) {
    EXPECT_EQ(http::encode_segment("ab-1_.~"), "ab-1_.~");
    EXPECT_EQ(http::encode_segment("../x?y#z"), "..%2Fx%3Fy%23z");
    // Dots are normally left alone, as in the line above, but a segment that is exactly ".." would
    // mean the parent directory and is therefore encoded.
    EXPECT_EQ(http::encode_segment(".."), "%2E%2E");
    // In a form value a space becomes a plus sign, and Ü becomes its two UTF-8 bytes.
    EXPECT_EQ(http::form_encode(QStringLiteral("Mara Quillon a/b&c Ü")),
              "Mara+Quillon+a%2Fb%26c+%C3%9C");
}

}  // namespace
