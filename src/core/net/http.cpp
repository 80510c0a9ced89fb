#include "core/net/http.h"

#include <curl/curl.h>
#ifndef _WIN32
#include <openssl/err.h>
#include <openssl/opensslv.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#endif

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>

#include "core/base/config.h"
#ifndef _WIN32
#include "platform/library.h"
#endif

namespace http {
namespace {

constexpr int kMaxRedirects = 5;
constexpr std::size_t kErrorBodyCap = 64 * 1024;

std::atomic<bool> loopback_only{false};

// The libcurl functions this file calls. On Windows the program links libcurl and the table
// holds the linked functions; elsewhere libcurl is loaded at the first request, so the program
// starts without it and without the TLS and name libraries that only it needs.
struct Curl {
    decltype(&curl_global_init) global_init;
    decltype(&curl_version_info) version_info;
    decltype(&curl_url) url;
    decltype(&curl_url_set) url_set;
    decltype(&curl_url_get) url_get;
    decltype(&curl_url_cleanup) url_cleanup;
    decltype(&curl_free) free;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_perform) easy_perform;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_easy_nextheader) easy_nextheader;
    decltype(&curl_share_init) share_init;
    decltype(&curl_share_setopt) share_setopt;
    decltype(&curl_share_cleanup) share_cleanup;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
#ifndef _WIN32
    // OpenSSL's, from the TLS library libcurl speaks through; null when that is another one.
    void (*ssl_ctx_set1_cert_store)(SSL_CTX*, X509_STORE*) = nullptr;
#endif
};

#ifdef _WIN32
Curl load_curl() {
    Curl c{&curl_global_init,   &curl_version_info,    &curl_url,           &curl_url_set,
           &curl_url_get,       &curl_url_cleanup,     &curl_free,          &curl_easy_init,
           &curl_easy_cleanup,  &curl_easy_setopt,     &curl_easy_getinfo,  &curl_easy_perform,
           &curl_easy_strerror, &curl_easy_nextheader, &curl_share_init,    &curl_share_setopt,
           &curl_share_cleanup, &curl_slist_append,    &curl_slist_free_all};
    c.global_init(CURL_GLOBAL_DEFAULT);
    return c;
}
#else
constexpr const char* kCurlFile = "libcurl.so.4";

Curl load_curl() {
    try {
        const platform::Library lib(kCurlFile);
        Curl c{};
        c.global_init = lib.function<decltype(c.global_init)>("curl_global_init");
        c.version_info = lib.function<decltype(c.version_info)>("curl_version_info");
        c.url = lib.function<decltype(c.url)>("curl_url");
        c.url_set = lib.function<decltype(c.url_set)>("curl_url_set");
        c.url_get = lib.function<decltype(c.url_get)>("curl_url_get");
        c.url_cleanup = lib.function<decltype(c.url_cleanup)>("curl_url_cleanup");
        c.free = lib.function<decltype(c.free)>("curl_free");
        c.easy_init = lib.function<decltype(c.easy_init)>("curl_easy_init");
        c.easy_cleanup = lib.function<decltype(c.easy_cleanup)>("curl_easy_cleanup");
        c.easy_setopt = lib.function<decltype(c.easy_setopt)>("curl_easy_setopt");
        c.easy_getinfo = lib.function<decltype(c.easy_getinfo)>("curl_easy_getinfo");
        c.easy_perform = lib.function<decltype(c.easy_perform)>("curl_easy_perform");
        c.easy_strerror = lib.function<decltype(c.easy_strerror)>("curl_easy_strerror");
        c.easy_nextheader = lib.function<decltype(c.easy_nextheader)>("curl_easy_nextheader");
        c.share_init = lib.function<decltype(c.share_init)>("curl_share_init");
        c.share_setopt = lib.function<decltype(c.share_setopt)>("curl_share_setopt");
        c.share_cleanup = lib.function<decltype(c.share_cleanup)>("curl_share_cleanup");
        c.slist_append = lib.function<decltype(c.slist_append)>("curl_slist_append");
        c.slist_free_all = lib.function<decltype(c.slist_free_all)>("curl_slist_free_all");
        c.ssl_ctx_set1_cert_store = reinterpret_cast<decltype(c.ssl_ctx_set1_cert_store)>(
            lib.find("SSL_CTX_set1_cert_store"));
        c.global_init(CURL_GLOBAL_DEFAULT);
        return c;
    } catch (const std::runtime_error& e) {
        throw Error(Fail::network, QStringLiteral("The network library could not be loaded (%1).")
                                       .arg(QString::fromLocal8Bit(e.what())));
    }
}
#endif

// libcurl, loaded and set up on first use. Throws `Fail::network` when it cannot be loaded; the
// next call tries again.
const Curl& curl() {
    static const Curl table = load_curl();
    return table;
}

struct Url {
    std::string scheme, host, port;
    bool ok = false;
};

Url parse(const std::string& text) {
    Url out;
    CURLU* u = curl().url();
    if (!u) return out;
    if (curl().url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
        char* part = nullptr;
        if (curl().url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
            out.scheme = part;
            curl().free(part);
        }
        if (curl().url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
            out.host = part;
            curl().free(part);
        }
        if (curl().url_get(u, CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            out.port = part;
            curl().free(part);
        }
        out.ok = !out.host.empty();
    }
    curl().url_cleanup(u);
    std::transform(out.scheme.begin(), out.scheme.end(), out.scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::transform(out.host.begin(), out.host.end(), out.host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool is_loopback(const std::string& host) {
    return host == "127.0.0.1" || host == "[::1]" || host == "::1" || host == "localhost";
}

void check_address(const std::string& url) {
    const Url u = parse(url);
    if (!u.ok || u.scheme != "https")
        throw Error(Fail::refused, QStringLiteral("Only secure (https) addresses are used."));
    if (loopback_only && !is_loopback(u.host))
        throw Error(Fail::refused, QStringLiteral("This address is refused under test."));
}

// The program's own bundle, or nothing when it is missing, unreadable or holds no certificate
// (the system's certificates alone are trusted then).
QByteArray own_bundle() {
    QFile own(ca_file());
    if (!own.open(QIODevice::ReadOnly)) return {};
    QByteArray extra = own.readAll();
    if (!extra.contains("-----BEGIN CERTIFICATE-----")) return {};
    return extra;
}

// The trusted roots: the system's bundle with the program's own appended. Empty when the
// program's bundle is missing (libcurl's own defaults are used then).
std::string ca_blob(CURL* handle) {
    const QByteArray extra = own_bundle();
    if (extra.isEmpty()) return {};
    std::string blob;
    char* system_path = nullptr;
    if (curl().easy_getinfo(handle, CURLINFO_CAINFO, &system_path) == CURLE_OK && system_path) {
        QFile sys(QString::fromLocal8Bit(system_path));
        if (sys.open(QIODevice::ReadOnly)) blob = sys.readAll().toStdString();
    }
    blob += '\n';
    blob.append(extra.constData(), static_cast<std::size_t>(extra.size()));
    return blob;
}

#ifndef _WIN32
// What the connections opened while neither certificate bundle changes share: the trusted roots
// as one certificate store, and the TLS sessions they may resume. Parsing the ~150 system
// certificates costs tens of milliseconds a connection, and a full handshake several more,
// more than sending a part of an upload over a fast line. The program's own bundle is re-read
// for each request (it is small): a changed or removed bundle starts a new generation at once,
// so no session verified against the old roots is resumed.
class Trust {
public:
    // Whether libcurl speaks TLS through the same OpenSSL as this program, so that a store can
    // be handed to its connections; otherwise each request passes the bundles itself.
    static bool usable() {
        static const bool same = [] {
            if (!curl().ssl_ctx_set1_cert_store) return false;
            const curl_version_info_data* info = curl().version_info(CURLVERSION_NOW);
            const std::string want = "OpenSSL/" + std::to_string(OPENSSL_VERSION_MAJOR) + ".";
            return info && info->ssl_version && std::string(info->ssl_version).rfind(want, 0) == 0;
        }();
        return same;
    }

    // The generation for a request starting now; null when no store could be made.
    static std::shared_ptr<Trust> current() {
        static Generations generations;
        return generations.get(own_bundle());
    }

    // Sets a handle up to trust this generation's roots only and to share its sessions.
    void use(CURL* h) {
        curl().easy_setopt(h, CURLOPT_CAINFO, nullptr);  // libcurl loads no file of its own
        curl().easy_setopt(h, CURLOPT_CAPATH, nullptr);
        curl().easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &Trust::install);
        curl().easy_setopt(h, CURLOPT_SSL_CTX_DATA, store_);
        if (share_) curl().easy_setopt(h, CURLOPT_SHARE, share_);
    }

    ~Trust() {
        if (share_) curl().share_cleanup(share_);
        X509_STORE_free(store_);
    }
    Trust(const Trust&) = delete;
    Trust& operator=(const Trust&) = delete;

private:
    class Generations {
    public:
        Generations() {
            // libcurl's built-in places for the system's certificates.
            CURL* h = curl().easy_init();
            char* path = nullptr;
            if (h && curl().easy_getinfo(h, CURLINFO_CAINFO, &path) == CURLE_OK && path)
                system_file_ = path;
            path = nullptr;
            if (h && curl().easy_getinfo(h, CURLINFO_CAPATH, &path) == CURLE_OK && path)
                system_dir_ = path;
            if (h) curl().easy_cleanup(h);
        }

        std::shared_ptr<Trust> get(const QByteArray& own) {
            const QFileInfo file(QString::fromLocal8Bit(system_file_.c_str()));
            const std::string stamp = std::to_string(file.size()) + ":" +
                                      std::to_string(file.lastModified().toMSecsSinceEpoch());
            std::lock_guard lock(mutex_);
            if (!current_ || own != own_ || stamp != stamp_) {
                X509_STORE* store = build(own);
                if (!store) return nullptr;
                current_ = std::shared_ptr<Trust>(new Trust(store));
                own_ = own;
                stamp_ = stamp;
            }
            return current_;
        }

    private:
        // The same roots and checks libcurl would set up: its system file and folder, then the
        // program's bundle; an intermediate certificate in the bundles may end a chain.
        X509_STORE* build(const QByteArray& own) const {
            X509_STORE* store = X509_STORE_new();
            if (!store) return nullptr;
            if (!system_file_.empty()) X509_STORE_load_file(store, system_file_.c_str());
            if (!system_dir_.empty()) X509_STORE_load_path(store, system_dir_.c_str());
            if (!own.isEmpty()) {
                BIO* in = BIO_new_mem_buf(own.constData(), static_cast<int>(own.size()));
                while (X509* cert =
                           in ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr) {
                    X509_STORE_add_cert(store, cert);
                    X509_free(cert);
                }
                BIO_free(in);
            }
            ERR_clear_error();  // a missing system file or the bundle's end is not an error
            X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
            return store;
        }

        std::string system_file_, system_dir_;
        std::mutex mutex_;  // guards the three below
        std::shared_ptr<Trust> current_;
        QByteArray own_;
        std::string stamp_;
    };

    explicit Trust(X509_STORE* store) : store_(store) {
        share_ = curl().share_init();
        if (!share_) return;
        curl().share_setopt(share_, CURLSHOPT_LOCKFUNC, &Trust::lock);
        curl().share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Trust::unlock);
        curl().share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }

    // Puts the store in a new connection's TLS context (CURLOPT_SSL_CTX_FUNCTION).
    static CURLcode install(CURL*, void* ssl_ctx, void* store) {
        curl().ssl_ctx_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx),
                                       static_cast<X509_STORE*>(store));
        return CURLE_OK;
    }
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Trust*>(self)->locks_[data % kLocks].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Trust*>(self)->locks_[data % kLocks].unlock();
    }

    static constexpr int kLocks = 8;
    X509_STORE* store_;
    CURLSH* share_ = nullptr;
    std::mutex locks_[kLocks];  // libcurl's locks of the shared data, one per kind
};
#endif

// State of one transfer, shared with libcurl's callbacks.
struct Transfer {
    const Request* request = nullptr;
    const Sink* sink = nullptr;
    CURL* handle = nullptr;
    Response* response = nullptr;
    std::string error_body;
    std::int64_t received = 0;
    bool body_started = false;
    long status = -1;           // looked up at the first body byte
    std::optional<Fail> abort;  // why a callback stopped the transfer
    std::chrono::steady_clock::time_point start, last_activity;
    curl_off_t last_down = 0, last_up = 0;
    const char* source_error = nullptr;
};

// Whether an announced body length passes the request's cap: such a body is refused before its
// first byte, whatever the cap's owner would make of it.
bool over_cap(const Request& r, curl_off_t length) {
    return r.max_bytes >= 0 && length > r.max_bytes;
}

std::size_t on_write(char* data, std::size_t one, std::size_t n, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t size = one * n;
    t.last_activity = std::chrono::steady_clock::now();
    if (t.status < 0) curl().easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &t.status);
    if (t.status >= 300 && t.status < 400) return size;  // a redirect's body is dropped
    if (t.status >= 400 || t.status < 200) {
        const std::size_t room = kErrorBodyCap - std::min(kErrorBodyCap, t.error_body.size());
        t.error_body.append(data, std::min(room, size));
        return size;
    }
    if (t.received == 0 && !t.body_started) {
        t.body_started = true;
        curl_off_t length = -1;
        curl().easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (over_cap(*t.request, length)) {
            t.abort = Fail::too_large;
            return CURL_WRITEFUNC_ERROR;
        }
        if (t.request->on_body) t.request->on_body(static_cast<std::int64_t>(length));
    }
    t.received += static_cast<std::int64_t>(size);
    if (t.request->max_bytes >= 0 && t.received > t.request->max_bytes) {
        t.abort = Fail::too_large;
        return CURL_WRITEFUNC_ERROR;
    }
    if (t.request->stop && t.request->stop->load()) {
        t.abort = Fail::stopped;
        return CURL_WRITEFUNC_ERROR;
    }
    if (*t.sink) {
        if (!(*t.sink)(data, size)) {
            t.abort = Fail::stopped;
            return CURL_WRITEFUNC_ERROR;
        }
    } else {
        t.response->body.append(data, size);
    }
    return size;
}

std::size_t on_read(char* buffer, std::size_t one, std::size_t n, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.request->stop && t.request->stop->load()) {
        t.abort = Fail::stopped;
        return CURL_READFUNC_ABORT;
    }
    try {
        return t.request->source(buffer, one * n);
    } catch (...) {
        t.abort = Fail::network;
        t.source_error = "the file being sent could not be read";
        return CURL_READFUNC_ABORT;
    }
}

int on_progress(void* user, curl_off_t total_down, curl_off_t now_down, curl_off_t,
                curl_off_t now_up) {
    auto& t = *static_cast<Transfer*>(user);
    const auto now = std::chrono::steady_clock::now();
    // A 2xx answer that announces more than the cap ends as soon as its headers are in, even
    // while the server holds its body back.
    if (over_cap(*t.request, total_down)) {
        long status = 0;
        curl().easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200 && status < 300) {
            t.abort = Fail::too_large;
            return 1;
        }
    }
    if (now_down != t.last_down || now_up != t.last_up) {
        t.last_down = now_down;
        t.last_up = now_up;
        t.last_activity = now;
    }
    if (t.request->stop && t.request->stop->load()) {
        t.abort = Fail::stopped;
        return 1;
    }
    if (t.request->deadline.count() > 0 && now - t.start > t.request->deadline) {
        t.abort = Fail::timeout;
        return 1;
    }
    if (now - t.last_activity > t.request->idle_timeout) {
        t.abort = Fail::timeout;
        return 1;
    }
    return 0;
}

QString sentence(Fail kind, CURLcode code) {
    switch (kind) {
        case Fail::timeout:
            return QStringLiteral("The server did not answer in time.");
        case Fail::too_large:
            return QStringLiteral("The server's reply was larger than expected.");
        case Fail::stopped:
            return QStringLiteral("Stopped.");
        case Fail::tls:
            return QStringLiteral("The secure connection could not be verified (%1).")
                .arg(QString::fromUtf8(curl().easy_strerror(code)));
        default:
            return QStringLiteral("The server could not be reached (%1).")
                .arg(QString::fromUtf8(curl().easy_strerror(code)));
    }
}

Fail classify(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return Fail::timeout;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return Fail::tls;
        case CURLE_FILESIZE_EXCEEDED:
            return Fail::too_large;
        default:
            return Fail::network;
    }
}

using Handle = std::unique_ptr<CURL, decltype(Curl::easy_cleanup)>;
using List = std::unique_ptr<curl_slist, decltype(Curl::slist_free_all)>;

// The header lines of a request: the secret ones only with `send_secrets`, and no wait for
// "100 Continue" before a streamed body.
List request_headers(const Request& r, const std::string& method, bool send_secrets,
                     bool with_body) {
    List headers(nullptr, curl().slist_free_all);
    const auto append = [&headers](const char* line) {
        curl_slist* next = curl().slist_append(headers.get(), line);
        if (!next) throw Error(Fail::network, QStringLiteral("The network library failed."));
        (void)headers.release();
        headers.reset(next);
    };
    for (const Header& header : r.headers) {
        if (header.secret && !send_secrets) continue;
        append((header.name + ": " + header.value).c_str());
    }
    if (with_body && r.source && method != "GET") append("Expect:");
    return headers;
}

// Sets the method of the transfer `t` on `h`, with the body: streamed from the request's source
// (with `with_body`), or the request's own text.
void set_method(CURL* h, const Request& r, const std::string& method, bool with_body, Transfer& t) {
    if (method == "GET") {
        curl().easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (with_body && r.source) {
        curl().easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl().easy_setopt(h, CURLOPT_READFUNCTION, &on_read);
        curl().easy_setopt(h, CURLOPT_READDATA, &t);
        curl().easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
        curl().easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(r.source_size));
        curl().easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "POST") {
        curl().easy_setopt(h, CURLOPT_POST, 1L);
        curl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
        curl().easy_setopt(h, CURLOPT_POSTFIELDS, r.body.c_str());
    } else {
        curl().easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (!r.body.empty()) {
            curl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                               static_cast<curl_off_t>(r.body.size()));
            curl().easy_setopt(h, CURLOPT_POSTFIELDS, r.body.c_str());
        }
    }
}

// The status, headers and size of a finished transfer into `response`; a redirect's next address
// into `location`, an error reply's body kept.
void read_reply(CURL* h, const std::string& url, Transfer& t, Response& response,
                std::string& location) {
    curl().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    char* type = nullptr;
    if (curl().easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        response.content_type = type;
    curl_off_t length = -1;
    if (curl().easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
        response.content_length = length;
    response.received = t.received;
    response.url = url;
    for (curl_header* line = nullptr; (line = curl().easy_nextheader(h, CURLH_HEADER, -1, line));)
        response.headers.emplace_back(line->name, line->value);
    if (response.status >= 300 && response.status < 400) {
        char* next = nullptr;
        if (curl().easy_getinfo(h, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next)
            location = next;
    } else if (response.status >= 400) {
        response.body = std::move(t.error_body);
    }
}

// One request to one address, no redirect followed. Returns the response and, for a redirect,
// the next address in `location`.
Response once(const Request& r, const std::string& url, const std::string& method,
              bool send_secrets, bool with_body, const Sink& sink,
              std::chrono::steady_clock::time_point start, std::string& location) {
#ifndef _WIN32
    // Made before the handle, so it outlives the handle that shares its sessions.
    const std::shared_ptr<Trust> trust = Trust::usable() ? Trust::current() : nullptr;
#endif
    Handle handle(curl().easy_init(), curl().easy_cleanup);
    if (!handle) throw Error(Fail::network, QStringLiteral("The network library failed."));
    CURL* h = handle.get();
    Response response;
    Transfer t;
    t.request = &r;
    t.sink = &sink;
    t.handle = h;
    t.response = &response;
    t.start = start;
    t.last_activity = std::chrono::steady_clock::now();

    const List headers = request_headers(r, method, send_secrets, with_body);
    curl().easy_setopt(h, CURLOPT_URL, url.c_str());
    curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.idle_timeout.count()));
    curl().easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl().easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
    curl().easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    std::string blob;
#ifndef _WIN32
    if (trust)
        trust->use(h);
    else
        blob = ca_blob(h);
#else
    blob = ca_blob(h);
#endif
    curl_blob ca{const_cast<char*>(blob.data()), blob.size(), CURL_BLOB_NOCOPY};
    if (!blob.empty()) curl().easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca);
    curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_write);
    curl().easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl().easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl().easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl().easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl().easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024L);
    set_method(h, r, method, with_body, t);

    const CURLcode code = curl().easy_perform(h);
    if (code != CURLE_OK) {
        if (t.source_error)
            throw Error(
                Fail::network,
                QStringLiteral("The upload failed: %1.").arg(QString::fromUtf8(t.source_error)));
        const Fail kind = t.abort ? *t.abort : classify(code);
        throw Error(kind, sentence(kind, code));
    }
    read_reply(h, url, t, response, location);
    if (response.status >= 200 && response.status < 300 && response.content_length >= 0 &&
        t.received < response.content_length)
        throw Error(Fail::network, QStringLiteral("The server's reply was cut short."));
    return response;
}

}  // namespace

Response perform(const Request& request, const Sink& sink) {
    const auto start = std::chrono::steady_clock::now();
    std::string url = request.url;
    std::string method = request.method;
    bool with_body = true;
    const Url first = parse(url);
    for (int hop = 0;; ++hop) {
        check_address(url);
        const Url here = parse(url);
        const bool same_origin =
            here.scheme == first.scheme && here.host == first.host && here.port == first.port;
        std::string location;
        Response response =
            once(request, url, method, same_origin, with_body, sink, start, location);
        if (location.empty()) return response;
        if (hop >= kMaxRedirects)
            throw Error(Fail::refused, QStringLiteral("The server redirected too many times."));
        if (response.status == 303 ||
            ((response.status == 301 || response.status == 302) && method == "POST")) {
            method = "GET";
            with_body = false;
        }
        // A body (a sign-in secret, a conversation, a song) goes only to the origin it was
        // written for; a redirect elsewhere ends the request as if the server were unreachable.
        const bool sends_body =
            with_body && method != "GET" && (request.source || !request.body.empty());
        const Url next = parse(location);
        if (sends_body &&
            (next.scheme != first.scheme || next.host != first.host || next.port != first.port))
            throw Error(Fail::network,
                        QStringLiteral("The server could not be reached (it sent the request on "
                                       "to another site)."));
        if (request.source && method != "GET") {
            // A streamed body cannot be sent twice.
            throw Error(Fail::refused, QStringLiteral("The server redirected an upload."));
        }
        url = location;
    }
}

std::string get(const std::string& url, const std::vector<Header>& headers,
                std::chrono::milliseconds timeout, std::int64_t max_bytes) {
    Request request;
    request.url = url;
    request.headers = headers;
    request.idle_timeout = timeout;
    request.max_bytes = max_bytes;
    Response response = perform(request);
    if (response.status < 200 || response.status >= 300)
        throw Error(Fail::status,
                    QStringLiteral("The server answered with status %1.").arg(response.status),
                    response.status, std::move(response.body));
    return std::move(response.body);
}

bool is_https(const std::string& url) {
    Url u;
    try {
        u = parse(url);
    } catch (const Error&) {
        return false;  // without the network library no address is used
    }
    return u.ok && u.scheme == "https" && url.size() > 8 &&
           (url.compare(0, 8, "https://") == 0 || url.compare(0, 8, "HTTPS://") == 0);
}

std::string https_or_empty(const std::string& url) { return is_https(url) ? url : std::string(); }

std::string encode_segment(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    // "." and ".." would be read as folders, not as one segment.
    if (out == "." || out == "..") {
        std::string dots;
        for (std::size_t i = 0; i < out.size(); ++i) dots += "%2E";
        return dots;
    }
    return out;
}

std::string form_encode(const QString& text) {
    static const char* hex = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    std::string out;
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == ' ') {
            out += '+';
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '.' || c == '-' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

QString ca_file() { return QDir(config::app_dir()).filePath(QStringLiteral("cacert.pem")); }

void set_loopback_only(bool on) { loopback_only = on; }

}  // namespace http
