#include "core/base/config.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "core/base/fsops.h"
#include "platform/platform.h"

namespace config {

namespace {

struct DataPaths {
    QString data_dir;
    QString db_path;
    QString settings_path;
};

// Set once on first use, or by the test seam; earlier sets are kept alive because callers may
// hold references to their texts. Changed under the mutex, read without it.
std::atomic<const DataPaths*> g_paths{nullptr};
std::mutex g_paths_mutex;
std::deque<std::unique_ptr<const DataPaths>> g_all_paths;

// Stores a new set of paths; the caller holds the mutex.
const DataPaths* make_paths(const QString& folder) {
    g_all_paths.push_back(std::make_unique<const DataPaths>(
        DataPaths{folder, paths::join(folder, QStringLiteral("library.db")),
                  paths::join(folder, QStringLiteral("settings.json"))}));
    return g_all_paths.back().get();
}

const DataPaths& current_paths() {
    if (const DataPaths* p = g_paths.load(std::memory_order_acquire)) return *p;
    std::lock_guard lock(g_paths_mutex);
    if (const DataPaths* p = g_paths.load(std::memory_order_acquire)) return *p;
    const DataPaths* p = make_paths(data_dir());
    g_paths.store(p, std::memory_order_release);
    return *p;
}

QString env(const char* name) { return qEnvironmentVariable(name); }

// The extension sets, built from literals.
QStringList list(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* item : items) out.append(QLatin1String(item));
    return out;
}

// Where a development build lies: a program file inside the build folder runs from sources.
#ifndef VELMORA_BINARY_DIR
#define VELMORA_BINARY_DIR ""
#endif
#ifndef VELMORA_SOURCE_DIR
#define VELMORA_SOURCE_DIR ""
#endif

QString program_dir() {
    const QString file = platform::program_file();
    return file.isEmpty() ? QString() : paths::parent(paths::native(file));
}

QString to_qstring(const std::string& text) { return QString::fromStdString(text); }

// The value under a dotted key, or null when a step is missing or not a map.
const Json* find(const Json& settings, const char* key) {
    const Json* at = &settings;
    const std::string_view all(key);
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = all.find('.', start);
        const std::string part(all.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (!at->is_object()) return nullptr;
        const auto it = at->find(part);
        if (it == at->end()) return nullptr;
        at = &*it;
        if (dot == std::string_view::npos) return at;
        start = dot + 1;
    }
}

// Deep merge: maps on both sides merge key by key, anything else replaces (or is appended).
void merge(Json& into, const Json& loaded) {
    for (auto it = loaded.begin(); it != loaded.end(); ++it) {
        auto existing = into.find(it.key());
        if (existing != into.end() && existing->is_object() && it->is_object()) {
            merge(*existing, *it);
        } else {
            into[it.key()] = *it;
        }
    }
}

}  // namespace

// ---- Data folder --------------------------------------------------------------------------

QString data_dir() {
    QString base = env("ORVALE_DATA");
    if (base.isEmpty()) base = env("LOCALAPPDATA");
    const QString folder =
        base.isEmpty()
            ? paths::join(paths::native(QDir::homePath()), QStringLiteral(".velmora-library"))
            : paths::join(paths::native(base), QStringLiteral("VelmoraLibrary"));
    fsops::make_dirs(folder);
    return folder;
}

void override_data_dir(const QString& folder) {
    fsops::make_dirs(folder);
    std::lock_guard lock(g_paths_mutex);
    g_paths.store(make_paths(folder), std::memory_order_release);
}

const QString& DATA_DIR() { return current_paths().data_dir; }
const QString& DB_PATH() { return current_paths().db_path; }
const QString& SETTINGS_PATH() { return current_paths().settings_path; }

// ---- Program folder -----------------------------------------------------------------------

bool FROZEN() {
    static const bool frozen = [] {
        const QString build = QString::fromUtf8(VELMORA_BINARY_DIR);
        const QString dir = program_dir();
        return build.isEmpty() || dir.isEmpty() || !paths::is_under(dir, paths::native(build));
    }();
    return frozen;
}

namespace {
std::atomic<int> g_installed_override{-1};  // -1: the build's own answer
}  // namespace

bool is_installed_build() {
    const int forced = g_installed_override.load();
    if (forced >= 0) return forced == 1;
#ifdef VELMORA_INSTALLED_BUILD
    return true;
#else
    return false;
#endif
}

void set_installed_build_for_tests(std::optional<bool> installed) {
    g_installed_override.store(installed ? (*installed ? 1 : 0) : -1);
}

namespace {
std::mutex g_app_dir_mutex;
QString g_app_dir_override;  // set only by tests
}  // namespace

void override_app_dir(const QString& folder) {
    std::lock_guard lock(g_app_dir_mutex);
    g_app_dir_override = folder;
}

QString app_dir() {
    {
        std::lock_guard lock(g_app_dir_mutex);
        if (!g_app_dir_override.isEmpty()) return g_app_dir_override;
    }
    // A development build uses its source folder, where a developer keeps the helper programs
    // and the Singer history copies, not the build folder that a clean build wipes.
    if (!FROZEN()) return paths::native(QString::fromUtf8(VELMORA_SOURCE_DIR));
    return program_dir();
}

QStringList singer_history_dirs() {
    return {paths::join(DATA_DIR(), QStringLiteral("Singer history")),
            paths::join(app_dir(), QStringLiteral("Singer history"))};
}

// ---- Extension sets -----------------------------------------------------------------------

const QStringList AUDIO_EXTS = list({".mp3", ".ogg", ".wav", ".flac", ".m4a", ".aac", ".wma"});
// The old formats (".flv" to ".3gp") too: the library lists them so that they can be
// found, played, levelled and converted to MP4.
const QStringList VIDEO_EXTS = list({".mp4", ".mkv", ".avi", ".wmv", ".mov", ".m4v", ".mpg",
                                     ".mpeg", ".webm", ".flv", ".divx", ".vob", ".3gp"});
const QStringList OTHER_EXTS = list({".cdg", ".zip", ".kfn", ".kar", ".mid", ".midi"});
const QStringList ALL_EXTS = AUDIO_EXTS + VIDEO_EXTS + OTHER_EXTS;

// ---- Forbidden folders --------------------------------------------------------------------

QStringList forbidden_from_environment() {
    QStringList out;
    for (const char* name : {"SystemRoot", "ProgramFiles", "ProgramFiles(x86)"}) {
        const QString value = env(name);
        if (!value.isEmpty()) out.append(value);
    }
    out << QStringLiteral("/") << QStringLiteral("/usr") << QStringLiteral("/etc")
        << QStringLiteral("/bin");
    return out;
}

const QStringList& FORBIDDEN() {
    static const QStringList forbidden = forbidden_from_environment();
    return forbidden;
}

namespace {

// The comparison form of a folder: absolute, folded, without trailing separators.
QString forbidden_key(const QString& folder, paths::Style style) {
    QString key = paths::fold(paths::absolute(folder, style), style);
    while (!key.isEmpty() && (key.back() == QLatin1Char('\\') || key.back() == QLatin1Char('/'))) {
        key.chop(1);
    }
    return key;
}

}  // namespace

bool is_forbidden(const QString& folder) {
    return is_forbidden(folder, paths::host_style(), FORBIDDEN());
}

bool is_forbidden(const QString& folder, paths::Style style, const QStringList& forbidden) {
    const QString key = forbidden_key(folder, style);
    // A drive root ("d:") or anything shorter; in the POSIX style only the root itself.
    if (style == paths::Style::Windows ? key.size() <= 3 : key.isEmpty()) return true;
    for (const QString& entry : forbidden) {
        if (forbidden_key(entry, style) == key) return true;
    }
    return false;
}

// ---- Folder lists -------------------------------------------------------------------------

QStringList tidy_folders(const QStringList& folders, paths::Style style) {
    QStringList out;
    QSet<QString> seen;
    for (const QString& folder : folders) {
        if (folder.isEmpty()) continue;
        const QString tidy = paths::normalize(folder, style);
        QString key = paths::fold(tidy, style);
        // A share's root is the same folder with or without its final separator.
        const QString drive = paths::drive(key, style);
        if (drive.size() > 2 && key.size() == drive.size() + 1) key.chop(1);
        if (seen.contains(key)) continue;
        seen.insert(key);
        out.append(tidy);
    }
    return out;
}

QStringList tidy_folders(const Json& folders, paths::Style style) {
    QStringList texts;
    if (folders.is_array()) {
        for (const Json& entry : folders) {
            if (entry.is_string()) texts.append(to_qstring(entry.get_ref<const std::string&>()));
        }
    }
    return tidy_folders(texts, style);
}

// ---- Settings -----------------------------------------------------------------------------

Json DEFAULTS() {
    Json d = Json::object();
    d["library_folders"] = Json::array();
    d["inbox_folders"] = Json::array();
    d["quarantine_name"] = "{root} - Quarantine";
    d["filing"] = {{"pattern", "{artist} - {title}"},
                   {"case", "keep"},
                   {"the_suffix", false},
                   {"feat", "feat."},
                   {"rename_inside_zip", true},
                   {"layout", "keep"}};
    d["dupes"] = {{"prefer", "best_quality"},
                  {"brand_order", Json::array({"Sound Choice", "Sunfly"})},
                  {"across_folders", true},
                  {"history_dbs", Json::array()}};
    d["start_with_windows"] = false;
    d["header_look"] = "eq";
    d["trends"] = {{"enabled", true}, {"region", "us"}};
    return d;
}

JsonTooDeep::JsonTooDeep() : std::runtime_error("the JSON text is nested too deeply") {}

namespace {
// Throws JsonTooDeep when a value or key of `text` sits inside more than `max_depth` arrays and
// objects. One pass over the bytes, before the parser builds anything: the parser's own
// per-value callback walks the enclosing array again at every closed object, which makes a long
// list of objects take quadratic time.
void check_depth(std::string_view text, int max_depth) {
    int open = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
            case ']':
            case '}':
                if (open > 0) --open;
                break;
            case ' ':
            case '\t':
            case '\n':
            case '\r':
            case ',':
            case ':':
                break;
            default:
                if (open > max_depth) throw JsonTooDeep();
                if (c == '[' || c == '{') ++open;
                if (c == '"') in_string = true;
        }
    }
}
}  // namespace

Json parse_json(std::string_view text, int max_depth) {
    check_depth(text, max_depth);
    return Json::parse(text.data(), text.data() + text.size());
}

Json parse_json(const QByteArray& bytes, int max_depth) {
    return parse_json(std::string_view(bytes.constData(), std::size_t(bytes.size())), max_depth);
}

std::optional<Json> parse_settings(const QByteArray& bytes) {
    if (bytes.size() > kMaxSettingsBytes) return std::nullopt;
    try {
        Json loaded = parse_json(bytes);
        if (loaded.is_object()) return loaded;
    } catch (const Json::exception&) {
    } catch (const JsonTooDeep&) {
    }
    return std::nullopt;
}

Json load_settings() {
    Json settings = DEFAULTS();
    const QString path = SETTINGS_PATH();
    QFile file(path);
    if (file.exists()) {
        bool readable = true;
        bool too_large = false;
        QByteArray data;
        try {
            fsops::InFile in(path);
            // A file past the size limit is not read into memory at all.
            too_large = in.size() > kMaxSettingsBytes;
            if (!too_large) data = in.read(static_cast<std::size_t>(kMaxSettingsBytes) + 1);
            too_large = too_large || data.size() > kMaxSettingsBytes;
        } catch (const fsops::Error&) {
            readable = false;
        }
        const std::optional<Json> loaded =
            readable && !too_large ? parse_settings(data) : std::nullopt;
        if (loaded) {
            merge(settings, *loaded);
        } else if (readable && (too_large || !data.isEmpty())) {
            // Keep the user's broken file before a later save replaces it; an older copy may go.
            try {
                if (too_large) {
                    fsops::copy_file(path, path + QStringLiteral(".unreadable"), true);
                } else {
                    fsops::write_atomic(path + QStringLiteral(".unreadable"), data);
                }
            } catch (const std::exception&) {
            }
        }
    }
    for (const char* key : {"library_folders", "scan_skip", "inbox_folders"}) {
        const auto it = settings.find(key);
        if (it != settings.end() && it->is_array()) {
            const QStringList tidy = tidy_folders(*it);
            Json list = Json::array();
            for (const QString& folder : tidy) list.push_back(folder.toStdString());
            *it = std::move(list);
        }
    }
    return settings;
}

QByteArray json_text(const Json& value) {
    const std::string text = value.dump(2, ' ', true, Json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

namespace {
void append_line(std::string& out, const Json& value) {
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) out += ", ";
            first = false;
            out += Json(key).dump(-1, ' ', true, Json::error_handler_t::replace);
            out += ": ";
            append_line(out, member);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const Json& element : value) {
            if (!first) out += ", ";
            first = false;
            append_line(out, element);
        }
        out += ']';
    } else {
        out += value.dump(-1, ' ', true, Json::error_handler_t::replace);
    }
}
}  // namespace

QByteArray json_line(const Json& value) {
    std::string text;
    append_line(text, value);
    return QByteArray(text.data(), qsizetype(text.size()));
}

void save_settings(const Json& settings) {
    fsops::write_atomic(SETTINGS_PATH(), json_text(settings), QStringLiteral(".tmp"));
}

// ---- Typed reads --------------------------------------------------------------------------

QString get_text(const Json& settings, const char* key, const QString& fallback) {
    const Json* v = find(settings, key);
    return v != nullptr && v->is_string() ? to_qstring(v->get_ref<const std::string&>()) : fallback;
}

bool get_bool(const Json& settings, const char* key, bool fallback) {
    const Json* v = find(settings, key);
    return v != nullptr && v->is_boolean() ? v->get<bool>() : fallback;
}

double get_number(const Json& settings, const char* key, double fallback) {
    const Json* v = find(settings, key);
    return v != nullptr && v->is_number() ? v->get<double>() : fallback;
}

QStringList get_text_list(const Json& settings, const char* key) {
    QStringList out;
    const Json* v = find(settings, key);
    if (v == nullptr || !v->is_array()) return out;
    for (const Json& entry : *v) {
        if (entry.is_string()) out.append(to_qstring(entry.get_ref<const std::string&>()));
    }
    return out;
}

const Json& get_map(const Json& settings, const char* key) {
    static const Json empty = Json::object();
    const Json* v = find(settings, key);
    return v != nullptr && v->is_object() ? *v : empty;
}

}  // namespace config
