#include "core/songs/tags.h"

#include <QDateTime>
#include <QHash>

#include <QRandomGenerator>
#include <QRegularExpression>

#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/oggfile.h>
#include <taglib/taglib.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core/base/fsops.h"
#include "core/base/parallel.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/library/names.h"
#include "core/library/scanner.h"
#include "core/moves/journal.h"
#include "core/songs/tags/layout.h"
#include "platform/files.h"
#include "platform/native.h"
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

// Opens `path` without reading its audio properties, its name in the system's own form.
std::unique_ptr<TagLib::FileRef> open_ref(const QString& path) {
    const platform::NativeName name = platform::native_name(path);
    return std::make_unique<TagLib::FileRef>(name.c_str(), false);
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

namespace {

// ---- Writing through a checked copy -----------------------------------------------------------

// How far a rewritten file may grow beyond the new texts themselves: tag headers and the padding
// a writer leaves for the next change.
constexpr std::int64_t kGrowthMargin = 64 * 1024;

#if TAGLIB_MAJOR_VERSION >= 2
using StreamOffset = TagLib::offset_t;
using StreamSize = size_t;
#else
using StreamOffset = unsigned long;
using StreamSize = unsigned long;
#endif

using platform::native_name;
using platform::NativeName;

// The temporary copy as the tag library sees it: named like the song, so that its kind comes from
// the song's extension; a write past `limit` bytes, or one the fault seam refuses, is dropped and
// remembered (not thrown through the tag library), and the copy is then thrown away.
class CopyStream : public TagLib::FileStream {
public:
    CopyStream(const QString& path, const QString& like, std::int64_t limit, bool read_only)
        : TagLib::FileStream(native_name(path).c_str(), read_only),
          path_(path),
          name_(native_name(like)),
          limit_(limit) {}

    TagLib::FileName name() const override { return name_.c_str(); }

    void writeBlock(const TagLib::ByteVector& data) override {
        if (allowed(static_cast<std::int64_t>(tell()) + static_cast<std::int64_t>(data.size())))
            TagLib::FileStream::writeBlock(data);
    }
    void insert(const TagLib::ByteVector& data, StreamOffset start = 0,
                StreamSize replace = 0) override {
        const std::int64_t after = std::max(static_cast<std::int64_t>(length()),
                                            static_cast<std::int64_t>(start + replace)) -
                                   static_cast<std::int64_t>(replace) +
                                   static_cast<std::int64_t>(data.size());
        if (allowed(after)) TagLib::FileStream::insert(data, start, replace);
    }

    int refused() const { return refused_; }
    bool grew_too_much() const { return grew_; }

private:
    bool allowed(std::int64_t end) {
        if (refused_ != 0 || grew_) return false;
        if (const int code = fsops::injected(fsops::Op::Write, path_)) {
            refused_ = code;
            return false;
        }
        if (end > limit_) grew_ = true;
        return !grew_;
    }

    QString path_;
    NativeName name_;
    std::int64_t limit_;
    int refused_ = 0;
    bool grew_ = false;
};

std::optional<layout::Kind> kind_of(TagLib::File* file) {
    if (dynamic_cast<TagLib::MPEG::File*>(file)) return layout::Kind::Mpeg;
    if (dynamic_cast<TagLib::FLAC::File*>(file)) return layout::Kind::Flac;
    if (dynamic_cast<TagLib::MP4::File*>(file)) return layout::Kind::Mp4;
    if (dynamic_cast<TagLib::Ogg::File*>(file)) return layout::Kind::Ogg;
    return std::nullopt;
}

// Sets or removes one value in the tag block of a FLAC, MP4 or Ogg file; nothing else in it is
// touched.
void set_field(TagLib::File* file, layout::Kind kind, const char* xiph_key, const char* mp4_key,
               const QString& value) {
    if (kind == layout::Kind::Mp4) {
        auto* tag = dynamic_cast<TagLib::MP4::File*>(file)->tag();
        if (!tag) return;
        if (value.isEmpty()) {
            tag->removeItem(mp4_key);
        } else {
            tag->setItem(mp4_key, TagLib::MP4::Item(TagLib::StringList(to_tag(value))));
        }
        return;
    }
    TagLib::Ogg::XiphComment* tag = nullptr;
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
        tag = flac->xiphComment(true);
    } else {
        tag = dynamic_cast<TagLib::Ogg::XiphComment*>(file->tag());
    }
    if (!tag) return;
    if (value.isEmpty()) {
        tag->removeFields(xiph_key);
    } else {
        tag->addField(xiph_key, to_tag(value), true);
    }
}

QString no_space_text(const QString& folder) {
    return QStringLiteral("There isn't enough free space on the drive that holds \"%1\".")
        .arg(folder);
}

// Thrown when the checked copy does not hold up; the song is left as it was.
[[noreturn]] void refuse(const QString& why) { throw Error(EIO, why); }

QString temp_name(const QString& folder) {
    return paths::join(
        folder, QStringLiteral("~velmora-tags-%1.tmp")
                    .arg(QRandomGenerator::global()->bounded(1u << 24), 6, 16, QLatin1Char('0')));
}

// Writes the song as `plan` has it into the new, empty copy `out` and starts writing it out;
// the open copy is flushed and closed by `finish`, and removed when dropped before.
void write_planned_copy(const QString& path, fsops::OutFile& out, const layout::Plan& plan) {
    out.keep_mode_of(path);
    out.write(plan.head.constData(), static_cast<std::size_t>(plan.head.size()));
    fsops::InFile in(path);
    // No larger than the part kept, and not cleared first: a song is often far smaller.
    const auto size = static_cast<std::size_t>(
        std::clamp<std::int64_t>(plan.keep_to - plan.keep_from, 1, std::int64_t{1} << 20));
    const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(size);
    for (std::int64_t at = plan.keep_from; at < plan.keep_to;) {
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(plan.keep_to - at, static_cast<std::int64_t>(size)));
        const std::size_t got = in.read_at(at, buffer.get(), want);
        if (got != want) refuse(QStringLiteral("The file changed while its tags were written."));
        out.write(buffer.get(), got);
        at += static_cast<std::int64_t>(got);
    }
    out.write(plan.tail.constData(), static_cast<std::size_t>(plan.tail.size()));
    out.write_back();
}

// Copies the song into `temp` (created exclusively; then `ours` is set to it) and sets the two
// values there with the tag library; `flush_copy` then makes it durable. False, with nothing
// made, when the name is taken.
bool write_tagged_copy(const QString& path, const QString& temp, layout::Kind kind,
                       std::int64_t limit, const QString& artist, const QString& title,
                       QString& ours) {
    const int copied = platform::copy_file(path, temp, /*exclusive=*/true,
                                           [&] { return fsops::injected(fsops::Op::Copy, temp); });
    if (copied == EEXIST) return false;
    if (copied != 0) fail(copied);  // the copy removed what it made
    ours = temp;
    bool saved = false;
    int refused = 0;
    bool grew = false;
    {
        CopyStream stream(temp, path, limit, /*read_only=*/false);
        TagLib::FileRef ref(&stream, false);
        if (!recognised(ref)) refuse(QStringLiteral("not a file with tags"));
        set_field(ref.file(), kind, "ARTIST", "\251ART", artist);
        set_field(ref.file(), kind, "TITLE", "\251nam", title);
        saved = ref.file()->save();
        refused = stream.refused();
        grew = stream.grew_too_much();
    }
    if (refused != 0) fail(refused);
    if (grew) {
        refuse(QStringLiteral(
            "Writing the tags would have made the file far larger, so it was left as it was."));
    }
    if (!saved) fail(EIO);
    return true;
}

// The artist and title the tag library reads from `temp`, taken as a file of `like`'s kind.
std::optional<Pair> read_copy(const QString& temp, const QString& like) {
    CopyStream stream(temp, like, std::numeric_limits<std::int64_t>::max(), /*read_only=*/true);
    TagLib::FileRef ref(&stream, false);
    if (!recognised(ref)) return std::nullopt;
    const TagLib::PropertyMap props = ref.file()->properties();
    return Pair{first_value(props, "ARTIST"), first_value(props, "TITLE")};
}

// Forgets the record of the temporary copy `recorded` (now gone or in the song's place).
void forget(db::Connection* record, QString& recorded) {
    if (!record || recorded.isEmpty()) return;
    journal::made(*record, recorded);
    recorded.clear();
}

// One song on its way to new tags, step by step: looked at, planned, copied, flushed, checked and
// put in place. Once `error` is set the later steps pass it by, and the song is as it was.
struct SongWrite {
    SongWrite(const QString& song, const QString& new_artist, const QString& new_title)
        : path(song), artist(new_artist), title(new_title) {}
    QString path;
    QString artist;
    QString title;
    layout::Kind kind = layout::Kind::Mpeg;
    QString folder;
    std::int64_t limit = 0;  // the most bytes the rewritten song may have
    Pair old;                // the tags it had
    std::int64_t size = 0;   // its size and time when looked at
    double mtime = 0;
    std::optional<QByteArray> sound;  // the digest of its sound, for a kind with no plan
    std::optional<std::vector<layout::Piece>> pieces;  // where its sound lies, for MP3 and FLAC
    std::optional<layout::Plan> plan;                  // none: the tags are set by the tag library
    std::unique_ptr<fsops::OutFile> out;  // the planned copy, written but not yet flushed
    QString temp;                         // the copy beside the song, once it is ours
    QString recorded;                     // the temporary name on record with journal::making
    bool copying = false;                 // from here on, a failure may be a full drive
    std::optional<Error> error;
};

// Looks at the song: reachable, writable, a kind whose tags are written here; takes its tags.
// The tag library answers "nothing" alike for a missing file and an unknown kind of file: the
// file itself is looked at first so that a missing or unreachable one says why.
void examine(SongWrite& w) {
    platform::Entry entry;
    if (const int rc = platform::read_details(w.path, entry)) fail(rc);
    {
        platform::File probe;
        if (const int rc = platform::open_read(w.path, probe)) fail(rc);
    }
    std::optional<layout::Kind> kind;
    {
        const std::unique_ptr<TagLib::FileRef> ref = open_ref(w.path);
        if (!recognised(*ref)) throw Error(0, QStringLiteral("not a file with tags"));
        if (ref->file()->readOnly()) fail(EACCES);
        kind = kind_of(ref->file());
        try {
            const TagLib::PropertyMap props = ref->file()->properties();
            w.old = Pair{first_value(props, "ARTIST"), first_value(props, "TITLE")};
        } catch (...) {
            w.old = Pair{};
        }
    }
    if (!kind) throw Error(0, QStringLiteral("not a file with tags"));
    w.kind = *kind;
    w.folder = paths::parent(w.path);
    w.size = entry.size;
    w.mtime = entry.mtime;
    w.limit = entry.size + 4 * static_cast<std::int64_t>(w.artist.size() + w.title.size()) +
              kGrowthMargin;
}

// Finds where the song's sound lies (an MP3's or FLAC file's, whose rewrite carries it over in
// one piece) or takes its digest, and plans the rewrite. Tags are rewritten here where the layout
// is a plain one, so that every other frame, comment and item keeps its bytes; the others through
// the tag library.
void plan_write(SongWrite& w) {
    const bool in_pieces = w.kind == layout::Kind::Mpeg || w.kind == layout::Kind::Flac;
    if (in_pieces) {
        w.pieces = layout::sound_pieces(w.path, w.kind);
    } else {
        w.sound = layout::sound_digest(w.path, w.kind);
    }
    if (!w.pieces && !w.sound) {
        refuse(QStringLiteral(
            "The file looks damaged, so its tags were left alone to keep its sound safe."));
    }
    if (in_pieces) {
        w.plan = w.kind == layout::Kind::Mpeg ? layout::plan_mp3(w.path, w.artist, w.title)
                                              : layout::plan_flac(w.path, w.artist, w.title);
        if (!w.plan) {
            refuse(QStringLiteral(
                "The file's tag looks damaged, so it was left alone to keep its sound safe."));
        }
    } else if (w.kind == layout::Kind::Ogg) {
        w.plan = layout::plan_ogg(w.path, w.artist, w.title);
    } else if (w.kind == layout::Kind::Mp4) {
        w.plan = layout::plan_mp4(w.path, w.artist, w.title);
    }
}

// Creates the planned copy `candidate` beside the song, exclusively, unless it is open already;
// false, with nothing made, when that name is taken (by a file that is then not ours).
bool create_copy(SongWrite& w, const QString& candidate) {
    w.copying = true;
    if (w.out) return true;
    try {
        w.out = std::make_unique<fsops::OutFile>(candidate);
        return true;
    } catch (const fsops::Error& e) {
        if (e.code() == EEXIST) return false;
        throw;
    }
}

// Writes the copy as `candidate` beside the song (created exclusively, or by `create_copy`
// before); false, with nothing made, when that name is taken. Once made the copy is ours and
// `temp`, removed when the write gives up. A planned copy is left open and unflushed (its writing
// out started), so that the flushes of several copies overlap.
bool write_copy_as(SongWrite& w, const QString& candidate) {
    w.copying = true;
    if (!w.plan)
        return write_tagged_copy(w.path, candidate, w.kind, w.limit, w.artist, w.title, w.temp);
    if (!create_copy(w, candidate)) return false;
    w.temp = candidate;
    write_planned_copy(w.path, *w.out, *w.plan);
    return true;
}

// Writes the copy under a unique name beside the song, so that the rename into its place stays
// on one drive; with `record`, each name tried is recorded before its first byte.
void write_copy(SongWrite& w, db::Connection* record) {
    for (int attempt = 0;; ++attempt) {
        const QString candidate = temp_name(w.folder);
        if (record) {
            if (platform::exists(candidate) && attempt < 100) continue;  // not ours
            // Recorded before its first byte: a kill from here on leaves nothing behind once the
            // start-up recovery has run.
            journal::making(*record, candidate);
            w.recorded = candidate;
        }
        if (write_copy_as(w, candidate)) return;
        forget(record, w.recorded);
        if (attempt >= 100) fail(EEXIST);
    }
}

// Makes the copy durable on disk.
void flush_copy(SongWrite& w) {
    if (w.out) {
        w.out->finish();
        w.out.reset();
        return;
    }
    int code = fsops::injected(fsops::Op::Flush, w.temp);
    if (code == 0) code = platform::wait_written(w.temp);
    if (code != 0) fail(code);
}

// Refuses the copy unless it holds the same sound, the new values, and not much more than
// before. Touches no database, so copies are checked on several threads.
void check_copy(SongWrite& w) {
    platform::Entry copy;
    if (const int rc = platform::read_details(w.temp, copy)) fail(rc);
    if (copy.size > w.limit) {
        refuse(QStringLiteral(
            "Writing the tags would have made the file far larger, so it was left as it was."));
    }
    // The song's sound is carried over in the kept bytes: the copy holds it when the song is as
    // it was looked at and the copy's layout puts those bytes where the song's sound was.
    platform::Entry now;
    if (const int rc = platform::read_details(w.path, now)) fail(rc);
    if (now.size != w.size || now.mtime != w.mtime)
        refuse(QStringLiteral("The file changed while its tags were written."));
    const bool same = w.pieces ? layout::same_sound(w.path, *w.pieces, *w.plan, w.temp, w.kind)
                               : layout::sound_digest(w.temp, w.kind) == w.sound;
    if (!same) {
        refuse(QStringLiteral(
            "Writing the tags would have changed the sound, so the file was left as it was."));
    }
    const std::optional<Pair> back = read_copy(w.temp, w.path);
    const bool artist_ok =
        w.artist.trimmed().isEmpty() || (back && back->artist == w.artist.trimmed());
    const bool title_ok = w.title.trimmed().isEmpty() || (back && back->title == w.title.trimmed());
    if (!back || !artist_ok || !title_ok) {
        refuse(
            QStringLiteral("The new tags could not be read back, so the file was left as it was."));
    }
}

// Puts the checked copy in the song's place and forgets its record.
void replace_song(SongWrite& w, db::Connection* record) {
    fsops::rename_replace(w.temp, w.path);
    w.temp.clear();
    forget(record, w.recorded);
}

// Takes back what the song's write left (its copy, the copy's record) and gives the failure its
// message: a full drive often shows only as a write that went missing, so the free space decides.
Error given_up(SongWrite& w, const std::exception& e, db::Connection* record) {
    w.out.reset();  // an unfinished copy removes itself
    if (!w.temp.isEmpty()) platform::remove_file(w.temp);
    w.temp.clear();
    if (!platform::exists(w.recorded)) forget(record, w.recorded);
    const auto* err = dynamic_cast<const core::Error*>(&e);
    const int code = err ? err->code() : 0;
    std::int64_t free = 0;
    const bool full = code == ENOSPC ||
                      (w.copying && platform::free_space(w.folder, free) == 0 && free < w.limit);
    if (full) return Error(ENOSPC, no_space_text(w.folder));
    if (const auto* own = dynamic_cast<const Error*>(&e)) return *own;
    return Error(code != 0 ? code : EIO, QString::fromUtf8(e.what()));
}

// Runs one step of the song's write unless an earlier one failed; a failure is kept in `error`.
template <typename Step>
void step(SongWrite& w, db::Connection* record, Step run) {
    if (w.error) return;
    try {
        run();
    } catch (const std::exception& e) {
        w.error = given_up(w, e, record);
    }
}

}  // namespace

void write(const QString& path, const QString& artist, const QString& title,
           db::Connection* record) {
    SongWrite w(path, artist, title);
    step(w, record, [&] { examine(w); });
    step(w, record, [&] { plan_write(w); });
    step(w, record, [&] { write_copy(w, record); });
    step(w, record, [&] { flush_copy(w); });
    step(w, record, [&] { check_copy(w); });
    step(w, record, [&] { replace_song(w, record); });
    if (w.error) throw *w.error;
    platform::flush_folder_of(path);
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

// ---- Tags from file names ---------------------------------------------------------------------

namespace {

// Whether a name's "artist" is only the track number that often begins a file name ("01 - Title",
// "7 - Title", "003 - Title"): one or two digits, or digits led by a zero.
bool track_number(QStringView artist) {
    if (artist.isEmpty() || artist.size() > 3) return false;
    for (const QChar c : artist) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    }
    return artist.size() <= 2 || artist.front() == QLatin1Char('0');
}

// The length of the track number that begins `stem` with what follows it ("01 ", "01. ",
// "1. ", "01 - ", "7 – "), or 0. A number not led by a zero needs a dot or dash after it, so
// that a band named for a number ("10 Lamps - Song") keeps it.
qsizetype track_prefix(QStringView stem) {
    qsizetype digits = 0;
    while (digits < stem.size() && stem[digits] >= QLatin1Char('0') &&
           stem[digits] <= QLatin1Char('9'))
        ++digits;
    if (digits == 0 || !track_number(stem.first(digits))) return 0;
    qsizetype i = digits;
    while (i < stem.size() && stem[i].isSpace()) ++i;
    const bool spaced = i > digits;
    if (i < stem.size() &&
        (stem[i] == QLatin1Char('.') || stem[i] == QLatin1Char('-') || stem[i] == QChar(0x2013))) {
        const qsizetype mark = ++i;
        while (i < stem.size() && stem[i].isSpace()) ++i;
        if (i == mark) return 0;  // "01.Title", "1-2-3"
    } else if (!spaced || stem.front() != QLatin1Char('0')) {
        return 0;
    }
    return i < stem.size() ? i : 0;
}

// Whether a title read from a name says nothing of the song: what players and rippers name a
// file they know nothing about ("track01", "Track 1", "Audio Track 05", "01", "untitled").
bool generic_title(const QString& title) {
    static const QRegularExpression generic(
        QStringLiteral("^(?:(?:audio\\s*)?track\\s*\\d*|\\d+|untitled(?:\\s*\\d+)?)$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return generic.match(title).hasMatch();
}

// `text` without the characters a file name cannot hold.
QString nameable(const QString& text) {
    QString out = text;
    out.removeIf(
        [](QChar c) { return c.unicode() < 0x20 || QStringView(u"<>:\"/\\|?*").contains(c); });
    return out;
}

// The value a proposal gives a tag: the name's when it gives one that means something else,
// else the tag as written. A tag that says what the name says once the characters a file name
// cannot hold are left out of it ("Star*Power" for "StarPower") says the same.
QString proposed(const QString& tag, const QString& from_name) {
    if (from_name.isEmpty() || same(tag, from_name) || same(nameable(tag), from_name)) return tag;
    return from_name;
}

}  // namespace

std::optional<Change> from_name(const Row& row) {
    // A track number leading the name is read off before the name is read, so it becomes no
    // part of the artist ("01 Artist - Title") and a title is not made of both halves
    // ("01 - Artist - Title").
    const QString file = paths::name(row.path);
    const qsizetype number =
        track_prefix(QStringView(file).first(file.size() - paths::extension(file).size()));
    const names::Parsed read = scanner::names_of(number > 0 ? file.mid(number) : file);
    const QString artist = track_number(read.artist) ? QString() : read.artist.trimmed();
    const QString title = generic_title(read.title.trimmed()) ? QString() : read.title.trimmed();
    // Tags that hold the name's halves the other way round are kept: which order is right is
    // not for the name to say.
    const auto crossed = [](const QString& tag, const QString& other_half) {
        return !tag.trimmed().isEmpty() && !other_half.isEmpty() &&
               (same(tag, other_half) || same(nameable(tag), other_half));
    };
    if (!artist.isEmpty() && !title.isEmpty() && !same(artist, title) &&
        (crossed(row.tag_artist, title) || crossed(row.tag_title, artist)))
        return std::nullopt;
    Change change{row.path, proposed(row.tag_artist, artist), proposed(row.tag_title, title)};
    if (change.artist == row.tag_artist && change.title == row.tag_title) return std::nullopt;
    return change;
}

std::vector<Change> from_names(const std::vector<Row>& rows) {
    std::vector<Change> out;
    out.reserve(rows.size());
    for (const Row& row : rows) {
        if (std::optional<Change> change = from_name(row)) out.push_back(std::move(*change));
    }
    return out;
}

// ---- Tag fixes and undo -----------------------------------------------------------------------

QString new_batch_id() { return QStringLiteral("tags-") + QString::number(now(), 'f', 3); }

namespace {

// A group of writes is at most this many songs or, past the first song, this many bytes of songs:
// their copies are written, flushed and put in place on a few threads at once, their folders are
// flushed once, and their undo rows and their copies' records are each committed together before
// the first of them is touched. Small songs make long groups: each group costs a few commits and
// folder flushes of its own.
constexpr std::size_t kGroupSongs = 128;
constexpr std::int64_t kGroupBytes = 64 << 20;
constexpr std::size_t kSongsPerThread = 4;

// Flushes wait on the disk, not the processor: a group's copies are flushed this many at once,
// which lets the disk take their writes together.
constexpr std::size_t kFlushingThreads = 32;

// A song of a group being written by `apply`, with its undo row once that is committed.
struct GroupSong {
    explicit GroupSong(const Change& change) : write(change.path, change.artist, change.title) {}
    SongWrite write;
    std::int64_t undo_row = 0;
    bool name_taken = false;  // the copy's recorded name was taken: written again alone
    std::optional<QString> cache_failure;  // written, but its cache row could not be refreshed
};

// Takes the next changes from `at` into a group, each looked at and planned (on a few threads):
// no path twice (a second write of one song waits for the first to be in place), until the group
// is full or a stop is asked (then `stopped`).
std::vector<GroupSong> gather_group(const std::vector<Change>& changes, std::size_t& at,
                                    const core::ShouldStop& should_stop, bool& stopped) {
    std::vector<GroupSong> group;
    QSet<QString> paths_in_group;
    std::int64_t bytes = 0;
    while (at < changes.size() && group.size() < kGroupSongs && bytes < kGroupBytes) {
        const Change& change = changes[at];
        if (paths_in_group.contains(change.path)) break;
        if (core::stop_asked(should_stop)) {
            stopped = true;
            break;
        }
        paths_in_group.insert(change.path);
        group.emplace_back(change);
        platform::Entry entry;
        if (platform::read_details(change.path, entry) == 0) bytes += entry.size;
        ++at;
    }
    parallel::run(group.size(), kSongsPerThread, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            SongWrite& w = group[k].write;
            step(w, nullptr, [&] { examine(w); });
            step(w, nullptr, [&] { plan_write(w); });
        }
    });
    return group;
}

// Records the undo row of one song of the group to be written.
void insert_undo(db::Connection& con, const QString& batch, GroupSong& song) {
    con.cached(QStringLiteral("INSERT INTO tag_undo(batch, path, artist, title, at) "
                              "VALUES(?, ?, ?, ?, ?)"))
        .bind(1, batch)
        .bind(2, song.write.path)
        .bind(3, song.write.old.artist)
        .bind(4, song.write.old.title)
        .bind(5, now())
        .run();
    song.undo_row = con.last_insert_id();
}

// Commits the undo rows of the group's songs that are to be written, in one transaction: the old
// tags are on record before any file changes, so a crash in the writes still leaves rows that
// put them back. Should that fail, the rows go in song by song, and the group ends before the
// first song whose row cannot be recorded: the songs before it are still written, and the
// failure is returned, to be thrown once they are.
std::exception_ptr record_undo(db::Connection& con, const QString& batch,
                               std::vector<GroupSong>& group) {
    try {
        db::Transaction tx(con);
        for (GroupSong& song : group)
            if (!song.write.error) insert_undo(con, batch, song);
        tx.commit();
        return nullptr;
    } catch (const std::exception&) {
    }
    for (std::size_t k = 0; k < group.size(); ++k) {
        GroupSong& song = group[k];
        song.undo_row = 0;
        if (song.write.error) continue;
        try {
            db::Transaction tx(con);
            insert_undo(con, batch, song);
            tx.commit();
        } catch (const std::exception&) {
            group.erase(group.begin() + static_cast<std::ptrdiff_t>(k), group.end());
            return std::current_exception();
        }
    }
    return nullptr;
}

// Gives each song of the group still to be written the temporary name of its copy, free on the
// disk and in the group, records them all with journal::making in one transaction before the
// first byte of any copy (when that fails, the songs are not written), and creates the planned
// copies.
void record_copies(db::Connection& con, std::vector<GroupSong>& group) {
    QStringList names;
    QSet<QString> picked;
    std::vector<SongWrite*> named;
    for (GroupSong& song : group) {
        SongWrite& w = song.write;
        if (w.error) continue;
        QString candidate = temp_name(w.folder);
        for (int attempt = 0;
             attempt < 100 && (picked.contains(candidate) || platform::exists(candidate));
             ++attempt)
            candidate = temp_name(w.folder);  // not ours
        picked.insert(candidate);
        names.append(candidate);
        named.push_back(&w);
    }
    try {
        journal::making_all(con, names);
    } catch (const std::exception& e) {
        for (SongWrite* w : named) w->error = given_up(*w, e, nullptr);
        return;
    }
    for (std::size_t k = 0; k < named.size(); ++k) named[k]->recorded = names[qsizetype(k)];
    // The planned copies are created here, one after the other: each creation holds the folder's
    // lock, which threads would only queue for.
    for (GroupSong& song : group) {
        SongWrite& w = song.write;
        if (w.recorded.isEmpty() || !w.plan) continue;
        step(w, nullptr, [&] { song.name_taken = !create_copy(w, w.recorded); });
    }
}

// The steps of a song of a group between the records of its copy: its copy written under its
// recorded name, flushed and checked, and put in the song's place. They touch no database, so
// the songs of a group go through each step on several threads at once; the copy's record stays
// for `forget_copies`.

// Writes the song's copy under its recorded name.
void write_recorded(GroupSong& song) {
    SongWrite& w = song.write;
    if (song.name_taken) return;
    step(w, nullptr, [&] { song.name_taken = !write_copy_as(w, w.recorded); });
}

// Flushes the song's copy and checks it.
void flush_recorded(GroupSong& song) {
    SongWrite& w = song.write;
    if (song.name_taken) return;
    step(w, nullptr, [&] { flush_copy(w); });
    step(w, nullptr, [&] { check_copy(w); });
}

// Puts the song's checked copy in its place.
void rename_recorded(GroupSong& song) {
    SongWrite& w = song.write;
    if (song.name_taken) return;
    step(w, nullptr, [&] {
        fsops::rename_replace(w.temp, w.path);
        w.temp.clear();
    });
}

// Writes alone, as `write` does, a song whose recorded name someone else took meanwhile: that
// record is forgotten (the file is not ours) and a new name recorded.
void write_alone(db::Connection& con, SongWrite& w) {
    forget(&con, w.recorded);
    step(w, &con, [&] { write_copy(w, &con); });
    step(w, &con, [&] { flush_copy(w); });
    step(w, &con, [&] { check_copy(w); });
    step(w, &con, [&] { replace_song(w, &con); });
    if (w.error && !platform::exists(w.recorded)) forget(&con, w.recorded);
}

// Forgets, in one transaction, the records of the group's copies that are in their songs' places
// or gone; a copy that could not be removed keeps its record, for the start-up recovery.
// A database error is returned, to be thrown once the group is settled.
std::exception_ptr forget_copies(db::Connection& con, std::vector<GroupSong>& group) {
    QStringList names;
    for (GroupSong& song : group) {
        SongWrite& w = song.write;
        if (w.recorded.isEmpty() || (w.error && platform::exists(w.recorded))) continue;
        names.append(w.recorded);
        w.recorded.clear();
    }
    try {
        journal::made_all(con, names);
    } catch (const std::exception&) {
        return std::current_exception();
    }
    return nullptr;
}

// Flushes once each folder that holds a song of the group put in place, so that their renames
// are durable.
void flush_folders(const std::vector<GroupSong>& group) {
    QSet<QString> flushed;
    for (const GroupSong& song : group) {
        const SongWrite& w = song.write;
        if (w.error || flushed.contains(w.folder)) continue;
        flushed.insert(w.folder);
        platform::flush_folder_of(w.path);
    }
}

// Drops the undo row of a song that did not change (it would only put back what is there), or
// refreshes the cache row of one that did.
void settle(db::Connection& con, const GroupSong& song) {
    if (song.write.error) {
        if (song.undo_row != 0) {
            con.cached(QStringLiteral("DELETE FROM tag_undo WHERE rowid = ?"))
                .bind(1, song.undo_row)
                .run();
        }
        return;
    }
    remember(con, song.write.path, song.write.artist.trimmed(), song.write.title.trimmed());
}

// Settles every song of the group in one transaction; when that fails, song by song, each in its
// own, where a song whose cache row cannot be refreshed keeps its undo row and is a failure.
void settle_group(db::Connection& con, std::vector<GroupSong>& group) {
    try {
        db::Transaction tx(con);
        for (const GroupSong& song : group) settle(con, song);
        tx.commit();
        return;
    } catch (const std::exception&) {
    }
    for (GroupSong& song : group) {
        try {
            db::Transaction tx(con);
            settle(con, song);
            tx.commit();
        } catch (const std::exception& e) {
            if (song.write.error) throw;  // its undo row could not be dropped
            song.cache_failure = QString::fromUtf8(e.what());
        }
    }
}

}  // namespace

ApplyResult apply(db::Connection& con, const std::vector<Change>& changes,
                  const core::Progress& progress, const core::ShouldStop& should_stop,
                  const QString& batch, std::vector<Change>* left_out) {
    ApplyResult result;
    result.batch = batch.isEmpty() ? new_batch_id() : batch;
    const auto total = static_cast<std::int64_t>(changes.size());
    std::size_t at = 0;
    while (at < changes.size() && !result.stopped) {
        const std::size_t first = at;
        std::vector<GroupSong> group = gather_group(changes, at, should_stop, result.stopped);
        const std::exception_ptr unrecorded = record_undo(con, result.batch, group);
        record_copies(con, group);
        // Every copy is written, then flushed and checked, then renamed into its song's place,
        // each step on several threads with no database.
        parallel::run(group.size(), kSongsPerThread, [&](std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k < end; ++k) write_recorded(group[k]);
        });
        parallel::run_waiting(group.size(), kFlushingThreads,
                              [&](std::size_t begin, std::size_t end) {
                                  for (std::size_t k = begin; k < end; ++k)
                                      flush_recorded(group[k]);
                              });
        parallel::run(group.size(), kSongsPerThread, [&](std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k < end; ++k) rename_recorded(group[k]);
        });
        for (GroupSong& song : group)
            if (song.name_taken) write_alone(con, song.write);
        // The records go once the renames are durable, so that no copy can come back unrecorded.
        flush_folders(group);
        const std::exception_ptr unforgotten = forget_copies(con, group);
        settle_group(con, group);
        for (std::size_t k = 0; k < group.size(); ++k) {
            const GroupSong& song = group[k];
            if (song.write.error) {
                result.failed.push_back(
                    {song.write.path, QString::fromUtf8(song.write.error->what())});
            } else if (song.cache_failure) {
                // The file has its new tags and its row stays, so the batch's undo still covers it.
                result.failed.push_back({song.write.path, *song.cache_failure});
            } else {
                ++result.done;
            }
            core::report(progress, static_cast<std::int64_t>(first + k) + 1, total,
                         paths::name(song.write.path));
        }
        if (unrecorded) std::rethrow_exception(unrecorded);
        if (unforgotten) std::rethrow_exception(unforgotten);
    }
    if (result.stopped && left_out)
        left_out->insert(left_out->end(), changes.begin() + static_cast<std::ptrdiff_t>(at),
                         changes.end());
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
    // A file written twice in the batch (a resumed write) has a row each time: the counts are
    // of files, not rows.
    QSet<QString> restored_files;
    QSet<QString> kept_files;
    for (const Back& b : rows) {
        bool restored = false;
        try {
            write(b.path, b.artist, b.title, &con);
            restored = true;
        } catch (const std::exception&) {
            if (platform::exists(b.path)) {
                kept_files.insert(b.path);  // still there: a later undo can try again
                continue;
            }
        }
        db::Transaction tx(con);
        if (restored) remember(con, b.path, b.artist, b.title);
        con.cached(QStringLiteral("DELETE FROM tag_undo WHERE rowid = ?")).bind(1, b.row).run();
        tx.commit();
        if (restored) restored_files.insert(b.path);
    }
    UndoResult result;
    result.kept = static_cast<int>(kept_files.size());
    result.restored = static_cast<int>((restored_files - kept_files).size());
    return result;
}

QSet<QString> recorded(db::Connection& con, const QString& batch) {
    QSet<QString> out;
    db::Statement st =
        con.prepare(QStringLiteral("SELECT DISTINCT path FROM tag_undo WHERE batch = ?"));
    st.bind(1, batch);
    while (st.step()) out.insert(st.text(0));
    return out;
}

std::vector<Batch> batches(db::Connection& con) {
    std::vector<Batch> out;
    db::Statement st = con.prepare(
        QStringLiteral("SELECT batch, COUNT(DISTINCT path), MAX(at) FROM tag_undo GROUP BY batch "
                       "ORDER BY MAX(at) DESC"));
    while (st.step()) {
        out.push_back({st.text(0), static_cast<int>(st.int64(1)), st.real(2)});
    }
    return out;
}

}  // namespace tags
