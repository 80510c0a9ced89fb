#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/paths.h"

// Where everything lives and the user's settings. The folders are resolved once, on first use,
// and never change during a run; any thread may read them. The settings map is used on the UI
// thread only.
namespace config {

using Json = nlohmann::ordered_json;

inline const QString APP_NAME = QStringLiteral("Velmora Library");

// The data folder (created on first use), and the two data files in it.
const QString& DATA_DIR();
const QString& DB_PATH();
const QString& SETTINGS_PATH();

// Resolves the data folder from the environment and creates it (throws when it cannot).
QString data_dir();

// Test seam: makes DATA_DIR (and the paths inside it) the given folder from now on.
void override_data_dir(const QString& folder);

// True when running as the built program; false for a development build run from its build
// folder (the program file lies inside the build tree it was compiled in).
bool FROZEN();
// True for the installed program, built with VELMORA_INSTALLED_BUILD (release packages): only
// it asks for updates, which install over it. Tests set it (`std::nullopt`: back to the build's).
bool is_installed_build();
void set_installed_build_for_tests(std::optional<bool> installed);
// The folder that holds the program file; for a development build, the source folder.
QString app_dir();
// Test seam: makes app_dir() the given folder from now on (empty: back to the real one).
void override_app_dir(const QString& folder);
// "Singer history" in the data folder, then "Singer history" beside the program.
QStringList singer_history_dirs();

// Media extensions, lower case with their dot, in their fixed order.
extern const QStringList AUDIO_EXTS;
extern const QStringList VIDEO_EXTS;
extern const QStringList OTHER_EXTS;
extern const QStringList ALL_EXTS;

// The system folders that may never be library folders, as found in the environment at first
// use: SystemRoot, ProgramFiles, ProgramFiles(x86) (those set), then "/", "/usr", "/etc", "/bin".
const QStringList& FORBIDDEN();
// The same list built from the environment as it is now (FORBIDDEN keeps its first result).
QStringList forbidden_from_environment();
// True for a drive root (or anything as short) and for a folder that resolves to one of the
// forbidden folders itself; folders inside or above them are allowed. Paths are made absolute
// against the current folder and compared as the style compares them.
bool is_forbidden(const QString& folder);
bool is_forbidden(const QString& folder, paths::Style style, const QStringList& forbidden);

// Library folders written one way (backslash form on Windows), each once, first form kept, in
// the order first met. Empty entries go; a value that is not a list gives an empty list and
// entries that are not text are skipped.
QStringList tidy_folders(const Json& folders, paths::Style style = paths::host_style());
QStringList tidy_folders(const QStringList& folders, paths::Style style = paths::host_style());

// The default settings map (a fresh copy on every call).
Json DEFAULTS();

// The limits within which a settings file is read at all: a larger file, or one nested more
// deeply, is no file of ours and is treated as unreadable. The depth limit holds for every JSON
// text from outside (parse_json).
constexpr qint64 kMaxSettingsBytes = 1 << 20;
constexpr int kMaxJsonDepth = 64;

// The one parser of JSON from outside the program (settings, data files, backups, service
// replies): strict UTF-8 JSON, refusing nesting deeper than `max_depth` before it is built, so a
// hostile text cannot exhaust the stack of whoever later copies, compares, prints or walks the
// value. Throws Json::exception on bad JSON, JsonTooDeep on too deep nesting (both are
// std::exception).
class JsonTooDeep : public std::runtime_error {
public:
    JsonTooDeep();
};
Json parse_json(std::string_view text, int max_depth = kMaxJsonDepth);
Json parse_json(const QByteArray& bytes, int max_depth = kMaxJsonDepth);

// The settings map `bytes` holds as the loader reads it: within kMaxSettingsBytes and
// kMaxJsonDepth, valid UTF-8 JSON, an object. None for anything else. Pure; the restore checks
// a backup's settings with it before they may replace the user's.
std::optional<Json> parse_settings(const QByteArray& bytes);

// DEFAULTS deep-merged with settings.json (maps merge key by key, anything else replaces); the
// lists library_folders, scan_skip and inbox_folders tidied. Never fails because of the file: a
// missing, unreadable or broken file gives the defaults. A file that exists but cannot be parsed
// (bad JSON, bad UTF-8, not an object, larger than kMaxSettingsBytes or nested deeper than
// kMaxJsonDepth) is first copied to "settings.json.unreadable", so the next save cannot lose
// what the user had; settings.json itself is never written here.
Json load_settings();
// The text of every JSON file we write: indent 2, members in the map's order, every non-ASCII
// character as a lower-case "\u" escape, no line end after the closing brace.
QByteArray json_text(const Json& value);
// The same on one line with the separators ", " and ": " (the small data files of the trends
// feature), every non-ASCII character as a lower-case "\u" escape.
QByteArray json_line(const Json& value);

// Writes the whole map (indent 2, every non-ASCII character as a lower-case "\u" escape, no
// final line end) through a new "*.tmp" file in the data folder and an atomic replace. Throws on
// failure; settings.json then keeps its old content whole.
void save_settings(const Json& settings);

// Typed reads of the settings map: the fallback when the key is missing or holds another type.
// `key` may be dotted ("filing.case") to reach into sub-maps.
QString get_text(const Json& settings, const char* key, const QString& fallback = {});
bool get_bool(const Json& settings, const char* key, bool fallback);
double get_number(const Json& settings, const char* key, double fallback);
QStringList get_text_list(const Json& settings, const char* key);  // non-text entries skipped
const Json& get_map(const Json& settings, const char* key);        // an empty map when absent

}  // namespace config
