/*
 * Writes the Tag editor's state as JSON text, reads it back, and brings what was read into line
 * with the disk. Saving runs session_text inside put_state, which orders competing writers by a
 * generation number under one lock. Restoring runs the other way: parse_session gives a Session or
 * nothing, stage divides it by which files exist, and settle_pending then strikes out the changes
 * of an unfinished write that did reach their files. The last two test or open files, so they
 * belong in a job.
 */
#include "ui/tools/tag/session.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <exception>
#include <iostream>
#include <string>

#include "core/base/config.h"
#include "core/base/fsops.h"

namespace tag_page {

namespace {

// ---- The state file's JSON, written as Python's json.dumps writes it ----

void put_text(std::string& out, const QString& s) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        switch (u) {
            case u'"':
                out += "\\\"";
                break;
            case u'\\':
                out += "\\\\";
                break;
            case u'\n':
                out += "\\n";
                break;
            case u'\r':
                out += "\\r";
                break;
            case u'\t':
                out += "\\t";
                break;
            case u'\b':
                out += "\\b";
                break;
            case u'\f':
                out += "\\f";
                break;
            default:
                if (u >= 0x20 && u < 0x7f) {
                    out += static_cast<char>(u);
                } else {
                    out += "\\u";
                    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(u >> shift) & 0xf];
                }
        }
    }
    out += '"';
}

void put_number(std::string& out, double v) {
    // Zero, minus zero included, is written as the integer 0 rather than 0.0. parse_session
    // accepts any JSON number, so it reads back as the same value.
    if (v == 0) {
        out += '0';
        return;
    }
    out += config::Json(v).dump();
}

// A value of another type becomes an empty text instead of an exception, which lets parse_session
// keep the rest of a row or write.
QString text_of(const config::Json& v) {
    return v.is_string() ? QString::fromStdString(v.get_ref<const std::string&>()) : QString();
}

// A JSON array of texts of exactly `n` elements; false for anything else.
bool texts(const config::Json& v, std::size_t n, QStringList& out) {
    if (!v.is_array() || v.size() != n) return false;
    out.clear();
    for (const config::Json& e : v) {
        // A failure here leaves `out` partly filled, so callers may use it only after true.
        if (!e.is_string()) return false;
        out << text_of(e);
    }
    return true;
}

bool exists_on_disk(const QString& path) { return QFileInfo::exists(path); }

}  // namespace

QString SESSION() {
    return QDir(config::DATA_DIR()).filePath(QStringLiteral("tag_editor_session.json"));
}

void put_state(StateWrites& writes, std::uint64_t gen, const QString& file, const Session& s) {
    const std::lock_guard held(writes.lock);
    // With generation 5 made, a job arriving late with 4 stops here. Numbers must start at 1,
    // since `done` starts at 0.
    if (gen <= writes.done) return;
    // Set before the write, so a failed write uses up its generation too; another attempt needs a
    // higher one.
    writes.done = gen;
    try {
        fsops::write_atomic(file, session_text(s));
    } catch (const std::exception& e) {
        std::cerr << "tag editor: state not saved: " << e.what() << std::endl;
    }
}

QByteArray session_text(const Session& s) {
    std::string out;
    out.reserve(s.rows.size() * 160 + 256);
    out += "{\"rows\": [";
    // Only the rows are capped; typed values and pending changes are written in full, even for
    // files past the cap.
    const std::size_t n = std::min<std::size_t>(s.rows.size(), tag_table::kShown);
    for (std::size_t i = 0; i < n; ++i) {
        const tags::Row& r = s.rows[i];
        if (i != 0) out += ", ";
        out += "{\"path\": ";
        put_text(out, r.path);
        out += ", \"tag_artist\": ";
        put_text(out, r.tag_artist);
        out += ", \"tag_title\": ";
        put_text(out, r.tag_title);
        out += ", \"name_artist\": ";
        put_text(out, r.name_artist);
        out += ", \"name_title\": ";
        put_text(out, r.name_title);
        out += '}';
    }
    out += "], \"edits\": {";
    bool first = true;
    for (const auto& [path, pair] : s.edits.entries()) {
        if (!first) out += ", ";
        first = false;
        put_text(out, path);
        out += ": [";
        put_text(out, pair.artist);
        out += ", ";
        put_text(out, pair.title);
        out += ']';
    }
    out += "}, \"pending\": ";
    if (!s.pending) {
        out += "null";
    } else {
        out += "{\"changes\": [";
        first = true;
        for (const tags::Change& c : s.pending->changes) {
            if (!first) out += ", ";
            first = false;
            out += '[';
            put_text(out, c.path);
            out += ", ";
            put_text(out, c.artist);
            out += ", ";
            put_text(out, c.title);
            out += ']';
        }
        out += "], \"label\": ";
        put_text(out, s.pending->label);
        out += ", \"batch\": ";
        put_text(out, s.pending->batch);
        out += '}';
    }
    out += ", \"checked_at\": ";
    put_number(out, s.checked_at);
    out += ", \"partial\": ";
    out += s.partial ? "true" : "false";
    out += ", \"at\": ";
    put_text(out, s.at);
    out += '}';
    return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

std::optional<Session> parse_session(const QByteArray& text) {
    config::Json j;
    try {
        j = config::parse_json(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!j.is_object()) return std::nullopt;
    Session s;
    if (const auto it = j.find("rows"); it != j.end() && it->is_array()) {
        s.rows.reserve(it->size());
        for (const config::Json& e : *it) {
            if (!e.is_object()) continue;
            const auto p = e.find("path");
            // The path is what ties a row to its typed values and changes, so a row without one is
            // dropped; other missing texts just stay empty.
            if (p == e.end() || !p->is_string()) continue;
            tags::Row r;
            r.path = text_of(*p);
            if (const auto f = e.find("tag_artist"); f != e.end()) r.tag_artist = text_of(*f);
            if (const auto f = e.find("tag_title"); f != e.end()) r.tag_title = text_of(*f);
            if (const auto f = e.find("name_artist"); f != e.end()) r.name_artist = text_of(*f);
            if (const auto f = e.find("name_title"); f != e.end()) r.name_title = text_of(*f);
            s.rows.push_back(std::move(r));
        }
    }
    QStringList parts;
    if (const auto it = j.find("edits"); it != j.end() && it->is_object()) {
        for (const auto& [path, value] : it->items()) {
            if (!texts(value, 2, parts)) continue;
            s.edits.set(QString::fromStdString(path), {parts[0], parts[1]});
        }
    }
    // Both null, which session_text writes for no pending write, and an empty object leave
    // `pending` unset.
    if (const auto it = j.find("pending"); it != j.end() && it->is_object() && !it->empty()) {
        Pending p;
        if (const auto c = it->find("changes"); c != it->end() && c->is_array()) {
            for (const config::Json& e : *c)
                if (texts(e, 3, parts)) p.changes.push_back({parts[0], parts[1], parts[2]});
        }
        if (const auto l = it->find("label"); l != it->end()) p.label = text_of(*l);
        if (const auto b = it->find("batch"); b != it->end()) p.batch = text_of(*b);
        s.pending = std::move(p);
    }
    if (const auto it = j.find("checked_at"); it != j.end() && it->is_number())
        s.checked_at = it->get<double>();
    if (const auto it = j.find("partial"); it != j.end() && it->is_boolean())
        s.partial = it->get<bool>();
    if (const auto it = j.find("at"); it != j.end()) s.at = text_of(*it);
    return s;
}

Staged stage(std::optional<Session> s, const std::function<bool(const QString&)>& exists) {
    Staged out;
    if (!s) return out;
    out.read = true;
    // Either choice yields a temporary std::function, which the const reference keeps alive until
    // the return.
    const auto& there = exists ? exists : exists_on_disk;
    std::vector<tags::Row> here;
    here.reserve(s->rows.size());
    // Order is kept within each part: rows a, b, c with b gone give a, c here and b away.
    for (tags::Row& r : s->rows) (there(r.path) ? here : out.away_rows).push_back(std::move(r));
    // Typed values are tested by their own paths because they can exist without a row.
    for (const auto& [path, pair] : s->edits.entries())
        (there(path) ? out.here.edits : out.away_edits).set(path, pair);
    out.here.rows = std::move(here);
    // The unfinished write stays whole, changes for absent files included.
    out.here.pending = std::move(s->pending);
    out.here.checked_at = s->checked_at;
    out.here.partial = s->partial;
    out.here.at = s->at;
    return out;
}

void settle_pending(Session& s, const QSet<QString>& recorded,
                    const std::function<std::optional<tags::Pair>(const QString&)>& read) {
    // Nothing in `s` changes until every file has been read, so an exception from `read` leaves
    // the session as it was.
    if (!s.pending) return;
    std::vector<tags::Change> left;
    QHash<QString, tags::Pair> now;
    for (const tags::Change& c : s.pending->changes) {
        if (recorded.contains(c.path)) {
            const std::optional<tags::Pair> found = read(c.path);
            // The wanted texts are compared trimmed, the found ones as they are: a change to "
            // Blue " counts as done when the file holds "Blue".
            if (found && found->artist == c.artist.trimmed() && found->title == c.title.trimmed()) {
                now.insert(c.path, *found);
                continue;
            }
        }
        // Reached when the file is not recorded, cannot be read or holds other tags.
        left.push_back(c);
    }
    if (now.isEmpty()) return;
    QSet<QString> done;
    for (auto it = now.constBegin(); it != now.constEnd(); ++it) done.insert(it.key());
    for (tags::Row& row : s.rows) {
        if (const auto it = now.constFind(row.path); it != now.constEnd()) {
            row.tag_artist = it->artist;
            row.tag_title = it->title;
        }
    }
    s.edits.erase(done);
    if (left.empty())
        s.pending.reset();
    else
        s.pending->changes = std::move(left);
}

}  // namespace tag_page
