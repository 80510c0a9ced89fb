/*
 * Makes certificates and runs a TLS server whose answers come from a handler supplied by the test.
 * One thread accepts connections and gives each its own worker, which shakes hands, reads a single
 * request, records it, calls the handler and closes. The threads share `stop_`, which ends their
 * waits, and `mutex_`, which guards the worker list and the recorded requests. The certificate
 * files must be written before a server is constructed, since its constructor loads them.
 */
#include "support/https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <QDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <memory>
#include <utility>

namespace testsupport {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

Key new_key() {
    Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    EXPECT_NE(key, nullptr) << "no key was made";
    return key;
}

// A certificate for `key` named `cn`, valid for two days, with the given extensions, signed by
// `issuer` (its certificate and key) or by itself when there is none.
Cert new_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial,
              std::initializer_list<std::pair<int, const char*>> extensions) {
    Cert cert(X509_new(), &X509_free);
    X509* c = cert.get();
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
    // Starting a minute in the past makes the certificate valid at once, even if clocks differ
    // slightly.
    X509_gmtime_adj(X509_getm_notBefore(c), -60);
    X509_gmtime_adj(X509_getm_notAfter(c), 2 * 86400);
    X509_set_pubkey(c, key);
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    // A self-signed certificate takes its own subject as issuer, so the subject name has to be
    // filled in first.
    X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context supplies the keys behind computed values: "hash" digests the subject's public
    // key and "keyid" copies the issuer's key identifier. The public key must therefore be set by
    // now.
    X509V3_set_ctx(&ctx, issuer ? issuer : c, c, nullptr, nullptr, 0);
    for (const auto& [nid, value] : extensions) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        EXPECT_NE(ext, nullptr) << value;
        if (!ext) continue;
        X509_add_ext(c, ext, -1);
        // X509_add_ext stores a copy, so this one is still ours to free.
        X509_EXTENSION_free(ext);
    }
    // Signing comes last because the signature covers every field set above. X509_sign returns the
    // signature's length, hence the test for more than zero.
    EXPECT_GT(X509_sign(c, issuer_key ? issuer_key : key, EVP_sha256()), 0) << cn;
    return cert;
}

// Writes the certificate, or when there is none the key.
void write_pem(const QString& path, X509* cert, EVP_PKEY* key) {
    BIO* out = BIO_new_file(path.toLocal8Bit().constData(), "w");
    ASSERT_NE(out, nullptr) << path.toStdString();
    const bool written =
        cert ? PEM_write_bio_X509(out, cert) == 1
             : PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    EXPECT_TRUE(written) << path.toStdString();
    BIO_free(out);
}

std::string lower(std::string s) {
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which a plain char may hold.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

// Made in the process with the TLS library, not by running the `openssl` program: a child
// started from a test that already runs threads would leave the thread sanitizer unsure of
// what came before what.
TestCa::TestCa(const QString& folder) {
    const QDir d(folder);
    ca_pem = d.filePath(QStringLiteral("ca.pem"));
    server_cert = d.filePath(QStringLiteral("server.pem"));
    server_key = d.filePath(QStringLiteral("server.key"));
    rogue_cert = d.filePath(QStringLiteral("rogue.pem"));
    rogue_key = d.filePath(QStringLiteral("rogue.key"));
    const char* kLoopback = "IP:127.0.0.1,DNS:localhost";
    const Key authority = new_key();
    // The subject key identifier has to be in the CA before the server certificate is made, as
    // that one's "keyid" extension is copied from it.
    const Cert ca = new_cert(authority.get(), "Test CA", nullptr, nullptr, 1,
                             {{NID_basic_constraints, "critical,CA:TRUE"},
                              {NID_key_usage, "critical,keyCertSign,cRLSign"},
                              {NID_subject_key_identifier, "hash"}});
    const Key server = new_key();
    const Cert signed_server = new_cert(server.get(), "localhost", ca.get(), authority.get(), 2,
                                        {{NID_basic_constraints, "CA:FALSE"},
                                         {NID_subject_alt_name, kLoopback},
                                         {NID_authority_key_identifier, "keyid"}});
    // Names the right host, but no authority vouches for it.
    const Key rogue = new_key();
    const Cert self_signed = new_cert(rogue.get(), "localhost", nullptr, nullptr, 3,
                                      {{NID_subject_alt_name, kLoopback}});
    write_pem(ca_pem, ca.get(), nullptr);
    write_pem(server_cert, signed_server.get(), nullptr);
    write_pem(server_key, nullptr, server.get());
    write_pem(rogue_cert, self_signed.get(), nullptr);
    write_pem(rogue_key, nullptr, rogue.get());
}

bool Conn::write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // SSL_write takes an int length, so long input goes out in pieces of at most 1 MiB: 2.5
        // MiB needs at least three calls. `done` moves on by what was really written, and empty
        // input succeeds without a call.
        const int n =
            SSL_write(static_cast<SSL*>(ssl_), bytes.data() + done,
                      static_cast<int>(std::min<std::size_t>(bytes.size() - done, 1 << 20)));
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool Conn::send(int status, const std::string& body, const std::string& type,
                const std::vector<std::string>& extra_headers) {
    // Content-Length is the body's size in bytes. "Connection: close" matches `handle`, which
    // serves one request per connection. Extra headers are given without a line ending, since it
    // is added here.
    std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type +
                       "\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nConnection: close\r\n";
    for (const auto& h : extra_headers) head += h + "\r\n";
    head += "\r\n";
    return write(head) && write(body);
}

bool Conn::stopping() const { return stop_->load(); }

HttpsServer::HttpsServer(const QString& cert, const QString& key, Handler handler, bool keep_bodies)
    : handler_(std::move(handler)), keep_bodies_(keep_bodies) {
    // A client that hangs up mid-answer must not end the test binary.
    ::signal(SIGPIPE, SIG_IGN);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    ctx_ = ctx;
    EXPECT_EQ(SSL_CTX_use_certificate_chain_file(ctx, cert.toLocal8Bit().constData()), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey_file(ctx, key.toLocal8Bit().constData(), SSL_FILETYPE_PEM), 1);
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, so several servers can run side by side;
    // getsockname below reads back the one chosen.
    addr.sin_port = 0;
    EXPECT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listen_fd_, 64), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The thread starts last because `serve` uses the listening socket and its workers use the TLS
    // context.
    thread_ = std::thread([this] { serve(); });
}

HttpsServer::~HttpsServer() {
    // The flag goes up first, then the accepting thread is joined, so no worker can be added once
    // the list is taken below.
    stop_ = true;
    thread_.join();
    std::vector<std::thread> workers;
    {
        // The list is swapped out under the lock but joined without it: a worker takes the same
        // mutex to record its request, and joining while holding it could deadlock. A handler that
        // waits must watch `stopping()`, or the join never returns.
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
    ::close(listen_fd_);
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string HttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<HttpRequest> HttpsServer::seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

void HttpsServer::serve() {
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // The 50 ms limit bounds how long a stop goes unnoticed when nobody connects.
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        workers_.emplace_back([this, fd] { handle(fd); });
    }
}

void HttpsServer::handle(int fd) {
    // Reads give up after 200,000 microseconds, 0.2 s, so a worker with a silent client regularly
    // gets to look at `stop_`.
    timeval tv{0, 200000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    // The handshake and reads retry on the receive timeout until the server stops.
    int r = 0;
    while ((r = SSL_accept(ssl)) <= 0) {
        const int e = SSL_get_error(ssl, r);
        if (stop_ || (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_SYSCALL) || errno != EAGAIN) {
            SSL_free(ssl);
            ::close(fd);
            return;
        }
    }
    std::string data;
    char buf[65536];
    // Appends at least one byte to `data` and returns true, or returns false when the server
    // stops, the client closes or the read fails. A mere timeout is retried.
    const auto read_some = [&]() -> bool {
        for (;;) {
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n > 0) {
                data.append(buf, static_cast<std::size_t>(n));
                return true;
            }
            const int e = SSL_get_error(ssl, n);
            if (stop_) return false;
            if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_SYSCALL) && errno == EAGAIN) continue;
            return false;
        }
    };
    HttpRequest req;
    std::size_t head_end;
    bool ok = true;
    // The whole buffer is searched after each read, as the blank line ending the head may be split
    // between two reads.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos)
        if (!read_some()) {
            ok = false;
            break;
        }
    if (ok) {
        const std::string head = data.substr(0, head_end);
        // What remains after the head and its four-byte ending is the start of the body, which may
        // have arrived in the same read.
        data.erase(0, head_end + 4);
        std::size_t pos = head.find("\r\n");
        const std::string first = head.substr(0, pos);
        const auto sp1 = first.find(' ');
        const auto sp2 = first.find(' ', sp1 + 1);
        req.method = first.substr(0, sp1);
        // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the path is the 6 characters
        // from 4, query included.
        req.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
        // `pos` stands on the line break before the next header. With "GET / HTTP/1.1\r\nHost: x"
        // it is 14, the header starts at 16, and finding no further break ends the loop.
        while (pos != std::string::npos && pos < head.size()) {
            const auto next = head.find("\r\n", pos + 2);
            const std::string line = head.substr(
                pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
            const auto colon = line.find(':');
            if (colon != std::string::npos) {
                std::string value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                // A repeated header replaces the earlier value.
                req.headers[lower(line.substr(0, colon))] = value;
            }
            pos = next;
        }
        std::int64_t length = 0;
        if (req.headers.count("content-length")) length = std::stoll(req.headers["content-length"]);
        // A client that sends Expect may hold its body back until it gets this interim answer, so
        // it must go out before the body is read.
        if (req.headers.count("expect")) {
            const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
            SSL_write(ssl, cont.data(), static_cast<int>(cont.size()));
        }
        std::int64_t got = 0;
        for (;;) {
            // Counts bytes even when they are not kept. With a length of 10 and 4 bytes already
            // here, `got` is 4, then 10 once the other 6 arrive. If the client stops early, the
            // handler still runs and `body_size` holds what came.
            got += static_cast<std::int64_t>(data.size());
            if (keep_bodies_) req.body += data;
            data.clear();
            if (got >= length) break;
            if (!read_some()) break;
        }
        req.body_size = got;
        {
            std::lock_guard lock(mutex_);
            HttpRequest copy = req;
            // Only the recorded copy is cut to 4096 bytes; the handler gets the body in full.
            // Recording before the handler runs means a test that has its answer will find the
            // request in `seen()`.
            if (copy.body.size() > 4096) copy.body.resize(4096);
            seen_.push_back(std::move(copy));
        }
        ++hits_;
        Conn conn;
        conn.ssl_ = ssl;
        // `conn` lives on this stack and borrows the TLS session, so a handler must not keep a
        // reference to it after returning.
        conn.stop_ = &stop_;
        handler_(req, conn);
        // Tells the client that the stream ended on purpose and was not cut off.
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(fd);
}

}  // namespace testsupport
