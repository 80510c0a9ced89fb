#include "support/https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace testsupport {
namespace {

void run_openssl(const QStringList& args, const QString& folder) {
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(QStringLiteral("openssl"), args);
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

TestCa::TestCa(const QString& folder) {
    const QDir d(folder);
    ca_pem = d.filePath(QStringLiteral("ca.pem"));
    server_cert = d.filePath(QStringLiteral("server.pem"));
    server_key = d.filePath(QStringLiteral("server.key"));
    rogue_cert = d.filePath(QStringLiteral("rogue.pem"));
    rogue_key = d.filePath(QStringLiteral("rogue.key"));
    const auto L = [](const char* s) { return QString::fromLatin1(s); };
    run_openssl({L("req"), L("-x509"), L("-newkey"), L("ec"), L("-pkeyopt"),
                 L("ec_paramgen_curve:prime256v1"), L("-nodes"), L("-keyout"), L("ca.key"),
                 L("-out"), L("ca.pem"), L("-days"), L("2"), L("-subj"), L("/CN=Test CA")},
                folder);
    run_openssl({L("req"), L("-newkey"), L("ec"), L("-pkeyopt"), L("ec_paramgen_curve:prime256v1"),
                 L("-nodes"), L("-keyout"), L("server.key"), L("-out"), L("server.csr"), L("-subj"),
                 L("/CN=localhost")},
                folder);
    QFile ext(d.filePath(QStringLiteral("ext.cnf")));
    if (ext.open(QIODevice::WriteOnly))
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n");
    ext.close();
    run_openssl({L("x509"), L("-req"), L("-in"), L("server.csr"), L("-CA"), L("ca.pem"),
                 L("-CAkey"), L("ca.key"), L("-CAcreateserial"), L("-out"), L("server.pem"),
                 L("-days"), L("2"), L("-extfile"), L("ext.cnf")},
                folder);
    run_openssl({L("req"), L("-x509"), L("-newkey"), L("ec"), L("-pkeyopt"),
                 L("ec_paramgen_curve:prime256v1"), L("-nodes"), L("-keyout"), L("rogue.key"),
                 L("-out"), L("rogue.pem"), L("-days"), L("2"), L("-subj"), L("/CN=localhost"),
                 L("-addext"), L("subjectAltName=IP:127.0.0.1,DNS:localhost")},
                folder);
}

bool Conn::write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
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
    addr.sin_port = 0;
    EXPECT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listen_fd_, 64), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

HttpsServer::~HttpsServer() {
    stop_ = true;
    thread_.join();
    std::vector<std::thread> workers;
    {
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
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        workers_.emplace_back([this, fd] { handle(fd); });
    }
}

void HttpsServer::handle(int fd) {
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
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos)
        if (!read_some()) {
            ok = false;
            break;
        }
    if (ok) {
        const std::string head = data.substr(0, head_end);
        data.erase(0, head_end + 4);
        std::size_t pos = head.find("\r\n");
        const std::string first = head.substr(0, pos);
        const auto sp1 = first.find(' ');
        const auto sp2 = first.find(' ', sp1 + 1);
        req.method = first.substr(0, sp1);
        req.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
        while (pos != std::string::npos && pos < head.size()) {
            const auto next = head.find("\r\n", pos + 2);
            const std::string line = head.substr(
                pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
            const auto colon = line.find(':');
            if (colon != std::string::npos) {
                std::string value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                req.headers[lower(line.substr(0, colon))] = value;
            }
            pos = next;
        }
        std::int64_t length = 0;
        if (req.headers.count("content-length")) length = std::stoll(req.headers["content-length"]);
        if (req.headers.count("expect")) {
            const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
            SSL_write(ssl, cont.data(), static_cast<int>(cont.size()));
        }
        std::int64_t got = 0;
        for (;;) {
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
            if (copy.body.size() > 4096) copy.body.resize(4096);
            seen_.push_back(std::move(copy));
        }
        ++hits_;
        Conn conn;
        conn.ssl_ = ssl;
        conn.stop_ = &stop_;
        handler_(req, conn);
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(fd);
}

}  // namespace testsupport
