#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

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

// True when running as the installed program rather than from a build folder.
bool FROZEN();
// The folder that holds the program file.
QString app_dir();
// "Singer history" in the data folder, then "Singer history" beside the program.
QStringList singer_history_dirs();

// Media extensions, lower case with their dot, in their fixed order.
extern const QStringList AUDIO_EXTS;
extern const QStringList VIDEO_EXTS;
extern const QStringList OTHER_EXTS;
extern const QStringList ALL_EXTS;

// The system folders that may never be library folders, as found in the environment.
const QStringList& FORBIDDEN();
bool is_forbidden(const QString& folder);

// Library folders written one way (backslash form on Windows), each once, first form kept.
// Entries that are not text are skipped.
QStringList tidy_folders(const Json& folders);
QStringList tidy_folders(const QStringList& folders);

// The default settings map (a fresh copy on every call).
Json DEFAULTS();

// DEFAULTS deep-merged with settings.json; folder lists tidied. Never fails because of the file;
// a file that exists but cannot be parsed is first copied to "settings.json.unreadable".
Json load_settings();
// Writes the whole map through a temporary ".tmp" file and an atomic replace; throws on failure.
void save_settings(const Json& settings);

// Typed reads of the settings map: the fallback when the key is missing or holds another type.
// `key` may be dotted ("filing.case") to reach into sub-maps.
QString get_text(const Json& settings, const char* key, const QString& fallback = {});
bool get_bool(const Json& settings, const char* key, bool fallback);
double get_number(const Json& settings, const char* key, double fallback);
QStringList get_text_list(const Json& settings, const char* key);  // non-text entries skipped
const Json& get_map(const Json& settings, const char* key);         // an empty map when absent

}  // namespace config
