#include "core/songs/tags.h"

#include <QDateTime>
#include <QFile>
#include <QHash>

#include <taglib/fileref.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>

#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/library/names.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace tags {

const QStringList SUPPORTED = {QStringLiteral(".mp3"),  QStringLiteral(".m4a"),
                               QStringLiteral(".mp4"),  QStringLiteral(".m4v"),
                               QStringLiteral(".flac"), QStringLiteral(".ogg")};

namespace {

constexpr std::uint32_t kCloudAttrs =
    platform::ATTR_OFFLINE | platform::ATTR_RECALL_ON_OPEN | platform::ATTR_RECALL_ON_DATA_ACCESS;
constexpr int kCommitEvery = 200;
constexpr std::int64_t kProgressEvery = 50;

// ---- The one place where the tag library's versions and platforms differ ----------------------

// Opens `path` without reading its audio properties. Windows paths go in as wide text; other
// systems take the file system's byte encoding of the name.
std::unique_ptr<TagLib::FileRef> open_ref(const QString& path) {
#ifdef _WIN32
    const std::wstring name = path.toStdWString();
    return std::make_unique<TagLib::FileRef>(name.c_str(), false);
#else
    const QByteArray name = QFile::encodeName(path);
    return std::make_unique<TagLib::FileRef>(name.constData(), false);
#endif
}

// Whether the tag library knows the file. An ".mp3" is taken only when it holds an MPEG frame:
// the library accepts any bytes under that name and would put a tag in front of them.
bool recognised(const TagLib::FileRef& ref) {
    if (ref.isNull()) return false;
    const auto* mpeg = dynamic_cast<const TagLib::MPEG::File*>(ref.file());
    return !mpeg || const_cast<TagLib::MPEG::File*>(mpeg)->firstFrameOffset() >= 0;
}

QString to_qt(const TagLib::String& s) { return QString::fromStdWString(s.toWString()); }
TagLib::String to_tag(const QString& s) { return TagLib::String(s.toStdWString()); }

// ---- Helpers ----------------------------------------------------------------------------------

QString first_value(const TagLib::PropertyMap& props, const char* key) {
    const auto it = props.find(key);
    if (it == props.end() || it->second.isEmpty()) return {};
    return to_qt(it->second.front()).trimmed();
}

void set_or_remove(TagLib::PropertyMap& props, const char* key, const QString& value) {
    if (!value.isEmpty()) {
        props.replace(key, TagLib::StringList(to_tag(value)));
    } else if (props.contains(key)) {
        props.erase(key);
    }
}

[[noreturn]] void fail(int code) { throw Error(code, platform::error_text(code)); }

int stat_file(const Details& details, const QString& path, platform::Entry& entry) {
    return details ? details(path, entry) : platform::read_details(path, entry);
}

double now() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

}  // namespace

std::optional<Pair> read(const QString& path) {
    try {
        const std::unique_ptr<TagLib::FileRef> ref = open_ref(path);
        if (!recognised(*ref)) return std::nullopt;
        try {
            const TagLib::PropertyMap props = ref->file()->properties();
            return Pair{first_value(props, "ARTIST"), first_value(props, "TITLE")};
        } catch (...) {
            return Pair{};
        }
    } catch (...) {
        return std::nullopt;
    }
}

void write(const QString& path, const QString& artist, const QString& title) {
    // The tag library answers "nothing" alike for a missing file and an unknown kind of file:
    // the file itself is looked at first so that a missing or unreachable one says why.
    platform::Entry entry;
    if (const int rc = platform::read_details(path, entry)) fail(rc);
    {
        platform::File probe;
        if (const int rc = platform::open_read(path, probe)) fail(rc);
    }
    const std::unique_ptr<TagLib::FileRef> ref = open_ref(path);
    if (!recognised(*ref)) throw Error(0, QStringLiteral("not a file with tags"));
    TagLib::File* file = ref->file();
    if (file->readOnly()) fail(EACCES);

    auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file);
    // An MP3 keeps the ID3v2 version it has; a new tag is 2.3, which every player reads.
    TagLib::ID3v2::Version version = TagLib::ID3v2::v3;
    if (mpeg && mpeg->hasID3v2Tag() && mpeg->ID3v2Tag()->header()->majorVersion() == 4) {
        version = TagLib::ID3v2::v4;
    }

    auto change = [&](auto* tag) {
        TagLib::PropertyMap props = tag->properties();
        set_or_remove(props, "ARTIST", artist);
        set_or_remove(props, "TITLE", title);
        tag->setProperties(props);
    };
    if (mpeg) {
        // The MP3 reader keeps an ID3v1 tag at hand even for a file without one: only a tag the
        // file has is changed, so none is added.
        change(mpeg->ID3v2Tag(true));
        if (mpeg->hasID3v1Tag()) change(mpeg->ID3v1Tag());
    } else {
        change(file);
    }

    errno = 0;
    const bool saved = mpeg ? mpeg->save(TagLib::MPEG::File::AllTags, TagLib::File::StripNone,
                                         version, TagLib::File::DoNotDuplicate)
                            : file->save();
    if (!saved) fail(errno != 0 ? errno : EIO);
}

bool same(const QString& a, const QString& b) { return names::norm(a) == names::norm(b); }

// ---- Tag check --------------------------------------------------------------------------------

namespace {

struct CacheRow {
    double mtime = 0;
    std::int64_t size = 0;
    QString artist;
    QString title;
    bool ok = false;
};

struct Pending {
    QString path;
    double mtime;
    std::int64_t size;
    QString artist;
    QString title;
    bool ok;
};

const QString kRememberSql = QStringLiteral(
    "INSERT OR REPLACE INTO tag_cache(path, mtime, size, artist, title, ok) "
    "VALUES(?, ?, ?, ?, ?, ?)");

void store(db::Connection& con, const Pending& p) {
    con.cached(kRememberSql)
        .bind(1, p.path)
        .bind(2, p.mtime)
        .bind(3, p.size)
        .bind(4, p.artist)
        .bind(5, p.title)
        .bind(6, p.ok ? 1 : 0)
        .run();
}

// Writes the gathered cache rows in one short transaction.
void flush(db::Connection& con, std::vector<Pending>& pending) {
    if (pending.empty()) return;
    db::Transaction tx(con);
    for (const Pending& p : pending) store(con, p);
    tx.commit();
    pending.clear();
}

}  // namespace

void remember(db::Connection& con, const QString& path, const QString& artist, const QString& title,
              bool ok, const Details& details) {
    platform::Entry entry;
    if (stat_file(details, path, entry) != 0) return;
    store(con, Pending{path, entry.mtime, entry.size, artist, title, ok});
}

CheckResult mismatches(db::Connection& con, const core::Progress& progress,
                       const core::ShouldStop& should_stop, const Details& details) {
    struct Candidate {
        QString path;
        QString artist;
        QString title;
    };
    std::vector<Candidate> candidates;
    {
        db::Statement st = con.prepare(
            QStringLiteral("SELECT path, artist, title, lower(ext) FROM files "
                           "WHERE status IS NOT 'broken' AND title IS NOT NULL AND title <> ''"));
        while (st.step()) {
            if (!SUPPORTED.contains(st.text(3))) continue;
            candidates.push_back({st.text(0), st.text(1), st.text(2)});
        }
    }
    std::unordered_map<QString, CacheRow> cache;
    {
        db::Statement st = con.prepare(
            QStringLiteral("SELECT path, mtime, size, artist, title, ok FROM tag_cache"));
        while (st.step()) {
            cache[st.text(0)] = CacheRow{st.is_null(1) ? 0.0 : st.real(1), st.int64(2), st.text(3),
                                         st.text(4), st.int64(5) != 0};
        }
    }

    CheckResult result;
    std::vector<Pending> pending;
    const auto total = static_cast<std::int64_t>(candidates.size());
    std::int64_t i = 0;
    for (; i < total; ++i) {
        if (core::stop_asked(should_stop)) {
            result.finished = false;
            break;
        }
        const Candidate& c = candidates[static_cast<std::size_t>(i)];
        if (progress && i % kProgressEvery == 0) progress(i, total, paths::name(c.path));

        platform::Entry entry;
        const int stat_rc = stat_file(details, c.path, entry);
        if (stat_rc == 0 && (entry.attrs & kCloudAttrs) != 0) {
            ++result.cloud;  // opening it would fetch it from the cloud
            continue;
        }
        std::optional<Pair> tags;
        const auto hit = cache.find(c.path);
        if (stat_rc == 0 && hit != cache.end() && std::abs(entry.mtime - hit->second.mtime) < 1.0 &&
            entry.size == hit->second.size) {
            if (hit->second.ok) tags = Pair{hit->second.artist, hit->second.title};
        } else {
            tags = read(c.path);
            ++result.read_now;
            platform::Entry after;
            if (stat_file(details, c.path, after) == 0) {
                pending.push_back(Pending{c.path, after.mtime, after.size,
                                          tags ? tags->artist : QString(),
                                          tags ? tags->title : QString(), tags.has_value()});
                if (static_cast<int>(pending.size()) >= kCommitEvery) flush(con, pending);
            }
        }
        if (!tags) continue;
        if (tags->artist.isEmpty() || tags->title.isEmpty() || !same(tags->artist, c.artist) ||
            !same(tags->title, c.title)) {
            result.rows.push_back({c.path, tags->artist, tags->title, c.artist, c.title});
        }
    }
    flush(con, pending);
    if (progress && total > 0) progress(i, total, QString());
    return result;
}

// ---- Tag fixes and undo -----------------------------------------------------------------------

QString new_batch_id() { return QStringLiteral("tags-") + QString::number(now(), 'f', 3); }

ApplyResult apply(db::Connection& con, const std::vector<Change>& changes,
                  const core::Progress& progress, const core::ShouldStop& should_stop,
                  const QString& batch, std::vector<Change>* left_out) {
    ApplyResult result;
    result.batch = batch.isEmpty() ? new_batch_id() : batch;
    const auto total = static_cast<std::int64_t>(changes.size());
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (core::stop_asked(should_stop)) {
            result.stopped = true;
            if (left_out) left_out->insert(left_out->end(), changes.begin() + i, changes.end());
            break;
        }
        const Change& change = changes[i];
        const std::optional<Pair> old = read(change.path);
        // The old tags are on record before the file changes, so a crash in the write still
        // leaves a row that puts them back.
        std::int64_t row = 0;
        {
            db::Transaction tx(con);
            con.cached(QStringLiteral("INSERT INTO tag_undo(batch, path, artist, title, at) "
                                      "VALUES(?, ?, ?, ?, ?)"))
                .bind(1, result.batch)
                .bind(2, change.path)
                .bind(3, old ? old->artist : QString())
                .bind(4, old ? old->title : QString())
                .bind(5, now())
                .run();
            row = con.last_insert_id();
            tx.commit();
        }
        try {
            write(change.path, change.artist, change.title);
        } catch (const std::exception& e) {
            // The file did not change: its row would only put back what is there.
            db::Transaction tx(con);
            con.cached(QStringLiteral("DELETE FROM tag_undo WHERE rowid = ?")).bind(1, row).run();
            tx.commit();
            result.failed.push_back({change.path, QString::fromUtf8(e.what())});
            core::report(progress, static_cast<std::int64_t>(i) + 1, total,
                         paths::name(change.path));
            continue;
        }
        try {
            db::Transaction tx(con);
            remember(con, change.path, change.artist.trimmed(), change.title.trimmed());
            tx.commit();
            ++result.done;
        } catch (const std::exception& e) {
            // The file has its new tags and its row stays, so the batch's undo still covers it.
            result.failed.push_back({change.path, QString::fromUtf8(e.what())});
        }
        core::report(progress, static_cast<std::int64_t>(i) + 1, total, paths::name(change.path));
    }
    return result;
}

UndoResult undo(db::Connection& con, const QString& batch) {
    struct Back {
        std::int64_t row;
        QString path;
        QString artist;
        QString title;
    };
    std::vector<Back> rows;
    {
        db::Statement st = con.prepare(QStringLiteral(
            "SELECT rowid, path, artist, title FROM tag_undo WHERE batch = ? ORDER BY rowid DESC"));
        st.bind(1, batch);
        while (st.step()) rows.push_back({st.int64(0), st.text(1), st.text(2), st.text(3)});
    }
    UndoResult result;
    for (const Back& b : rows) {
        bool restored = false;
        try {
            write(b.path, b.artist, b.title);
            restored = true;
        } catch (const std::exception&) {
            if (platform::exists(b.path)) {
                ++result.kept;  // still there: a later undo can try again
                continue;
            }
        }
        db::Transaction tx(con);
        if (restored) remember(con, b.path, b.artist, b.title);
        con.cached(QStringLiteral("DELETE FROM tag_undo WHERE rowid = ?")).bind(1, b.row).run();
        tx.commit();
        if (restored) ++result.restored;
    }
    return result;
}

std::vector<Batch> batches(db::Connection& con) {
    std::vector<Batch> out;
    db::Statement st = con.prepare(QStringLiteral(
        "SELECT batch, COUNT(*), MAX(at) FROM tag_undo GROUP BY batch ORDER BY MAX(at) DESC"));
    while (st.step()) {
        out.push_back({st.text(0), static_cast<int>(st.int64(1)), st.real(2)});
    }
    return out;
}

}  // namespace tags
