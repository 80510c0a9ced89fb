#include "core/net/updater.h"

#include <openssl/evp.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "core/base/fsops.h"
#include "core/base/paths.h"
#include "core/moves/journal.h"
#include "core/net/http.h"
#include "core/net/opener.h"
#include "platform/installer.h"
#include "version.h"

namespace updater {
namespace {

std::mutex server_mutex;
std::string update_server = "https://updates.velmora.app";

// An installer is tens of megabytes: no body is taken past this, whatever a feed or a server
// announces.
constexpr std::int64_t kMaxInstallerBytes = std::int64_t(1) << 30;

const QString kUnreachable =
    QStringLiteral("The update server can't be reached. Check the internet connection.");

std::string strip_zeros(const QString& digits) {
    std::string s = digits.toStdString();
    const auto first = s.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : s.substr(first);
}

// Digit strings without leading zeros compare by length, then by text.
bool less_number(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

Json parse_body(const std::string& body) {
    return config::parse_json(body.empty() ? std::string_view("{}") : std::string_view(body));
}

using Digest = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

Digest new_digest() {
    Digest d(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!d || EVP_DigestInit_ex(d.get(), EVP_sha256(), nullptr) != 1)
        throw core::Error(0, QStringLiteral("The digest could not be started."));
    return d;
}

std::string hex_of(EVP_MD_CTX* d) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(d, out, &n);
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < n; ++i) {
        s += hex[out[i] >> 4];
        s += hex[out[i] & 15];
    }
    return s;
}

std::string text_form(const Json& v) {
    if (v.is_null()) return {};
    if (v.is_string()) return v.get<std::string>();
    return v.dump();
}

// The feed's digest, lower-cased and trimmed; "" when it is not 64 hex digits.
std::string expected_digest(const Json& info) {
    const Json sha = info.is_object() ? info.value("sha256", Json()) : Json();
    const std::string text =
        QString::fromStdString(text_form(sha)).toLower().trimmed().toStdString();
    if (text.size() != 64) return {};
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
    return text;
}

std::string url_of(const Json& info) {
    return info.is_object() ? text_form(info.value("url", Json())) : std::string();
}

std::atomic<bool> downloading{false};

// The feed is small; it arrives whole within half a minute or not at all.
const opener::Whole kFeedReply{65536, std::chrono::seconds(30)};

std::chrono::milliseconds ms(double seconds) {
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

// The feed's `size` in bytes: a number with its fraction cut off, or a text of a whole number;
// 0 when it gives none (missing, null, false, 0, "" or below 0). Any other text is refused.
std::int64_t feed_size(const Json& info) {
    const auto it = info.is_object() ? info.find("size") : info.end();
    if (!info.is_object() || it == info.end()) return 0;
    double size = 0;
    if (it->is_number()) {
        size = it->get<double>();
    } else if (it->is_string() && !it->get<std::string>().empty()) {
        bool ok = false;
        const qlonglong whole =
            QString::fromStdString(it->get<std::string>()).trimmed().toLongLong(&ok);
        if (!ok) throw core::Error(0, QStringLiteral("The update's size is not a number."));
        size = static_cast<double>(whole);
    }
    if (!(size >= 1)) return 0;  // NaN and everything below one byte included
    // Past any whole number of bytes a file can hold (and past any cap).
    constexpr std::int64_t kHuge = std::int64_t(1) << 62;
    if (size >= static_cast<double>(kHuge)) return kHuge;
    return static_cast<std::int64_t>(size);
}

// How many bytes an installer's body may hold. A size the feed or the answer gives is a hint (a
// feed may round its size, the digest decides): the body may pass the larger of them by an
// eighth, at least 1 MiB. Without one, and in any case, the cap of any installer.
std::int64_t body_bound(std::int64_t feed, std::int64_t header) {
    const std::int64_t larger = std::min(std::max(feed, header), kMaxInstallerBytes);
    if (larger <= 0) return kMaxInstallerBytes;
    const std::int64_t margin = std::max<std::int64_t>(larger / 8, std::int64_t(1) << 20);
    return std::min(larger + margin, kMaxInstallerBytes);
}

// Whether `file` is a working file of a download of the installer `name`:
// "<name>.<6 hex digits>.part".
bool part_of(const QString& file, const QString& name) {
    const QString tail = QStringLiteral(".part");
    if (file.size() != name.size() + 1 + 6 + tail.size() ||
        !paths::same(file.left(name.size()), name) || file.at(name.size()) != QLatin1Char('.') ||
        !file.endsWith(tail))
        return false;
    for (int i = name.size() + 1; i < name.size() + 7; ++i) {
        const QChar c = file.at(i);
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
              (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

// Removes the working files that earlier downloads of the installer `name` left in `dir` (a kill
// with no journal to tell of them): the finished installer replaces them. Only one download runs
// at a time, so none of them is being written. Best effort.
void remove_earlier_parts(const QString& dir, const QString& name) {
    platform::Listing listing;
    if (fsops::list_folder(dir, listing, nullptr, /*details=*/false) != 0) return;
    for (const platform::Entry& entry : listing.files) {
        if (entry.error != 0 || !part_of(entry.name, name)) continue;
        try {
            fsops::remove_file(QDir(dir).filePath(entry.name));
        } catch (const fsops::Error&) {
        }
    }
}

}  // namespace

std::string UPDATE_SERVER() {
    std::lock_guard lock(server_mutex);
    return update_server;
}

void set_update_server(const std::string& base) {
    std::lock_guard lock(server_mutex);
    update_server = base;
}

std::string USER_AGENT() { return std::string("VelmoraLibrary/") + version::VERSION; }

std::vector<std::string> parse_version(const QString& v) {
    static const QRegularExpression re(QStringLiteral("^\\s*v?(\\d+(?:\\.\\d+)*)(.*)\\n?$"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    QString text = v;
    // The rest may hold no line break but one at the very end.
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch() || m.captured(2).contains(QLatin1Char('\n'))) return {"0"};
    std::vector<std::string> key;
    for (const QString& run : m.captured(1).split(QLatin1Char('.'))) {
        // \d also matches other scripts' digits; only ASCII digits make a version.
        for (const QChar c : run)
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return {"0"};
        key.push_back(strip_zeros(run));
    }
    while (key.size() < 3) key.push_back("0");
    key.push_back(m.captured(2).trimmed().isEmpty() ? "1" : "0");
    return key;
}

bool is_newer(const QString& remote, const QString& local) {
    const auto a = parse_version(remote);
    const auto b = parse_version(local);
    return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), less_number);
}

bool is_newer(const QString& remote) {
    return is_newer(remote, QString::fromLatin1(version::VERSION));
}

Json fetch_feed(double timeout_s, const std::atomic<bool>* stop) {
    const std::string url = UPDATE_SERVER() + "/v1/update";
    long status = 0;
    Json reply;
    if (url.rfind("https://", 0) != 0) {
        reply = Json{{"message", "The update server's address must use https."}};
    } else {
        http::Request r;
        r.url = url;
        r.method = "POST";
        r.body = Json{{"ver", version::VERSION}}.dump();
        r.headers = {{"content-type", "application/json"}, {"user-agent", USER_AGENT()}};
        r.stop = stop;
        try {
            const opener::Reply answer = opener::urlopen(r, ms(timeout_s), kFeedReply);
            status = answer.status;
            reply = parse_body(answer.body);
        } catch (const http::Error& e) {
            if (e.kind() != http::Fail::status) {
                status = 0;
                reply = Json{{"message", kUnreachable.toStdString()}};
            } else {
                status = e.status();
                try {
                    reply = parse_body(e.body().substr(0, 65536));
                } catch (const std::exception&) {
                    reply = Json{{"message", "Server error " + std::to_string(status)}};
                }
            }
        } catch (const std::exception&) {
            status = 0;
            reply = Json{{"message", kUnreachable.toStdString()}};
        }
    }
    if (status == 200 && reply.is_object() && reply.contains("version")) return reply;
    if (reply.is_object() && reply.contains("message") && reply["message"].is_string() &&
        !reply["message"].get<std::string>().empty())
        throw core::Error(0, QString::fromStdString(reply["message"].get<std::string>()));
    throw core::Error(0, QStringLiteral("server reply %1").arg(status));
}

// ---- UpdateChecker ---------------------------------------------------------------------------

namespace {

// The check threads still running. Never destroyed: a thread may count itself out while the
// program ends.
struct Running {
    std::mutex mutex;
    std::condition_variable ended;
    int threads = 0;
};

Running& running_checks() {
    static auto* running = new Running;
    return *running;
}

}  // namespace

// What the check's thread shares with the checker: the thread holds its own reference, so the
// checker may go at any time; `owner` is cleared (under the lock) and `stop` set when it does.
struct UpdateChecker::Shared {
    std::mutex mutex;
    QPointer<UpdateChecker> owner;
    std::atomic<bool> busy{false};
    std::atomic<bool> stop{false};
};

UpdateChecker::UpdateChecker(QObject* parent)
    : QObject(parent), shared_(std::make_shared<Shared>()) {
    shared_->owner = this;
}

UpdateChecker::~UpdateChecker() {
    shared_->stop = true;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->owner = nullptr;
    }
    // The stop flag ends the request at once, so the wait is short.
    if (thread_.joinable()) thread_.join();
}

bool wait_for_checks(std::chrono::milliseconds timeout) {
    Running& running = running_checks();
    std::unique_lock lock(running.mutex);
    return running.ended.wait_for(lock, timeout, [&] { return running.threads == 0; });
}

bool UpdateChecker::busy() const { return shared_->busy; }

void UpdateChecker::check() {
    if (shared_->busy.exchange(true)) return;
    if (thread_.joinable()) thread_.join();  // the last check has answered; its thread is ending
    {
        std::lock_guard lock(running_checks().mutex);
        ++running_checks().threads;
    }
    thread_ = std::thread([shared = shared_]() mutable {
        run_check(shared);
        shared.reset();
        Running& running = running_checks();
        {
            std::lock_guard lock(running.mutex);
            --running.threads;
        }
        running.ended.notify_all();
    });
}

void UpdateChecker::run_check(const std::shared_ptr<Shared>& shared) {
    const QString running = QString::fromLatin1(version::VERSION);
    std::function<void(UpdateChecker*)> deliver;
    try {
        const Json feed = fetch_feed(10.0, &shared->stop);
        const QString remote = QString::fromStdString(text_form(feed["version"]));
        if (is_newer(remote, running) && feed.contains("windows") && feed["windows"].is_object())
            deliver = [feed](UpdateChecker* c) { Q_EMIT c->update_available(Feed{feed}); };
        else
            deliver = [running](UpdateChecker* c) { Q_EMIT c->up_to_date(running); };
    } catch (const std::exception& e) {
        const QString details = QString::fromUtf8(e.what()).left(200);
        deliver = [details](UpdateChecker* c) {
            Q_EMIT c->failed(
                QStringLiteral("Couldn't check for updates (no internet connection, or the "
                               "update server isn't reachable). Try again later.\n\n"
                               "Details: ") +
                details);
        };
    }
    // Posted to the checker's own thread; a checker destroyed meanwhile drops it.
    std::lock_guard lock(shared->mutex);
    if (UpdateChecker* owner = shared->owner.data()) {
        QMetaObject::invokeMethod(
            owner,
            [deliver, shared] {
                shared->busy = false;
                if (UpdateChecker* c = shared->owner.data()) deliver(c);
            },
            Qt::QueuedConnection);
    } else {
        shared->busy = false;
    }
}

// ---- Installer -------------------------------------------------------------------------------

QString dest_dir() {
    return QDir(QDir::tempPath()).filePath(QStringLiteral("VelmoraLibraryUpdate"));
}

QString installer_name(const std::string& url) {
    std::string path = url.substr(0, url.find('?'));
    const auto cut = path.find_last_of("/\\");
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    for (char& c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-'))
            c = '_';
    QString out = QString::fromLatin1(name.c_str());
    if (out.isEmpty()) out = QStringLiteral("VelmoraLibrary-Setup.exe");
    if (!out.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive)) out += QStringLiteral(".exe");
    if (out.size() > 100) out = out.left(96) + out.right(4);
    // Names the system reserves for devices, with any extension.
    static const QRegularExpression reserved(
        QStringLiteral("^(con|prn|aux|nul|com[0-9]|lpt[0-9])(\\..*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    if (reserved.match(out).hasMatch() || out.startsWith(QLatin1Char('.')))
        out = QLatin1Char('_') + out.left(99);
    return out;
}

namespace {

// Says how a download that `e` ended failed: a stop the host asked for, a body past every size
// it was given, an offer larger than any installer, a write that failed (`unsaved`), or the
// server's answer. Called while `e` is being handled; anything else goes on as it came.
[[noreturn]] void fail_download(const http::Error& e, bool cancelled, bool too_large,
                                const core::Error& unsaved) {
    if (e.kind() == http::Fail::stopped && cancelled) throw Cancelled();
    if (e.kind() == http::Fail::stopped && too_large)
        throw core::Error(0, QStringLiteral("The update failed: the server sent more than the "
                                            "update's size. Nothing was installed - please "
                                            "try again later."));
    if (e.kind() == http::Fail::too_large)
        throw core::Error(0, QStringLiteral("The update failed: the server offered a file far "
                                            "larger than any update. Nothing was installed - "
                                            "please try again later."));
    if (e.kind() == http::Fail::stopped) throw unsaved;
    if (e.kind() == http::Fail::status)
        throw core::Error(
            0, QStringLiteral("The update server answered with status %1.").arg(e.status()));
    throw;
}

}  // namespace

QString download_installer(const Json& info,
                           const std::function<void(std::int64_t, std::int64_t)>& progress,
                           const std::function<bool()>& cancelled, double timeout_s,
                           const QString& folder, const std::atomic<bool>* stop,
                           db::Connection* journal) {
    const std::string url = url_of(info);
    if (url.rfind("https://", 0) != 0)
        throw core::Error(0, QStringLiteral("Download address must start with https://"));
    const std::string expected = expected_digest(info);
    if (expected.empty())
        throw core::Error(
            0, QStringLiteral("The update is missing its safety checksum, so it won't be "
                              "installed."));
    const std::int64_t announced = feed_size(info);
    if (downloading.exchange(true))
        throw core::Error(0, QStringLiteral("An update is already being downloaded."));
    struct Release {
        ~Release() { downloading = false; }
    } release;

    const QString dir = folder.isEmpty() ? dest_dir() : folder;
    fsops::make_dirs(dir);
    const QString name = installer_name(url);
    const QString dest = QDir(dir).filePath(name);
    // A full drive is said as such; any other failure to write names the folder.
    const auto cant_save = [&](int code) {
        if (fsops::no_space_code(code))
            return core::Error(code, fsops::no_space_text(QDir::toNativeSeparators(dir)));
        return core::Error(0, QStringLiteral("The update could not be saved in %1.")
                                  .arg(QDir::toNativeSeparators(dir)));
    };
    // The working file beside the installer is on record before it exists and reaches the disk
    // before it takes the name; it is removed on every failure, and its record goes after it
    // (`out` is dropped before `record`).
    journal::WorkingRecord record{journal, {}};
    std::optional<fsops::SaveFile> out;
    try {
        out.emplace(dest, QStringLiteral(".part"), [&](const QString& temp) {
            if (!journal) return;
            record.forget();  // a name passed over for another was never made
            journal::making(*journal, temp);
            record.path = temp;
        });
    } catch (const fsops::Error& e) {
        throw cant_save(e.code());
    }
    bool too_large = false;
    int write_code = 0;
    try {
        auto digest = new_digest();
        std::int64_t done = 0;
        // What progress counts towards: the feed's size, else the answer's length.
        std::int64_t total = announced;
        // How far a body may go: past the larger of the announced sizes by a margin, never past
        // the cap of any installer.
        std::int64_t bound = body_bound(announced, 0);
        http::Request r;
        r.url = url;
        r.headers = {{"User-Agent", USER_AGENT()}};
        r.stop = stop;
        r.max_bytes = kMaxInstallerBytes;
        r.on_body = [&](std::int64_t length) {
            if (total == 0 && length > 0) total = length;
            bound = body_bound(announced, length);
        };
        if (cancelled && cancelled()) throw Cancelled();
        opener::urlopen(r, ms(timeout_s), [&](const char* data, std::size_t n) {
            if (cancelled && cancelled()) return false;
            // A body that goes on past every size it was given is no installer; nothing of it
            // past the bound is written.
            if (done + static_cast<std::int64_t>(n) > bound) {
                too_large = true;
                return false;
            }
            try {
                out->write(data, n);
            } catch (const fsops::Error& e) {
                write_code = e.code() != 0 ? e.code() : EIO;
                return false;
            }
            EVP_DigestUpdate(digest.get(), data, n);
            done += static_cast<std::int64_t>(n);
            if (progress) progress(done, total);
            return true;
        });
        if (hex_of(digest.get()) != expected)
            throw core::Error(
                0, QStringLiteral("The downloaded update didn't pass its safety check (it may "
                                  "be damaged). Nothing was installed - please try again."));
        try {
            out->commit();
        } catch (const fsops::Error& e) {
            throw cant_save(e.code());
        }
        out.reset();  // named now: its record goes with `record`
        remove_earlier_parts(dir, name);
        return dest;
    } catch (const http::Error& e) {
        fail_download(e, cancelled && cancelled(), too_large, cant_save(write_code));
    }
}

QString expected_publisher(const Json& settings) {
    const auto it = settings.is_object() ? settings.find("update_publisher") : settings.end();
    if (settings.is_object() && it != settings.end() && it->is_string() &&
        !it->get<std::string>().empty())
        return QString::fromStdString(it->get<std::string>());
    return QStringLiteral("Velmora Software");
}

std::string sha256_file(const QString& path) {
    auto digest = new_digest();
    fsops::InFile in(path);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const std::size_t n = in.read(buffer.data(), buffer.size());
        if (n == 0) break;
        EVP_DigestUpdate(digest.get(), buffer.data(), n);
    }
    return hex_of(digest.get());
}

void start_installer(const QString& path, const Json& info, const QString& publisher,
                     const platform::SignatureCheck& check,
                     const std::function<int(const QString&, const QStringList&)>& start) {
    if (url_of(info).rfind("https://", 0) != 0)
        throw core::Error(0, QStringLiteral("Download address must start with https://"));
    const std::string expected = expected_digest(info);
    // The file on disk is hashed again: what starts is what was checked.
    if (expected.empty() || sha256_file(path) != expected)
        throw core::Error(
            0, QStringLiteral("The downloaded update didn't pass its safety check (it may be "
                              "damaged). Nothing was installed - please try again."));
    QString why;
    if (!check.verify(path, publisher, why))
        throw core::Error(0, QStringLiteral("The update wasn't started: %1").arg(why));
    const QStringList args = {QStringLiteral("/SILENT"), QStringLiteral("/SUPPRESSMSGBOXES"),
                              QStringLiteral("/NORESTART"), QStringLiteral("/CLOSEAPPLICATIONS")};
    const int rc = start ? start(path, args) : platform::start_detached(path, args);
    if (rc != 0)
        throw core::Error(
            rc,
            QStringLiteral("The installer could not be started (%1).").arg(fsops::system_text(rc)));
}

}  // namespace updater
