#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A small HTTPS server on 127.0.0.1 for tests, with a throwaway certificate authority made with
// the TLS library. Nothing leaves the machine.
namespace testsupport {

// A CA and a certificate for 127.0.0.1/localhost signed by it, plus a second certificate that
// is self-signed (no CA vouches for it), all written into `folder`.
struct TestCa {
    explicit TestCa(const QString& folder);
    QString ca_pem, server_cert, server_key, rogue_cert, rogue_key;
};

struct HttpRequest {
    std::string method, path;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;                            // empty when the server discards bodies
    std::int64_t body_size = 0;
};

// One client connection; the handler writes raw bytes, so it can answer in any shape.
class Conn {
public:
    // Writes bytes; false when the client is gone.
    bool write(const std::string& bytes);
    // A whole answer with Content-Length.
    bool send(int status, const std::string& body, const std::string& type = "application/json",
              const std::vector<std::string>& extra_headers = {});
    // True once the server is stopping (a hanging handler should return).
    bool stopping() const;

private:
    friend class HttpsServer;
    void* ssl_ = nullptr;
    const std::atomic<bool>* stop_ = nullptr;
};

using Handler = std::function<void(const HttpRequest&, Conn&)>;

class HttpsServer {
public:
    HttpsServer(const QString& cert, const QString& key, Handler handler, bool keep_bodies = true);
    ~HttpsServer();
    int port() const { return port_; }
    std::string url(const std::string& path) const;
    int hits() const { return hits_; }
    // The requests seen so far (method, path and headers).
    std::vector<HttpRequest> seen() const;

private:
    void serve();
    void handle(int fd);

    Handler handler_;
    bool keep_bodies_;
    void* ctx_ = nullptr;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> hits_{0};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<HttpRequest> seen_;
};

}  // namespace testsupport
