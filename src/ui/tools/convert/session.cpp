/*
 * Turns the Convert tool's list, choices and set-aside files into JSON text and back, and says
 * where that text is kept. session_text() writes an unset format, quality or stash as null, and
 * parse_session() takes null, a missing key and a wrong type alike as unset, so the two
 * round-trip. Neither of them touches the disk: the caller reads and writes the file at SESSION().
 */
#include "ui/tools/convert/session.h"

#include <QDir>

#include <string>

#include "core/base/config.h"
#include "core/songs/convert.h"

namespace convert_page {

namespace {

// JSON truth as the list file means it: false, null, 0, "", [] and {} are false.
bool truthy(const config::Json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0.0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    if (v.is_array() || v.is_object()) return !v.empty();
    return true;
}

// No value means the key is missing or not an array, which differs from an empty list: ["a", 5,
// "b"] gives a and b, while [5] gives an empty list.
std::optional<QStringList> text_list(const config::Json& obj, const char* key) {
    if (!obj.contains(key) || !obj[key].is_array()) return std::nullopt;
    QStringList out;
    for (const config::Json& e : obj[key]) {
        if (e.is_string()) out << QString::fromStdString(e.get<std::string>());
    }
    return out;
}

}  // namespace

QString SESSION() {
    return QDir(config::DATA_DIR()).filePath(QStringLiteral("convert_session.json"));
}

const QStringList& ACCEPTED() {
    // Built on the first call and shared afterwards, so the returned reference stays valid for
    // callers that keep it.
    static const QStringList exts = [] {
        QStringList out = config::VIDEO_EXTS;
        for (const char* e : convert::OLD_VIDEO) out << QString::fromLatin1(e);
        out << config::AUDIO_EXTS;
        return out;
    }();
    return exts;
}

QByteArray session_text(const Session& s) {
    const auto list = [](const QStringList& texts) {
        config::Json a = config::Json::array();
        for (const QString& t : texts) a.push_back(t.toStdString());
        return a;
    };
    config::Json j = config::Json::object();
    j["files"] = list(s.files);
    j["fmt"] = s.fmt ? config::Json(s.fmt->toStdString()) : config::Json(nullptr);
    j["quality"] = s.quality ? config::Json(s.quality->toStdString()) : config::Json(nullptr);
    j["retire"] = s.retire;
    j["stash"] = s.stash ? list(*s.stash) : config::Json(nullptr);
    return config::json_line(j);
}

std::optional<Session> parse_session(const QByteArray& bytes) {
    config::Json j;
    try {
        j = config::parse_json(bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!j.is_object()) return std::nullopt;
    Session s;
    s.files = text_list(j, "files").value_or(QStringList());
    if (j.contains("fmt") && j["fmt"].is_string())
        s.fmt = QString::fromStdString(j["fmt"].get<std::string>());
    if (j.contains("quality") && j["quality"].is_string())
        s.quality = QString::fromStdString(j["quality"].get<std::string>());
    // Without the key the default of true holds, while a stored null or 0 turns it off.
    s.retire = !j.contains("retire") || truthy(j["retire"]);
    s.stash = text_list(j, "stash");
    return s;
}

}  // namespace convert_page
