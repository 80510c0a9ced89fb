/*
 * Gathers how often and when song files were played from three places: the library's own plays
 * table, another program's SQLite history and the XML databases of DJ software. The readers turn
 * what they find into Records under key(path) and pass them through merge, so spellings that share
 * a key end up as one entry. history() runs the three sources in order and joins them, and
 * lookup() finds a path by the same key. Times are seconds since the epoch throughout, which is
 * what makes records from different sources comparable. Database and file errors are caught here
 * and cost records; only library() reports one, through its flag.
 */
#include "core/library/plays.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <chrono>
#include <cmath>
#include <set>
#include <vector>

#include "core/base/fsops.h"
#include "core/base/numbers.h"
#include "core/library/db.h"
#include "core/library/keep.h"
#include "core/library/schema.h"
#include "platform/files.h"

namespace plays {

namespace {

// Adds the counts and keeps the later time, so the order of merging does not matter: {last 100,
// times 3} joined by {last 90, times 2} gives {100, 5}. Because counts add up, the same plays must
// not be fed in twice.
void merge(History& into, const QString& k, const Record& r) {
    auto [it, fresh] = into.try_emplace(k, r);
    if (fresh) return;
    it->second.last = std::max(it->second.last, r.last);
    it->second.times = numbers::add_saturating(it->second.times, r.times);
}

double now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// "YYYY-MM-DD HH:MM" from the first 16 characters, else "YYYY-MM-DD" from the first 10 (local
// midnight); seconds are ignored. Nothing when neither fits or the date is impossible.
std::optional<double> parse_sung_at(const QString& text) {
    static const QRegularExpression with_time(
        QStringLiteral("^(\\d{4})-(\\d{1,2})-(\\d{1,2}) (\\d{1,2}):(\\d{1,2})$"));
    static const QRegularExpression day_only(QStringLiteral("^(\\d{4})-(\\d{1,2})-(\\d{1,2})$"));
    // QDate and QTime accept impossible numbers and merely become invalid, so month 13 or hour 25
    // passes the patterns and is caught by isValid.
    auto to_seconds = [](const QRegularExpressionMatch& m, bool timed) -> std::optional<double> {
        const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        const QTime time =
            timed ? QTime(m.captured(4).toInt(), m.captured(5).toInt()) : QTime(0, 0);
        if (!date.isValid() || !time.isValid()) return std::nullopt;
        return static_cast<double>(QDateTime(date, time).toSecsSinceEpoch());
    };
    // An impossible time does not lose the day: "2024-05-01 25:10" matches here but gives nothing,
    // and the date pattern below then yields midnight of 2024-05-01.
    if (const auto m = with_time.match(text.left(16)); m.hasMatch())
        if (auto s = to_seconds(m, true)) return s;
    if (const auto m = day_only.match(text.left(10)); m.hasMatch()) return to_seconds(m, false);
    return std::nullopt;
}

// A whole number in decimal digits, white space around it and a sign allowed; nothing when the
// text is not one. Empty text is 0.
std::optional<std::int64_t> whole_number(const QString& text, bool& ok) {
    // Failure comes in two kinds that read_one_vdj treats differently: ok=false (text such as
    // "12x") ends the reading of that database, while ok=true with no value (too many digits for
    // 64 bits) skips just the one song.
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
    const QString t = text.trimmed();
    ok = true;
    if (t.isEmpty()) return 0;
    if (!digits.match(t).hasMatch()) {
        ok = false;
        return std::nullopt;
    }
    bool fits = false;
    const std::int64_t v = t.toLongLong(&fits);
    if (!fits) return std::nullopt;  // a number, but too large to be a play count
    return v;
}

std::optional<double> decimal_number(const QString& text, bool& ok) {
    const QString t = text.trimmed();
    ok = true;
    if (t.isEmpty()) return 0.0;
    const double v = t.toDouble(&ok);
    if (!ok) return std::nullopt;
    return v;
}

// The most the reader holds of one tag or value before it gives up on a DJ database: far above
// any real one (the DJ database reader takes the same).
constexpr std::int64_t kMaxValueBytes = std::int64_t(4) << 20;

// One DJ database into `out`; stops at the first fault, keeping what was read. A tag or value
// larger than kMaxValueBytes is a fault, found while it is read, so memory stays bounded.
void read_one_vdj(const QString& path, History& out, paths::Style style) {
    struct Song {
        int depth = 0;
        QString path;
        bool infos = false;
        QString count;
        QString last;
    };
    // Works as a stack: the innermost open song is at the back, and its depth tells which Infos
    // and which end tag belong to it.
    std::vector<Song> open;  // songs whose end has not come yet (one unless songs nest)
    int depth = 0;
    QXmlStreamReader xml;
    std::vector<char> buffer(64 * 1024);
    try {
        fsops::InFile in(path);
        bool eof = false;
        std::int64_t pending = 0;  // bytes fed since the reader last gave a token
        for (;;) {
            const QXmlStreamReader::TokenType token = xml.readNext();
            if (token == QXmlStreamReader::Invalid) {
                // Running out of input is not a fault while the file has more: the reader reports
                // a premature end, gets another chunk and carries on. Any other error, or a
                // premature end after the last chunk, ends the reading.
                if (xml.error() != QXmlStreamReader::PrematureEndOfDocumentError || eof) return;
                // The test comes before the read, so up to one chunk beyond the limit is held: 64
                // chunks of 64 KiB are exactly 4 MiB and still pass, and the 65th is the last.
                if (pending > kMaxValueBytes) return;  // one tag larger than any real one
                const std::size_t got = in.read(buffer.data(), buffer.size());
                if (got == 0) eof = true;
                pending += static_cast<std::int64_t>(got);
                xml.addData(QByteArray(buffer.data(), static_cast<qsizetype>(got)));
                continue;
            }
            pending = 0;
            if (token == QXmlStreamReader::EndDocument) return;
            if (token == QXmlStreamReader::StartElement) {
                ++depth;
                const QXmlStreamAttributes attrs = xml.attributes();
                if (xml.name() == QLatin1String("Song")) {
                    open.push_back(
                        {depth, attrs.value(QLatin1String("FilePath")).toString(), false, {}, {}});
                } else if (xml.name() == QLatin1String("Infos") && !open.empty() &&
                           open.back().depth == depth - 1 && !open.back().infos) {
                    // Only a direct child counts, and only the first one: for a Song at depth 2
                    // that is an Infos at depth 3. Later ones leave count and last as they are.
                    open.back().infos = true;
                    open.back().count = attrs.value(QLatin1String("PlayCount")).toString();
                    open.back().last = attrs.value(QLatin1String("LastPlay")).toString();
                }
            } else if (token == QXmlStreamReader::EndElement) {
                // Compared before depth is lowered, so the end tag has the same depth as its start
                // tag; ends of elements inside the song are deeper and pass by.
                if (!open.empty() && open.back().depth == depth) {
                    const Song song = std::move(open.back());
                    open.pop_back();
                    if (!song.path.isEmpty() && song.infos) {
                        bool count_ok = false;
                        bool last_ok = false;
                        const auto times = whole_number(song.count, count_ok);
                        const auto last = decimal_number(song.last, last_ok);
                        if (!count_ok || !last_ok) return;  // not a number: leave this database
                        // Songs without a play are left out: a missing PlayCount or LastPlay
                        // arrives as empty text and so as 0.
                        if (times && last && *times > 0 && std::isfinite(*last) && *last != 0)
                            merge(out, key(song.path, style), {*last, *times});
                    }
                }
                --depth;
            }
        }
    } catch (const fsops::Error&) {
        return;  // unreadable: what it gave so far stays
    }
}

}  // namespace

// Every History here is indexed by this, so a path must be looked up in the same style its records
// were stored with. A path that normalises to nothing gets "." and never an empty key.
QString key(const QString& path, paths::Style style) {
    // A stored path is tidy already: it is only folded, not taken apart and joined again.
    if (paths::is_normal(path, style)) return paths::fold(path, style);
    const QString k = paths::fold(paths::normalize(path, style), style);
    return k.isEmpty() ? QStringLiteral(".") : k;
}

// Stores the path as given, not its key; two spellings of one file may become two rows, which
// library() adds together when it reads them.
void record(db::Connection& con, const QString& path) {
    if (path.isEmpty()) return;
    try {
        db::Transaction tx(con);
        con.exec(QString::fromUtf8(schema::PLAYS_TABLE));
        // The first play inserts count 1, the next makes it 2 and replaces the time. ON
        // CONFLICT(path) needs a unique path column in the table, otherwise SQLite rejects the
        // statement.
        con.cached(QStringLiteral("INSERT INTO plays(path, count, last) VALUES (?,1,?) "
                                  "ON CONFLICT(path) DO UPDATE SET count=count+1, "
                                  "last=excluded.last"))
            .bind(1, path)
            .bind(2, now())
            .run();
        tx.commit();
    } catch (const db::Error&) {
        // the play is lost; the player goes on
    }
}

// On an error the rows read so far are still returned and *read is set to false, so a caller can
// tell an empty history from a failed one. `read` may be null.
History library(db::Connection& con, bool* read) {
    History out;
    if (read) *read = true;
    try {
        con.exec(QString::fromUtf8(schema::PLAYS_TABLE));
        db::Statement st = con.prepare(QStringLiteral("SELECT path, count, last FROM plays"));
        while (st.step()) {
            const std::int64_t times = st.int64(1);
            const double last = st.real(2);
            // A negative count or an infinite time would spoil the sum or the maximum in merge, so
            // such a row is skipped.
            if (times < 0 || !std::isfinite(last)) continue;
            merge(out, key(st.text(0)), {last, times});
        }
    } catch (const db::Error&) {
        // what was read so far
        if (read) *read = false;
    }
    return out;
}

History read_host(const QString& db_path) {
    struct Row {
        QString path;
        std::int64_t times = 0;
        QString sung_at;
    };
    // Rows are collected first and merged only once the query has finished, so an error midway
    // gives an empty history and not a partial one, unlike library().
    std::vector<Row> rows;
    try {
        keep::OutsideDb con(db_path, 2000);
        // MAX compares sung_at as text, which gives the latest time as long as the parts are
        // zero-padded with the year first.
        con.each_row(
            "SELECT path, COUNT(*), MAX(sung_at) FROM history WHERE path IS NOT NULL "
            "GROUP BY path",
            [&](sqlite3_stmt* st) {
                if (sqlite3_column_type(st, 0) != SQLITE_TEXT) return;
                Row r;
                r.path =
                    QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                                      sqlite3_column_bytes(st, 0));
                r.times = sqlite3_column_int64(st, 1);
                if (sqlite3_column_type(st, 2) == SQLITE_TEXT)
                    r.sung_at =
                        QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 2)),
                                          sqlite3_column_bytes(st, 2));
                rows.push_back(std::move(r));
            });
    } catch (const db::Error&) {
        return {};
    }
    History out;
    // A path whose latest sung_at cannot be read as a date is dropped together with its count.
    for (const Row& r : rows)
        if (const auto at = parse_sung_at(r.sung_at)) merge(out, key(r.path), {*at, r.times});
    return out;
}

History host() {
    const QString appdata = qEnvironmentVariable("APPDATA");
    if (appdata.isEmpty()) return {};
    const QString db_path = paths::join(paths::join(appdata, QStringLiteral("VelmoraHost")),
                                        QStringLiteral("velmorahost.db"));
    if (!platform::exists(db_path)) return {};
    return read_host(db_path);
}

// An empty `home` means the current user's home directory, and an empty `exists` means the real
// file system. Databases in the user's folders come first, then those at the drives of `roots`.
QStringList vdj_databases(const QStringList& roots, paths::Style style, const QString& home,
                          const std::function<bool(const QString&)>& exists) {
    const auto there = exists ? exists : [](const QString& p) { return platform::exists(p); };
    const QString user = home.isEmpty() ? QDir::toNativeSeparators(QDir::homePath()) : home;
    auto under = [&](const QString& base, std::initializer_list<const char*> parts) {
        QString p = base;
        for (const char* part : parts) p = paths::join(p, QString::fromLatin1(part), style);
        return p;
    };
    QStringList out;
    for (const QString& p : {under(user, {"Documents", "VirtualDJ", "database.xml"}),
                             under(user, {"OneDrive", "Documents", "VirtualDJ", "database.xml"}),
                             under(user, {"AppData", "Local", "VirtualDJ", "database.xml"})})
        if (there(p)) out << p;
    for (const QString& root : roots) {
        const QString drive = paths::drive(root, style);
        if (drive.isEmpty()) continue;
        const QString p = drive + paths::separator(style) + QStringLiteral("VirtualDJ") +
                          paths::separator(style) + QStringLiteral("database.xml");
        if (!there(p)) continue;
        // Several roots may lie on one drive: two folders on "D:" lead to the same database, which
        // is listed once.
        const bool listed = std::any_of(out.begin(), out.end(),
                                        [&](const QString& o) { return paths::same(o, p, style); });
        if (!listed) out << p;
    }
    return out;
}

History read_vdj(const QStringList& databases, paths::Style style) {
    History out;
    std::set<QString> seen;
    for (const QString& db_path : databases) {
        // Without this a song with 7 plays would count 14, since merge adds.
        if (!seen.insert(keep::real_file_key(db_path)).second)
            continue;  // the same database reached by another path
        read_one_vdj(db_path, out, style);
    }
    return out;
}

History vdj(const QStringList& roots) { return read_vdj(vdj_databases(roots)); }

std::pair<History, QStringList> history(db::Connection& con, const QStringList& roots,
                                        bool* library_read) {
    // The order here is also the order of the labels; a source without records gets no label.
    std::pair<History, QString> sources[] = {
        {library(con, library_read), QStringLiteral("Library player")},
        {host(), QStringLiteral("Velmora Host")},
        {vdj(roots), QStringLiteral("DJ software")},
    };
    History merged;
    QStringList labels;
    for (auto& [source, label] : sources) {
        if (source.empty()) continue;
        labels << label;
        // The first source with records is taken whole: its keys are its own already.
        if (merged.empty()) {
            merged = std::move(source);
            continue;
        }
        for (const auto& [k, r] : source) merge(merged, k, r);
    }
    return {std::move(merged), labels};
}

// Gives a copy of the record, or nothing when the path has no entry.
std::optional<Record> lookup(const History& hist, const QString& path) {
    auto it = hist.find(key(path));
    if (it == hist.end()) return std::nullopt;
    return it->second;
}

// A year is 365.25 days, or 31,557,600 seconds; the result can be compared directly with
// Record::last.
double years_ago(double years) { return now() - years * 365.25 * 86400.0; }

}  // namespace plays
