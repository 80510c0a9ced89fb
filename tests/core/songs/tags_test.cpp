#include "core/songs/tags.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>

#include <QDir>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/fsops.h"
#include "core/base/paths.h"
#include "core/base/progress.h"
#include "core/library/db.h"
#include "core/library/scanner.h"
#include "core/moves/filing.h"
#include "core/moves/journal.h"
#include "core/songs/tags/layout.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "support/child_main.h"
#include "support/tempdir.h"
#include "support/test_library.h"

namespace {

using testsupport::TempDir;

// The system's Python, which has mutagen (a private one earlier on the PATH may not).
QString python() {
    return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                             : QStringLiteral("python3");
}

// Runs a program to its end; its standard output, or a test failure.
QByteArray run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(60000)) << program.toStdString();
    const QByteArray out = p.readAllStandardOutput();
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": "
                               << p.readAllStandardError().toStdString();
    return out;
}

// One second of sound as `file` (its kind from the extension), with an album, a year, an
// artist and a title; `extra` adds arguments before the output name (a cover, an ID3 version).
QString make_audio(const TempDir& dir, const QString& file, const QStringList& extra = {}) {
    const QString out = dir.file(file);
    QStringList args = {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1"};
    args << extra;
    args << "-metadata"
         << "album=Old Album"
         << "-metadata"
         << "date=1999"
         << "-metadata"
         << "artist=Old Artist"
         << "-metadata"
         << "title=Old Title" << out;
    run(QStringLiteral("ffmpeg"), args);
    return out;
}

QString make_cover(const TempDir& dir) {
    const QString out = dir.file(QStringLiteral("cover.png"));
    if (!QFile::exists(out)) {
        run(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                       "color=c=red:s=16x16", "-frames:v", "1", out});
    }
    return out;
}

QStringList with_cover(const TempDir& dir, const QStringList& codec) {
    QStringList a = {"-i", make_cover(dir), "-map", "0", "-map", "1"};
    a << codec << "-c:v"
      << "png"
      << "-disposition:v"
      << "attached_pic";
    return a;
}

QByteArray audio_md5(const QString& file) {
    return run(QStringLiteral("ffmpeg"),
               {"-v", "error", "-i", file, "-map", "0:a", "-f", "md5", "-"});
}

// What mutagen reads: artist, title, album and date lists, the ID3 version ("2.3"), whether the
// file ends in an ID3v1 tag, and a digest of the first picture's bytes.
QJsonObject mutagen_view(const QString& file) {
    static const char* kScript = R"PY(
import sys, json, hashlib, mutagen
path = sys.argv[1]
f = mutagen.File(path, easy=True)
out = {}
for k in ("artist", "title", "album", "date"):
    out[k] = list(f.tags.get(k, [])) if f.tags is not None else []
raw = mutagen.File(path)
pic = None
if path.endswith(".mp3"):
    from mutagen.id3 import ID3
    try:
        t = ID3(path)
        out["id3"] = "2.%d" % t.version[1]
        apic = t.getall("APIC")
        if apic: pic = apic[0].data
    except Exception:
        out["id3"] = ""
    with open(path, "rb") as h:
        h.seek(-128, 2)
        out["id3v1"] = h.read(3) == b"TAG"
elif path.endswith(".flac"):
    if raw.pictures: pic = raw.pictures[0].data
elif raw.tags is not None and "covr" in raw.tags:
    pic = bytes(raw.tags["covr"][0])
out["cover"] = hashlib.md5(pic).hexdigest() if pic else ""
print(json.dumps(out))
)PY";
    return QJsonDocument::fromJson(run(python(), {"-c", kScript, file})).object();
}

// Artist and title as ffprobe shows them (format tags, or the audio stream's for Ogg).
std::pair<QString, QString> ffprobe_view(const QString& file) {
    const QJsonObject o =
        QJsonDocument::fromJson(
            run(QStringLiteral("ffprobe"),
                {"-v", "error", "-show_entries",
                 "format_tags=artist,title:stream_tags=artist,title", "-of", "json", file}))
            .object();
    QJsonObject t = o.value("format").toObject().value("tags").toObject();
    if (!t.contains("title")) {
        for (const auto& s : o.value("streams").toArray()) {
            const QJsonObject st = s.toObject().value("tags").toObject();
            if (st.contains("title") || st.contains("TITLE")) t = st;
        }
    }
    auto pick = [&](const char* lower, const char* upper) {
        return t.contains(lower) ? t.value(lower).toString() : t.value(upper).toString();
    };
    return {pick("artist", "ARTIST"), pick("title", "TITLE")};
}

QStringList strings(const QJsonValue& v) {
    QStringList out;
    for (const auto& x : v.toArray()) out << x.toString();
    return out;
}

struct Kind {
    const char* file;
    QStringList (*args)(const TempDir&);
    const char* id3;  // the ID3 version an MP3 keeps
};

const Kind kKinds[] = {
    {"v23.mp3",
     [](const TempDir& d) {
         return with_cover(d, {"-id3v2_version", "3"});
     },
     "2.3"},
    {"v24.mp3",
     [](const TempDir&) {
         return QStringList{"-id3v2_version", "4"};
     },
     "2.4"},
    {"song.m4a",
     [](const TempDir& d) {
         return with_cover(d, {"-c:a", "aac"});
     },
     ""},
    // An MP4 with its index at the front, as files made for streaming have it.
    {"clip.mp4",
     [](const TempDir&) {
         return QStringList{"-c:a", "aac", "-movflags", "+faststart"};
     },
     ""},
    {"clip.m4v",
     [](const TempDir&) {
         return QStringList{"-c:a", "aac", "-f", "mp4"};
     },
     ""},
    {"song.flac", [](const TempDir& d) { return with_cover(d, {}); }, ""},
    {"song.ogg",
     [](const TempDir&) {
         return QStringList{"-c:a", "libvorbis"};
     },
     ""},
};

// What we write is what outside tools read, nothing else in the file changes, the sound is
// untouched; and an artist left empty takes the tag away.
TEST(TagsWrite, OutsideToolsReadBackExactlyWhatWasWrittenAndNothingElseChanges) {
    TempDir dir;
    const QString long_title = QString(20000, QChar(u'é'));
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.file);
        const QString f = make_audio(dir, QString::fromLatin1(k.file), k.args(dir));
        const QJsonObject before = mutagen_view(f);
        const QByteArray md5 = audio_md5(f);
        ASSERT_EQ(strings(before["artist"]), QStringList{"Old Artist"});

        const QString artist = QStringLiteral("  Björk & Ünïcødé 日本  ");
        tags::write(f, artist, long_title);
        const QJsonObject after = mutagen_view(f);
        EXPECT_EQ(strings(after["artist"]), QStringList{artist});
        EXPECT_EQ(strings(after["title"]), QStringList{long_title});
        EXPECT_EQ(ffprobe_view(f), std::make_pair(artist, long_title));
        for (const char* other : {"album", "date", "cover"}) EXPECT_EQ(after[other], before[other]);
        EXPECT_EQ(after["id3"].toString(), QString::fromLatin1(k.id3));
        EXPECT_FALSE(after["id3v1"].toBool());
        EXPECT_EQ(audio_md5(f), md5);
        EXPECT_EQ(tags::read(f), (tags::Pair{artist.trimmed(), long_title}));

        tags::write(f, QString(), QStringLiteral("New"));
        const QJsonObject removed = mutagen_view(f);
        EXPECT_TRUE(strings(removed["artist"]).isEmpty());
        EXPECT_EQ(strings(removed["title"]), QStringList{"New"});
        EXPECT_EQ(removed["album"], before["album"]);
        EXPECT_EQ(audio_md5(f), md5);
        EXPECT_EQ(tags::read(f), (tags::Pair{QString(), QStringLiteral("New")}));
    }
}

TEST(TagsWrite, AnMp3WithoutATagGetsID3v23AndNoID3v1) {
    TempDir dir;
    const QString f = dir.file(QStringLiteral("bare.mp3"));
    run(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=1",
                                   "-id3v2_version", "0", "-map_metadata", "-1", f});
    EXPECT_EQ(tags::read(f), tags::Pair{});
    tags::write(f, QString(), QString());  // saves an empty tag block
    tags::write(f, QStringLiteral("A"), QStringLiteral("T"));
    const QJsonObject v = mutagen_view(f);
    EXPECT_EQ(v["id3"].toString(), QStringLiteral("2.3"));
    EXPECT_FALSE(v["id3v1"].toBool());
    EXPECT_EQ(tags::read(f), (tags::Pair{QStringLiteral("A"), QStringLiteral("T")}));
}

TEST(TagsRead, ValuesAreTheFirstOneStripped) {
    TempDir dir;
    const QString f = make_audio(dir, QStringLiteral("multi.flac"));
    run(python(),
        {"-c",
         "import sys, mutagen; f = mutagen.File(sys.argv[1]); f['artist'] = ['  One ', 'Two'];"
         " f['title'] = ['   ']; f.save()",
         f});
    EXPECT_EQ(tags::read(f), (tags::Pair{QStringLiteral("One"), QString()}));
}

// A missing file and an unreadable one say the system's cause; a readable file that is no file
// with tags says so; none of them changes anything.
TEST(TagsWrite, FailuresNameTheirCause) {
    TempDir dir;
    const QString missing = dir.file(QStringLiteral("gone.mp3"));
    const QString junk = dir.write(QStringLiteral("junk.mp3"), QByteArray(5000, 'x'));
    const QString text = dir.write(QStringLiteral("notes.txt"), "hello");
    const QString truncated = dir.write(QStringLiteral("cut.flac"), "fLaC\0\0");
    EXPECT_FALSE(tags::read(missing).has_value());
    EXPECT_FALSE(tags::read(text).has_value());
    EXPECT_FALSE(tags::read(truncated).has_value());
    EXPECT_FALSE(tags::read(junk).has_value());
    try {
        tags::write(missing, QStringLiteral("a"), QStringLiteral("b"));
        FAIL();
    } catch (const tags::Error& e) {
        EXPECT_EQ(e.code(), ENOENT);
    }
    for (const QString& f : {text, truncated, junk}) {
        try {
            tags::write(f, QStringLiteral("a"), QStringLiteral("b"));
            FAIL() << f.toStdString();
        } catch (const tags::Error& e) {
            EXPECT_EQ(e.text(), QStringLiteral("not a file with tags"));
        }
    }
    EXPECT_EQ(QFileInfo(junk).size(), 5000);  // noise named ".mp3" gets no tag put in front
}

// ---- A write never damages the song ----------------------------------------------------------

// Every frame of an MP3 tag: what mutagen makes of it, and its raw bytes (header included) as
// they stand in the file, the artist and title frames left out.
QJsonObject id3_frames(const QString& file) {
    static const char* kScript = R"PY(
import sys, json
from mutagen.id3 import ID3
path = sys.argv[1]
t = ID3(path)
views = sorted(repr(f) for k, f in t.items() if not k.startswith(("TPE1", "TIT2")))
raw = open(path, "rb").read()
ver = raw[3]
def size(b):
    return (b[0] << 21 | b[1] << 14 | b[2] << 7 | b[3]) if ver == 4 else int.from_bytes(b, "big")
end = 10 + (raw[6] << 21 | raw[7] << 14 | raw[8] << 7 | raw[9])
pos, frames = 10, []
while pos + 10 <= end and raw[pos] != 0:
    n = size(raw[pos + 4:pos + 8])
    fid = raw[pos:pos + 4].decode()
    if fid not in ("TPE1", "TIT2"):
        frames.append(raw[pos:pos + 10 + n].hex())
    pos += 10 + n
print(json.dumps({"views": views, "raw": frames, "version": t.version[1]}))
)PY";
    return QJsonDocument::fromJson(run(python(), {"-c", kScript, file})).object();
}

// Every format tag ffprobe shows, artist and title left out.
QJsonObject ffprobe_other_tags(const QString& file) {
    QJsonObject t = QJsonDocument::fromJson(
                        run(QStringLiteral("ffprobe"),
                            {"-v", "error", "-show_entries", "format_tags", "-of", "json", file}))
                        .object()
                        .value("format")
                        .toObject()
                        .value("tags")
                        .toObject();
    t.remove(QStringLiteral("artist"));
    t.remove(QStringLiteral("title"));
    return t;
}

// Credits, comments and lyrics in two languages, a sort name and a user text keep their bytes
// and their order when only the artist and title change, in ID3v2.3 and 2.4 alike.
TEST(TagsWrite, EveryOtherFrameKeepsItsBytesAndLanguage) {
    static const char* kAddFrames = R"PY(
import sys
from mutagen.id3 import ID3, TIPL, TMCL, COMM, USLT, TSOP, TXXX
path, version = sys.argv[1], int(sys.argv[2])
t = ID3(path)
t.add(TIPL(encoding=3, people=[["producer", "Pat Producer"]]))
t.add(TMCL(encoding=3, people=[["mixer", "Max Mixer"]]))
t.add(COMM(encoding=3, lang="eng", desc="", text="An English comment"))
t.add(COMM(encoding=3, lang="deu", desc="", text="Ein deutscher Kommentar"))
t.add(USLT(encoding=3, lang="eng", desc="", text="la la la"))
t.add(USLT(encoding=3, lang="fra", desc="", text="lo lo lo"))
t.add(TSOP(encoding=3, text="Singer, The"))
t.add(TXXX(encoding=3, desc="KARAOKE", text="yes"))
t.save(path, v2_version=version)
)PY";
    TempDir dir;
    for (const char* version : {"3", "4"}) {
        SCOPED_TRACE(version);
        const QString f = make_audio(dir, QStringLiteral("credits%1.mp3").arg(version),
                                     {"-id3v2_version", version});
        run(python(), {"-c", kAddFrames, f, version});
        const QJsonObject before = id3_frames(f);
        const QJsonObject probed = ffprobe_other_tags(f);
        ASSERT_GE(before["raw"].toArray().size(), 10) << QJsonDocument(before).toJson().data();
        const QByteArray md5 = audio_md5(f);

        tags::write(f, QStringLiteral("New Artist"), QStringLiteral("Nouveau titre é"));
        EXPECT_EQ(id3_frames(f), before);
        EXPECT_EQ(ffprobe_other_tags(f), probed);
        EXPECT_EQ(ffprobe_view(f),
                  std::make_pair(QStringLiteral("New Artist"), QStringLiteral("Nouveau titre é")));
        EXPECT_EQ(audio_md5(f), md5);

        tags::write(f, QString(), QStringLiteral("Only a title"));
        EXPECT_EQ(id3_frames(f), before);
        EXPECT_EQ(tags::read(f), (tags::Pair{QString(), QStringLiteral("Only a title")}));
    }
}

// A FLAC or Ogg file's comments as mutagen reads them: the vendor, every entry but the artist
// and title ones in their order and spelling, those with their keys as stored, the kinds of a
// FLAC file's metadata blocks but padding, and a digest of each picture.
QJsonObject vorbis_comments(const QString& file) {
    static const char* kScript = R"PY(
import sys, json, hashlib, mutagen
f = mutagen.File(sys.argv[1])
named = [[k, v] for k, v in f.tags if k.upper() in ("ARTIST", "TITLE")]
others = [[k, v] for k, v in f.tags if k.upper() not in ("ARTIST", "TITLE")]
blocks = [b.code for b in getattr(f, "metadata_blocks", []) if b.code != 1]
pics = [hashlib.md5(p.data).hexdigest() for p in getattr(f, "pictures", [])]
print(json.dumps({"vendor": f.tags.vendor, "others": others, "named": named, "blocks": blocks,
                  "pictures": pics}))
)PY";
    return QJsonDocument::fromJson(run(python(), {"-c", kScript, file})).object();
}

// FLAC and Ogg (Vorbis and Opus) files keep every other comment byte for byte, in its place and its
// spelling (lower-case keys, a second artist entry's removal included), their vendor and pictures;
// the artist key keeps the spelling it had. A FLAC file's padding takes up the difference, so its
// size stays; an Ogg comment that grows over several pages leaves the sound as it was.
TEST(TagsWrite, FlacAndOggKeepEveryOtherCommentInItsPlaceAndSpelling) {
    TempDir dir;
    const QString flac = make_audio(dir, QStringLiteral("comments.flac"), with_cover(dir, {}));
    const QString ogg =
        make_audio(dir, QStringLiteral("comments.ogg"), QStringList{"-c:a", "libvorbis"});
    const QString opus =
        make_audio(dir, QStringLiteral("opus.ogg"), QStringList{"-c:a", "libopus", "-ar", "48000"});
    for (const QString& f : {flac, ogg, opus}) {
        SCOPED_TRACE(f.toStdString());
        const bool is_flac = f.endsWith(QLatin1String(".flac"));
        run(python(),
            {"-c",
             QStringLiteral(
                 "import sys, mutagen; f = mutagen.File(sys.argv[1]);"
                 " f.tags.append(('lyrics', 'la la')); f.tags.append(('Artist', 'Second'));"
                 " f.tags.append(('COMMENT', 'Kept here')); f.save(%1)")
                 .arg(is_flac ? "padding=lambda info: 4096" : ""),
             f});
        const QJsonObject before = vorbis_comments(f);
        ASSERT_EQ(before["named"].toArray().size(), 3) << QJsonDocument(before).toJson().data();
        const QByteArray md5 = audio_md5(f);
        const qint64 size = QFileInfo(f).size();

        for (const QString& title : {QStringLiteral("New Title"), QString(70000, QChar(u'z'))}) {
            tags::write(f, QStringLiteral("New Artist"), title);
            const QJsonObject after = vorbis_comments(f);
            for (const char* same : {"vendor", "others", "blocks", "pictures"})
                EXPECT_EQ(after[same], before[same]) << same;
            // One entry each, under the key the first entry of its name had.
            const auto keys = [](const QJsonObject& o, bool first_only) {
                QStringList out;
                for (const auto& e : o["named"].toArray()) {
                    const QString key = e.toArray()[0].toString();
                    if (!first_only || !out.contains(key, Qt::CaseInsensitive)) out << key;
                }
                return out;
            };
            EXPECT_EQ(keys(after, false), keys(before, true));
            EXPECT_EQ(tags::read(f), (tags::Pair{QStringLiteral("New Artist"), title}));
            EXPECT_EQ(audio_md5(f), md5);
            if (is_flac && title.size() < 100) {
                EXPECT_EQ(QFileInfo(f).size(), size);
            }
        }
    }
}

// An MP4's tag items as mutagen reads them, in the file's order: each as its key and value.
QStringList mp4_items(const QString& file) {
    static const char* kScript = R"PY(
import sys, json
from mutagen.mp4 import MP4
f = MP4(sys.argv[1])
print(json.dumps([k + " " + repr(v) for k, v in f.tags.items()]))
)PY";
    QStringList out;
    for (const auto& v : QJsonDocument::fromJson(run(python(), {"-c", kScript, file})).array())
        out << v.toString();
    return out;
}

// An MP4 keeps every other item (a cover, a free-form item, lyrics ...) byte for byte and in its
// place, whether the index lies before the media data (whose chunk offsets then move with it) or
// after it, and whether the new items fit in the free space behind the list or not.
TEST(TagsWrite, AnMp4KeepsEveryOtherItemInItsPlace) {
    TempDir dir;
    const QStringList add_items = {
        "-c",
        "import sys; from mutagen.mp4 import MP4, MP4FreeForm; f = MP4(sys.argv[1]);"
        " f.tags['----:com.apple.iTunes:KARAOKE'] = [MP4FreeForm(b'yes')];"
        " f.tags['\\xa9lyr'] = ['la la']; f.save()"};
    for (const char* faststart : {"", "+faststart"}) {
        SCOPED_TRACE(faststart);
        QStringList args = with_cover(dir, {"-c:a", "aac"});
        if (*faststart) args << "-movflags" << faststart;
        const QString f =
            make_audio(dir, QStringLiteral("items%1.m4a").arg(*faststart ? 1 : 0), args);
        run(python(), QStringList(add_items) << f);
        const QStringList before = mp4_items(f);
        const auto others = [](QStringList items) {
            items.removeIf([](const QString& i) {
                return i.startsWith(QStringLiteral("\u00a9ART ")) ||
                       i.startsWith(QStringLiteral("\u00a9nam "));
            });
            return items;
        };
        ASSERT_GE(others(before).size(), 5) << before.join('\n').toStdString();
        const QByteArray md5 = audio_md5(f);
        for (const QString& title :
             {QStringLiteral("New Title"), QString(30000, QChar(u'\u00e9'))}) {
            tags::write(f, QStringLiteral("New Artist"), title);
            const QStringList after = mp4_items(f);
            EXPECT_EQ(others(after), others(before));
            EXPECT_EQ(after.size(), others(before).size() + 2);
            EXPECT_EQ(tags::read(f), (tags::Pair{QStringLiteral("New Artist"), title}));
            EXPECT_EQ(ffprobe_view(f), std::make_pair(QStringLiteral("New Artist"), title));
            EXPECT_EQ(audio_md5(f), md5);
        }
    }
}

// The files of a folder, sorted.
QStringList folder_files(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

QString no_space(const QString& folder) {
    return QStringLiteral("There isn't enough free space on the drive that holds \"%1\".")
        .arg(folder);
}

struct FaultsCleared {
    ~FaultsCleared() { fsops::clear_faults(); }
};

// A write that fails at any step (the copy, a write into it, its flush, the rename) leaves the
// song byte for byte as it was and nothing beside it; a full disk says so, also as the row of a
// tag batch, which then holds nothing to undo.
// A rewritten MP3 or FLAC is taken to hold the song's sound when its layout puts the bytes kept
// from the song just where the song's sound lay, and what lies elsewhere (a FLAC stream
// description, in the new metadata) has the song's bytes; a copy whose sound moved, shrank, grew
// or whose description changed is refused. Each verdict agrees with the sound's digest.
TEST(TagsWrite, ACopyHoldsTheSoundOnlyWhereTheKeptBytesLieAsTheSongsSound) {
    TempDir dir;
    for (const char* file : {"song.mp3", "song.flac"}) {
        SCOPED_TRACE(file);
        const bool mp3 = QString::fromLatin1(file).endsWith(".mp3");
        const auto kind = mp3 ? tags::layout::Kind::Mpeg : tags::layout::Kind::Flac;
        const QString song = make_audio(dir, QString::fromLatin1(file),
                                        mp3 ? QStringList{"-write_id3v1", "1"} : QStringList{});
        const QByteArray bytes = dir.read(QString::fromLatin1(file));
        const auto pieces = tags::layout::sound_pieces(song, kind);
        ASSERT_TRUE(pieces);
        const auto plan = mp3 ? tags::layout::plan_mp3(song, "New Artist", "New Title")
                              : tags::layout::plan_flac(song, "New Artist", "New Title");
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->tail.size(), mp3 ? 128 : 0);  // an ID3v1 tag follows the MP3 sound
        const QByteArray kept = bytes.mid(plan->keep_from, plan->keep_to - plan->keep_from);
        const QByteArray right = plan->head + kept + plan->tail;
        // The stream description lies in the new metadata, after "fLaC" and its block header.
        QByteArray other_description = right;
        if (!mp3) other_description[8 + 10] = static_cast<char>(other_description[8 + 10] ^ 1);
        QByteArray longer_head = plan->head;
        longer_head.insert(longer_head.size() - 1, '\0');  // the tag does not know the byte
        struct Case {
            const char* name;
            QByteArray copy;
            bool same;
        };
        const Case cases[] = {
            {"as planned", right, true},
            {"the sound one byte on", longer_head + kept + plan->tail, false},
            {"cut short", plan->head + kept.left(kept.size() - 1) + plan->tail, false},
            {"more after it", right + QByteArray(300, 'x'), false},
            {"another stream description", other_description, mp3},
            {"no song at all", QByteArray(4096, 'x'), false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const QString copy =
                dir.write(QStringLiteral("copy.") + QFileInfo(song).suffix(), c.copy);
            EXPECT_EQ(tags::layout::same_sound(song, *pieces, *plan, copy, kind), c.same);
            const auto digest = tags::layout::sound_digest(copy, kind);
            EXPECT_EQ(digest && *digest == *tags::layout::sound_digest(song, kind), c.same);
        }
    }
}

TEST(TagsWrite, AFailureAtAnyStepLeavesTheSongAsItWas) {
    const FaultsCleared cleared;
    TempDir dir;
    struct Fault {
        fsops::Op op;
        int code;
    };
    const Fault faults[] = {{fsops::Op::Copy, ENOSPC},
                            {fsops::Op::Write, ENOSPC},
                            {fsops::Op::Flush, ENOSPC},
                            {fsops::Op::Rename, EACCES}};
    // A fragmented MP4 is copied and then changed by the tag library; the others are written
    // afresh.
    for (const char* file : {"song.mp3", "song.m4a", "song.flac", "song.ogg", "frag.m4a"}) {
        const bool fragmented = QString::fromLatin1(file).startsWith("frag");
        const QString f = make_audio(
            dir, QString::fromLatin1(file),
            fragmented ? QStringList{"-movflags", "frag_keyframe+empty_moov"} : QStringList{});
        const QByteArray bytes = dir.read(QString::fromLatin1(file));
        const QStringList files = folder_files(dir.path());
        for (const Fault& fault : faults) {
            if (fault.op == fsops::Op::Copy && !fragmented) continue;
            SCOPED_TRACE(std::string(file) + " fault " + std::to_string(int(fault.op)));
            fsops::inject(fault.op, QStringLiteral("~velmora-tags-"), fault.code);
            try {
                tags::write(f, QStringLiteral("New"), QString(3000, QChar(u'x')));
                ADD_FAILURE() << "written";
            } catch (const tags::Error& e) {
                EXPECT_EQ(e.code(), fault.code);
                if (fault.code == ENOSPC) {
                    EXPECT_EQ(e.text(), no_space(dir.path()));
                } else {
                    EXPECT_TRUE(e.text().contains(platform::error_text(fault.code)))
                        << e.text().toStdString();
                }
            }
            fsops::clear_faults();
            EXPECT_EQ(dir.read(QString::fromLatin1(file)), bytes);
            EXPECT_EQ(folder_files(dir.path()), files);
        }
    }

    testsupport::TestLibrary lib;
    const QString song = make_audio(lib.dir(), QStringLiteral("full.m4a"));
    fsops::inject(fsops::Op::Write, QStringLiteral("~velmora-tags-"), ENOSPC);
    const tags::ApplyResult r = tags::apply(lib.con(), {{song, "New", "New"}});
    EXPECT_EQ(r.done, 0);
    ASSERT_EQ(r.failed.size(), 1u);
    EXPECT_EQ(r.failed[0].message, no_space(lib.dir().path()));
    EXPECT_EQ(tags::read(song), (tags::Pair{"Old Artist", "Old Title"}));
    EXPECT_TRUE(tags::batches(lib.con()).empty());
}

// A small memory drive mounted for the test; unmounted at the end.
class SmallDrive {
public:
    explicit SmallDrive(const QString& where, int kib) : where_(where) {
        QDir().mkpath(where);
        QProcess p;
        p.start(QStringLiteral("mount"),
                {"-t", "tmpfs", "-o", QStringLiteral("size=%1k").arg(kib), "tmpfs", where});
        mounted_ =
            p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    ~SmallDrive() {
        if (mounted_) QProcess::execute(QStringLiteral("umount"), {where_});
    }
    bool mounted() const { return mounted_; }

private:
    QString where_;
    bool mounted_ = false;
};

// Fills the drive of `folder` with a file until about `leave` bytes are free.
void fill_drive(const QString& folder, std::int64_t leave) {
    std::int64_t free = 0;
    ASSERT_EQ(platform::free_space(folder, free), 0);
    QFile filler(folder + QStringLiteral("/filler.bin"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Append));
    const std::int64_t want = std::max<std::int64_t>(0, free - leave);
    filler.write(QByteArray(static_cast<qsizetype>(want), 'f'));
}

// On a real full drive: no room for the copy, or room for the copy but not for the grown tags
// (where the writing itself is cut short). The song stays whole, the row says the drive is full,
// and once there is room the same write goes through.
TEST(TagsWrite, AFullDriveLeavesTheSongWholeAndSaysSo) {
    TempDir dir;
    const SmallDrive drive(dir.file(QStringLiteral("drive")), 512);
    if (!drive.mounted()) GTEST_SKIP() << "a small memory drive can only be mounted as root";
    const QString folder = dir.file(QStringLiteral("drive"));
    for (const char* file : {"song.mp3", "song.m4a", "song.flac", "song.ogg"}) {
        for (const bool room_for_copy : {false, true}) {
            SCOPED_TRACE(std::string(file) + (room_for_copy ? " room for the copy" : " no room"));
            const QString made = make_audio(dir, QString::fromLatin1(file));
            const QString f = folder + QLatin1Char('/') + QString::fromLatin1(file);
            QFile::remove(f);
            QFile::remove(folder + QStringLiteral("/filler.bin"));
            ASSERT_TRUE(QFile::copy(made, f));
            const QByteArray bytes = dir.read(QStringLiteral("drive/") + QString::fromLatin1(file));
            fill_drive(folder, room_for_copy ? bytes.size() + 8192 : bytes.size() / 2);
            const QString long_title(60000, QChar(u'y'));
            try {
                tags::write(f, QStringLiteral("New"), long_title);
                ADD_FAILURE() << "written";
            } catch (const tags::Error& e) {
                EXPECT_EQ(e.text(), no_space(folder));
            }
            EXPECT_EQ(dir.read(QStringLiteral("drive/") + QString::fromLatin1(file)), bytes);
            EXPECT_EQ(folder_files(folder), (QStringList{"filler.bin", QString::fromLatin1(file)}));

            QFile::remove(folder + QStringLiteral("/filler.bin"));
            tags::write(f, QStringLiteral("New"), long_title);
            EXPECT_EQ(tags::read(f), (tags::Pair{QStringLiteral("New"), long_title}));
            QFile::remove(f);
        }
    }
}

// A damaged file whose rewrite would grow it without bound (an MP4 whose chunk table claims
// millions of entries) or whose layout cannot be followed is refused and stays as it was.
TEST(TagsWrite, ADamagedFileIsRefusedAndNeverGrown) {
    TempDir dir;
    struct Damage {
        const char* file;
        const char* marker;  // the damage lies just after this text
        int offset;
        char byte;
    };
    const Damage damages[] = {
        {"table.m4a", "stco", 5, '\x67'},   // the chunk count's second byte
        {"atom.m4a", "moov", -1, '\x7f'},   // the index claims more than the file holds
        {"block.flac", "fLaC", 1, '\x7f'},  // the first metadata block runs past the end
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.file);
        const QString f = make_audio(dir, QString::fromLatin1(d.file));
        QByteArray bytes = dir.read(QString::fromLatin1(d.file));
        const qsizetype at = bytes.indexOf(d.marker);
        ASSERT_GE(at, 0);
        bytes[at + 4 + d.offset] = d.byte;
        dir.write(QString::fromLatin1(d.file), bytes);
        EXPECT_THROW(tags::write(f, QStringLiteral("New"), QStringLiteral("New")), tags::Error);
        EXPECT_EQ(dir.read(QString::fromLatin1(d.file)), bytes);
        EXPECT_EQ(folder_files(dir.path()).size(), 1);
        QFile::remove(f);
    }
}

// The half of the kill test that runs in the child: a write stopped hard at the step the parent
// names, as a process killed there would be (nothing of ours cleans up).
int write_until_killed() {
    std::set_terminate([] { std::_Exit(77); });
    fsops::kill_at(qEnvironmentVariableIntValue("VELMORA_TAGS_KILL_STEP"));
    tags::write(QString::fromLocal8Bit(qgetenv("VELMORA_TAGS_FILE")), QStringLiteral("New Artist"),
                QStringLiteral("New Title"));
    return 0;
}
const testsupport::ChildMainRegistrar kill_child("tags-write-until-killed", &write_until_killed);

// Killed at every step of a write, a song is left with its old tags or its new ones, its sound
// whole; at most our own temporary file lies beside it.
TEST(TagsWrite, AKillAtAnyStepLeavesTheOldSongOrTheNewOne) {
    TempDir dir;
    const tags::Pair old_tags{QStringLiteral("Old Artist"), QStringLiteral("Old Title")};
    const tags::Pair new_tags{QStringLiteral("New Artist"), QStringLiteral("New Title")};
    for (const char* file : {"song.mp3", "song.m4a", "song.flac"}) {
        const QString made = make_audio(dir, QString::fromLatin1(file));
        const QByteArray md5 = audio_md5(made);
        bool finished = false;
        int killed = 0;
        for (int step = 1; !finished && step < 40; ++step) {
            SCOPED_TRACE(std::string(file) + " step " + std::to_string(step));
            TempDir work;
            const QString f = work.file(QString::fromLatin1(file));
            ASSERT_TRUE(QFile::copy(made, f));
            QProcess child;
            testsupport::start_child(
                child, QStringLiteral("tags-write-until-killed"),
                {{QStringLiteral("VELMORA_TAGS_KILL_STEP"), QString::number(step)},
                 {QStringLiteral("VELMORA_TAGS_FILE"), f}});
            ASSERT_TRUE(child.waitForFinished(60000));
            ASSERT_TRUE(child.exitCode() == 0 || child.exitCode() == 77)
                << child.readAllStandardError().toStdString();
            finished = child.exitCode() == 0;
            killed += finished ? 0 : 1;
            const std::optional<tags::Pair> now = tags::read(f);
            ASSERT_TRUE(now.has_value());
            EXPECT_TRUE(*now == (finished ? new_tags : old_tags) || (!finished && *now == new_tags))
                << now->artist.toStdString();
            EXPECT_EQ(audio_md5(f), md5);
            for (const QString& other : folder_files(work.path())) {
                if (other == QString::fromLatin1(file)) continue;
                EXPECT_FALSE(finished) << other.toStdString();
                EXPECT_TRUE(other.startsWith(QStringLiteral("~velmora-tags-")))
                    << other.toStdString();
            }
        }
        EXPECT_TRUE(finished) << file;
        EXPECT_GE(killed, 2) << file;
    }
}

// The songs of the batch the kill test's "group" writes: kinds whose copies are planned here and
// one (a fragmented MP4) the tag library writes, all in one group.
const char* const kGroupSongs[] = {"song.mp3", "second.mp3", "third.flac", "frag.m4a"};

// The child of the next test: a tag fix ("apply"), a resumed fix ("resume"), an undo ("undo")
// of the song in the folder the parent names, or a fix of several songs at once ("group"),
// stopped hard at the step it names.
int tag_job_until_killed() {
    std::set_terminate([] { std::_Exit(77); });
    const QString dir = qEnvironmentVariable("VELMORA_TAGS_DIR");
    const QString song = dir + QStringLiteral("/song.mp3");
    db::Connection& con = db::connect(dir + QStringLiteral("/library.db"));
    const QString op = qEnvironmentVariable("VELMORA_TAGS_OP");
    std::vector<tags::Change> changes = {
        {song, QStringLiteral("New Artist"), QStringLiteral("New Title")}};
    if (op == QLatin1String("group")) {
        changes.clear();
        for (const char* file : kGroupSongs) {
            changes.push_back({dir + QLatin1Char('/') + QString::fromLatin1(file),
                               QStringLiteral("New Artist"), QStringLiteral("New Title")});
        }
    }
    fsops::kill_at(qEnvironmentVariableIntValue("VELMORA_TAGS_KILL_STEP"));
    if (op == QLatin1String("undo"))
        tags::undo(con, QStringLiteral("tags-killed"));
    else
        tags::apply(con, changes, {}, {}, QStringLiteral("tags-killed"));
    return 0;
}
const testsupport::ChildMainRegistrar tag_job_child("tags-job-until-killed", &tag_job_until_killed);

// A fix, a resumed fix, an undo or a fix of a group of songs killed at any step, then a start:
// each song has its old tags or its new ones, its sound whole, no temporary copy lies beside it
// nor stays on record, and the batch's undo still gives it back its old tags. One kind of job
// per test, so they run side by side.
class AJobKilledAtAnyStepLeavesNoCopyAfterTheNextStart
    : public ::testing::TestWithParam<const char*> {};
TEST_P(AJobKilledAtAnyStepLeavesNoCopyAfterTheNextStart, Job) {
    const char* const op = GetParam();
    const tags::Pair old_tags{QStringLiteral("Old Artist"), QStringLiteral("Old Title")};
    const tags::Pair new_tags{QStringLiteral("New Artist"), QStringLiteral("New Title")};
    TempDir source;
    std::map<QString, QByteArray> md5s;  // of each song's sound, by name
    for (const char* file : kGroupSongs) {
        const QString name = QString::fromLatin1(file);
        const QString made = make_audio(source, name,
                                        name.startsWith(QStringLiteral("frag"))
                                            ? QStringList{"-movflags", "frag_keyframe+empty_moov"}
                                            : QStringList{});
        md5s[name] = audio_md5(made);
    }
    {
        QStringList songs = {QStringLiteral("song.mp3")};
        if (QByteArray(op) == "group") {
            songs.clear();
            for (const char* file : kGroupSongs) songs << QString::fromLatin1(file);
        }
        bool finished = false;
        int killed = 0;
        for (int step = 1; !finished && step < 80; ++step) {
            SCOPED_TRACE(std::string(op) + " step " + std::to_string(step));
            TempDir work;
            for (const QString& name : songs)
                ASSERT_TRUE(QFile::copy(source.file(name), work.file(name)));
            const QString song = work.file(QStringLiteral("song.mp3"));
            db::Connection& next_start = db::connect(work.file(QStringLiteral("library.db")));
            if (QByteArray(op) != "apply") {
                // A batch already written: "resume" adds to it, "undo" takes it back.
                tags::apply(next_start,
                            {{song, QStringLiteral("New Artist"), QStringLiteral("New Title")}}, {},
                            {}, QStringLiteral("tags-killed"));
                if (QByteArray(op) == "resume") tags::write(song, old_tags.artist, old_tags.title);
            }
            QProcess child;
            testsupport::start_child(
                child, QStringLiteral("tags-job-until-killed"),
                {{QStringLiteral("VELMORA_TAGS_DIR"), work.path()},
                 {QStringLiteral("VELMORA_TAGS_OP"), QString::fromLatin1(op)},
                 {QStringLiteral("VELMORA_TAGS_KILL_STEP"), QString::number(step)}});
            ASSERT_TRUE(child.waitForFinished(60000));
            ASSERT_TRUE(child.exitCode() == 0 || child.exitCode() == 77)
                << child.readAllStandardError().toStdString();
            finished = child.exitCode() == 0;
            killed += finished ? 0 : 1;

            journal::recover(next_start);
            EXPECT_EQ(folder_files(work.path()).filter(QStringLiteral("~velmora-tags-")),
                      QStringList());
            {
                db::Statement st = next_start.prepare(QStringLiteral(
                    "SELECT COUNT(*) FROM journal_records WHERE substr(k, 1, 7) = 'making:'"));
                ASSERT_TRUE(st.step());
                EXPECT_EQ(st.int64(0), 0);
            }
            for (const QString& name : songs) {
                SCOPED_TRACE(name.toStdString());
                const std::optional<tags::Pair> now = tags::read(work.file(name));
                ASSERT_TRUE(now.has_value());
                EXPECT_TRUE(*now == old_tags || *now == new_tags) << now->artist.toStdString();
                if (finished) {
                    EXPECT_EQ(*now, QByteArray(op) == "undo" ? old_tags : new_tags);
                }
                EXPECT_EQ(audio_md5(work.file(name)), md5s[name]);
            }
            tags::undo(next_start, QStringLiteral("tags-killed"));
            for (const QString& name : songs) EXPECT_EQ(tags::read(work.file(name)), old_tags);
        }
        EXPECT_TRUE(finished) << op;
        EXPECT_GE(killed, 2) << op;
    }
}
INSTANTIATE_TEST_SUITE_P(TagsFix, AJobKilledAtAnyStepLeavesNoCopyAfterTheNextStart,
                         ::testing::Values("apply", "resume", "undo", "group"),
                         [](const auto& one) { return std::string(one.param); });

TEST(TagsSame, ComparesInTheNormalFormOfNames) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"", "", true},
        {"ABBA", "abba", true},
        {"Beyoncé", "Beyonce", true},
        {"Simon & Garfunkel", "Simon and Garfunkel", true},
        {"Don't", "Dont", true},
        {"A - B,  C", "a b c", true},
        {"Word", "", false},
        {"...--", "", true},
        {"Hello!", "Hello", false},
        {"$ign", "sign", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tags::same(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.same)
            << c.a << " / " << c.b;
    }
    EXPECT_TRUE(tags::same(QString(), QStringLiteral("")));
}

// ---- Tag check and cache ----------------------------------------------------------------------

using testsupport::FileRow;
using testsupport::TestLibrary;

FileRow named(const QString& path, const char* artist, const char* title,
              const char* status = "ok") {
    FileRow r;
    r.path = path;
    r.artist = QString::fromUtf8(artist);
    r.title = QString::fromUtf8(title);
    r.status = QString::fromLatin1(status);
    return r;
}

std::int64_t count(const QString& db_path, const QString& sql) {
    db::Connection other(db_path);  // sees only what was committed
    db::Statement st = other.prepare(sql);
    return st.step() ? st.int64(0) : -1;
}

// Files whose tags say the same as their names, after normalising, are not listed; empty or
// different ones are; files outside the check are neither opened nor cached; the second check
// takes everything from the cache.
TEST(TagsCheck, ListsMismatchesAndTakesUnchangedFilesFromTheCache) {
    TestLibrary lib;
    const TempDir& dir = lib.dir();
    const QString match = make_audio(dir, QStringLiteral("match.mp3"));
    const QString differ = make_audio(dir, QStringLiteral("differ.flac"));
    const QString blank = make_audio(dir, QStringLiteral("blank.ogg"));
    tags::write(blank, QStringLiteral("   "), QStringLiteral("Old Title"));
    const QString junk = dir.write(QStringLiteral("junk.m4a"), "not audio");
    const QString broken = make_audio(dir, QStringLiteral("broken.mp3"));
    const QString wav = make_audio(dir, QStringLiteral("other.wav"));
    const QString untitled = make_audio(dir, QStringLiteral("untitled.mp3"));
    lib.add_files({named(match, "old artist", "OLD,  title!", "warn"),
                   named(differ, "Old Artist", "Another Title"), named(blank, "x", "Old Title"),
                   named(junk, "a", "b"), named(broken, "a", "b", "broken"), named(wav, "a", "b"),
                   named(untitled, "a", "")});
    // "!" in the name is a letter in the normal form: the first file differs only by it.
    {
        const tags::CheckResult r = tags::mismatches(lib.con());
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.read_now, 4);
        QStringList listed;
        for (const tags::Row& row : r.rows) listed << paths::name(row.path);
        EXPECT_EQ(listed, (QStringList{"match.mp3", "differ.flac", "blank.ogg"}));
        ASSERT_EQ(r.rows.size(), 3u);
        EXPECT_EQ(r.rows[2].tag_artist, QString());
        EXPECT_EQ(r.rows[1].name_title, QStringLiteral("Another Title"));
    }
    EXPECT_EQ(count(lib.db_path(), QStringLiteral("SELECT COUNT(*) FROM tag_cache")), 4);
    EXPECT_EQ(count(lib.db_path(), QStringLiteral("SELECT ok FROM tag_cache WHERE path LIKE "
                                                  "'%junk.m4a'")),
              0);
    lib.con()
        .prepare(QStringLiteral("UPDATE files SET title = 'Old Title' WHERE path = ?"))
        .bind(1, match)
        .run();
    lib.con().commit();
    const tags::CheckResult again = tags::mismatches(lib.con());
    EXPECT_EQ(again.read_now, 0);
    EXPECT_EQ(again.rows.size(), 2u);
}

// A cache row is good while the time is within 1 s (strictly) and the size equal; an unreadable
// file stays unopened until it changes; a cloud placeholder is never opened nor cached.
TEST(TagsCheck, CacheValidityAndCloudPlaceholders) {
    TestLibrary lib;
    struct Case {
        const char* name;
        double cached_mtime;
        std::int64_t cached_size;
        int ok;
        std::uint32_t attrs;
        bool read;  // expected to be opened
    };
    const Case cases[] = {
        {"half.mp3", 99.5, 10, 1, 0, false},
        {"second.mp3", 99.0, 10, 1, 0, true},
        {"size.mp3", 100.0, 11, 1, 0, true},
        {"bad.mp3", 100.2, 10, 0, 0, false},
        {"cloud.mp3", 0, -1, 1, platform::ATTR_RECALL_ON_DATA_ACCESS, false},
        {"new.mp3", 0, -1, 1, 0, true},
    };
    QStringList opened_expected;
    for (const Case& c : cases) {
        const QString path = lib.dir().file(QString::fromLatin1(c.name));  // never made
        lib.add_file(named(path, "Artist", "Title"));
        if (c.cached_size >= 0) {
            lib.con()
                .prepare(QStringLiteral("INSERT INTO tag_cache VALUES(?, ?, ?, 'Artist', "
                                        "'Title', ?)"))
                .bind(1, path)
                .bind(2, c.cached_mtime)
                .bind(3, c.cached_size)
                .bind(4, c.ok)
                .run();
        }
        if (c.read) opened_expected << path;
    }
    lib.con().commit();
    std::map<QString, std::uint32_t> attrs;
    for (const Case& c : cases) attrs[lib.dir().file(QString::fromLatin1(c.name))] = c.attrs;
    const tags::Details details = [&](const QString& path, platform::Entry& e) {
        e.mtime = 100.0;
        e.size = 10;
        e.attrs = attrs[path];
        return 0;
    };
    const tags::CheckResult r = tags::mismatches(lib.con(), {}, {}, details);
    EXPECT_EQ(r.read_now, opened_expected.size());
    EXPECT_EQ(r.cloud, 1);
    EXPECT_TRUE(r.rows.empty());
    // A file that was read (and could not be) now has a fresh row marked unreadable.
    for (const QString& p : opened_expected) {
        db::Statement st =
            lib.con().prepare(QStringLiteral("SELECT ok, mtime FROM tag_cache WHERE path = ?"));
        st.bind(1, p);
        ASSERT_TRUE(st.step()) << p.toStdString();
        EXPECT_EQ(st.int64(0), 0);
        EXPECT_EQ(st.real(1), 100.0);
    }
    EXPECT_EQ(count(lib.db_path(), QStringLiteral("SELECT COUNT(*) FROM tag_cache WHERE path "
                                                  "LIKE '%cloud.mp3'")),
              0);
}

// Files are opened with no transaction open; every 200 rows read are committed, so a stopped
// check leaves its work in the cache and the next one carries on from there.
TEST(TagsCheck, StopAndResumeWithShortTransactions) {
    TestLibrary lib;
    std::vector<FileRow> rows;
    for (int i = 0; i < 450; ++i) {
        rows.push_back(named(lib.dir().file(QStringLiteral("s%1.ogg").arg(i)), "a", "b"));
    }
    lib.add_files(rows);
    db::Connection& con = lib.con();
    bool opened_in_transaction = false;
    const tags::Details details = [&](const QString&, platform::Entry& e) {
        opened_in_transaction = opened_in_transaction || con.in_transaction();
        e.mtime = 5;
        e.size = 5;
        return 0;
    };
    int asked = 0;
    std::vector<std::int64_t> calls;
    const core::Progress progress = [&](std::int64_t done, std::int64_t total, const QString&) {
        EXPECT_EQ(total, 450);
        calls.push_back(done);
    };
    std::int64_t committed_at_stop = -1;
    const tags::CheckResult first = tags::mismatches(
        con, progress,
        [&] {
            if (asked++ == 250) {
                committed_at_stop =
                    count(lib.db_path(), QStringLiteral("SELECT COUNT(*) FROM tag_cache"));
                return true;
            }
            return false;
        },
        details);
    EXPECT_FALSE(first.finished);
    EXPECT_EQ(first.read_now, 250);
    EXPECT_EQ(committed_at_stop, 200);
    EXPECT_EQ(calls, (std::vector<std::int64_t>{0, 50, 100, 150, 200, 250}));
    EXPECT_EQ(count(lib.db_path(), QStringLiteral("SELECT COUNT(*) FROM tag_cache")), 250);
    EXPECT_FALSE(con.in_transaction());
    EXPECT_FALSE(opened_in_transaction);

    const tags::CheckResult second = tags::mismatches(con, {}, {}, details);
    EXPECT_TRUE(second.finished);
    EXPECT_EQ(second.read_now, 200);
    const tags::CheckResult none = tags::mismatches(
        con, {}, [] { return true; }, details);
    EXPECT_FALSE(none.finished);
    EXPECT_EQ(none.read_now, 0);
}

// ---- Tag fixes and undo -----------------------------------------------------------------------

std::int64_t undo_rows(const TestLibrary& lib, const QString& batch) {
    db::Connection other(lib.db_path());
    db::Statement st =
        other.prepare(QStringLiteral("SELECT COUNT(*) FROM tag_undo WHERE batch = ?"));
    st.bind(1, batch);
    return st.step() ? st.int64(0) : -1;
}

// A batch longer than one group of writes, with a song changed twice in a row: every change lands
// in order, each row of the undo holds the tags its song had just before that change, and the
// undo puts back the first tags; no temporary copy is left.
TEST(TagsFix, ManySongsAndASongChangedTwiceKeepTheirOrder) {
    TestLibrary lib;
    const TempDir& dir = lib.dir();
    const QString first = make_audio(dir, QStringLiteral("song 0.mp3"), {"-id3v2_version", "3"});
    std::vector<tags::Change> changes = {{first, "Once", "Once"}, {first, "Twice", "Twice"}};
    for (int i = 1; i < 40; ++i) {
        const QString song = dir.file(QStringLiteral("song %1.mp3").arg(i));
        ASSERT_TRUE(QFile::copy(first, song));
        changes.push_back({song, QStringLiteral("A%1").arg(i), QStringLiteral("T%1").arg(i)});
    }
    std::vector<std::int64_t> calls;
    const tags::ApplyResult r = tags::apply(
        lib.con(), changes,
        [&](std::int64_t done, std::int64_t, const QString&) { calls.push_back(done); });
    EXPECT_EQ(r.done, 41);
    EXPECT_TRUE(r.failed.empty());
    ASSERT_EQ(calls.size(), 41u);
    for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i], std::int64_t(i + 1));
    EXPECT_EQ(tags::read(first), (tags::Pair{QStringLiteral("Twice"), QStringLiteral("Twice")}));
    for (std::size_t i = 2; i < changes.size(); ++i) {
        EXPECT_EQ(tags::read(changes[i].path), (tags::Pair{changes[i].artist, changes[i].title}));
    }
    {
        db::Connection other(lib.db_path());
        db::Statement st = other.prepare(QStringLiteral(
            "SELECT artist FROM tag_undo WHERE batch = ? AND path = ? ORDER BY rowid"));
        st.bind(1, r.batch).bind(2, first);
        QStringList before;
        while (st.step()) before << st.text(0);
        EXPECT_EQ(before, (QStringList{QStringLiteral("Old Artist"), QStringLiteral("Once")}));
    }
    EXPECT_EQ(folder_files(dir.path()).filter(QStringLiteral("~velmora-tags-")), QStringList());
    const tags::UndoResult u = tags::undo(lib.con(), r.batch);
    EXPECT_EQ(u.restored, 40);
    for (const tags::Change& c : changes) {
        EXPECT_EQ(tags::read(c.path),
                  (tags::Pair{QStringLiteral("Old Artist"), QStringLiteral("Old Title")}));
    }
}

// An undo row that cannot be recorded stops the batch at its song: the songs before it are
// written and on record, that song and the ones after it are left as they were.
TEST(TagsFix, AnUnrecordedUndoRowStopsTheBatchAtItsSong) {
    TestLibrary lib;
    const TempDir& dir = lib.dir();
    const QString a = make_audio(dir, QStringLiteral("a.mp3"), {"-id3v2_version", "3"});
    const QString b = dir.file(QStringLiteral("boom.mp3"));
    const QString c = dir.file(QStringLiteral("c.mp3"));
    ASSERT_TRUE(QFile::copy(a, b));
    ASSERT_TRUE(QFile::copy(a, c));
    lib.con().exec(
        QStringLiteral("CREATE TRIGGER boom BEFORE INSERT ON tag_undo WHEN NEW.path LIKE "
                       "'%boom.mp3' BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
    const tags::Pair old{QStringLiteral("Old Artist"), QStringLiteral("Old Title")};
    const tags::Pair fixed{QStringLiteral("X"), QStringLiteral("Y")};
    EXPECT_THROW(tags::apply(lib.con(), {{a, "X", "Y"}, {b, "X", "Y"}, {c, "X", "Y"}}, {}, {},
                             QStringLiteral("tags-boom")),
                 std::exception);
    EXPECT_EQ(tags::read(a), fixed);
    EXPECT_EQ(tags::read(b), old);
    EXPECT_EQ(tags::read(c), old);
    EXPECT_EQ(tags::recorded(lib.con(), QStringLiteral("tags-boom")), QSet<QString>{a});
}

// A batch written in two runs under one id (a file changed in both) puts every file back to
// the tags it had first; failed changes leave no row; the cache knows the new tags at once.
TEST(TagsFix, ApplyResumeAndUndoRestoreTheFirstTags) {
    TestLibrary lib;
    const TempDir& dir = lib.dir();
    const QString mp3 = make_audio(dir, QStringLiteral("a.mp3"), {"-id3v2_version", "3"});
    const QString flac = make_audio(dir, QStringLiteral("b.flac"));
    const QString missing = dir.file(QStringLiteral("gone.ogg"));
    const QString junk = dir.write(QStringLiteral("junk.ogg"), "not audio");
    lib.add_files({named(mp3, "New A", "New T"), named(flac, "x", "Only Title")});
    const QByteArray md5 = audio_md5(mp3);

    std::vector<std::int64_t> calls;
    const tags::ApplyResult r = tags::apply(
        lib.con(),
        {{mp3, "New A", "New T"}, {missing, "a", "b"}, {flac, "", "Only Title"}, {junk, "a", "b"}},
        [&](std::int64_t done, std::int64_t total, const QString&) {
            EXPECT_EQ(total, 4);
            calls.push_back(done);
        });
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^tags-\\d+\\.\\d{3}$")).match(r.batch).hasMatch())
        << r.batch.toStdString();
    EXPECT_EQ(r.done, 2);
    ASSERT_EQ(r.failed.size(), 2u);
    EXPECT_EQ(r.failed[0].path, missing);
    EXPECT_EQ(r.failed[0].message, platform::error_text(ENOENT));
    EXPECT_EQ(r.failed[1].message, QStringLiteral("not a file with tags"));
    EXPECT_EQ(calls, (std::vector<std::int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(undo_rows(lib, r.batch), 2);
    EXPECT_EQ(tags::read(flac), (tags::Pair{QString(), QStringLiteral("Only Title")}));
    // The check takes the new tags from the cache without opening the files.
    const tags::CheckResult check = tags::mismatches(lib.con());
    EXPECT_EQ(check.read_now, 0);
    ASSERT_EQ(check.rows.size(), 1u);  // the flac now has no artist
    EXPECT_EQ(check.rows[0].path, flac);

    const tags::ApplyResult more = tags::apply(lib.con(), {{mp3, "Third", "T3"}}, {}, {}, r.batch);
    EXPECT_EQ(more.batch, r.batch);
    EXPECT_EQ(undo_rows(lib, r.batch), 3);
    const std::vector<tags::Batch> listed = tags::batches(lib.con());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].batch, r.batch);
    // Counted in files: the mp3 written twice in the batch is one.
    EXPECT_EQ(listed[0].files, 2);
    EXPECT_EQ(tags::recorded(lib.con(), r.batch), (QSet<QString>{mp3, flac}));

    const tags::UndoResult u = tags::undo(lib.con(), r.batch);
    EXPECT_EQ(u.restored, 2);
    EXPECT_EQ(u.kept, 0);
    const tags::Pair original{QStringLiteral("Old Artist"), QStringLiteral("Old Title")};
    EXPECT_EQ(tags::read(mp3), original);
    EXPECT_EQ(tags::read(flac), original);
    EXPECT_EQ(mutagen_view(mp3)["id3"].toString(), QStringLiteral("2.3"));
    EXPECT_EQ(audio_md5(mp3), md5);
    EXPECT_EQ(undo_rows(lib, r.batch), 0);
    EXPECT_TRUE(tags::batches(lib.con()).empty());
    EXPECT_EQ(tags::undo(lib.con(), r.batch).restored, 0);
}

// Undo drops the rows it put back and those of files that are gone; a file that is there but
// cannot be written keeps its row for a later try.
TEST(TagsFix, UndoKeepsRowsOfFilesItCouldNotWrite) {
    TestLibrary lib;
    const QString junk = lib.dir().write(QStringLiteral("locked.mp3"), "not audio");
    const QString gone = lib.dir().file(QStringLiteral("gone.mp3"));
    db::Connection& con = lib.con();
    for (const QString& p : {junk, gone}) {
        con.prepare(QStringLiteral("INSERT INTO tag_undo VALUES('b1', ?, 'A', 'T', 1.0)"))
            .bind(1, p)
            .run();
    }
    con.commit();
    const tags::UndoResult u = tags::undo(con, QStringLiteral("b1"));
    EXPECT_EQ(u.restored, 0);
    EXPECT_EQ(u.kept, 1);
    EXPECT_EQ(count(lib.db_path(), QStringLiteral("SELECT COUNT(*) FROM tag_undo WHERE path "
                                                  "LIKE '%locked.mp3'")),
              1);
    EXPECT_EQ(undo_rows(lib, QStringLiteral("b1")), 1);
}

// A stop hands back the changes not attempted, after what the list held; nothing after the
// stop is written or recorded.
// "Use the file names" proposes what each file's current name says and never empties a tag: a
// name of a title alone, or of a track number and a title, leaves the artist as tagged; a file
// the filing rules just renamed ("Title - Artist" put right) is read by its new name; a file
// whose tags already say what its name does is left alone. What an outside reader then finds in
// the files is what the names say, with every tag a name did not give kept.
TEST(TagsFix, ProposalsFromFileNamesComeFromTheCurrentNameAndNeverEmptyATag) {
    TestLibrary lib;
    const TempDir& dir = lib.dir();
    struct Case {
        const char* file;
        const char* renamed;  // the name the filing rules give it first; nullptr: none
        const char* artist;   // what the file says afterwards
        const char* title;
    };
    const std::vector<Case> cases = {
        {"Only A Title.m4a", nullptr, "Old Artist", "Only A Title"},
        {"01 - Track One.flac", nullptr, "Old Artist", "Track One"},
        {"Don't Stop the River - Hollow Echo.ogg", "Hollow Echo - Don't Stop the River.ogg",
         "Hollow Echo", "Don't Stop the River"},
        {"Artist B - Song B.mp3", nullptr, "Artist B", "Song B"},
        {"Old Artist - Old Title.mp3", nullptr, "Old Artist", "Old Title"},
    };
    std::vector<FileRow> indexed;
    for (const Case& c : cases) {
        const QString name = QString::fromUtf8(c.file);
        const names::Parsed read = scanner::names_of(name);  // as the scan indexes it
        FileRow row;
        row.path = make_audio(dir, name);
        row.artist = read.artist;
        row.title = read.title;
        indexed.push_back(row);
    }
    lib.add_files(indexed);
    std::vector<std::pair<QString, QString>> plan;
    for (const Case& c : cases) {
        if (c.renamed)
            plan.emplace_back(dir.file(QString::fromUtf8(c.file)),
                              dir.file(QString::fromUtf8(c.renamed)));
    }
    filing::apply(lib.con(), plan);
    const auto now = [&](const Case& c) {
        return dir.file(QString::fromUtf8(c.renamed ? c.renamed : c.file));
    };

    // The check lists the files whose tags differ from their names; a search lists any file.
    std::vector<tags::Row> rows = tags::mismatches(lib.con()).rows;
    ASSERT_EQ(rows.size(), 4u);
    const QString same = now(cases.back());
    rows.push_back({same, QStringLiteral("Old Artist"), QStringLiteral("Old Title"),
                    QStringLiteral("Old Artist"), QStringLiteral("Old Title")});
    const std::vector<tags::Change> changes = tags::from_names(rows);
    EXPECT_EQ(changes.size(), 4u);
    for (const tags::Change& c : changes) EXPECT_NE(c.path, same);
    EXPECT_EQ(tags::apply(lib.con(), changes).done, int(changes.size()));
    for (const Case& c : cases) {
        EXPECT_EQ(ffprobe_view(now(c)),
                  std::make_pair(QString::fromUtf8(c.artist), QString::fromUtf8(c.title)))
            << c.file;
    }
}

// One click on a normal music library: names led by track numbers, generic names, names
// whose halves the tags hold the other way round, and names that lost a character a file name
// cannot hold. Good tags stay as they were; only what is missing is filled. What the files say
// afterwards is read by an outside tool.
TEST(TagsFix, ProposalsFromFileNamesFillWhatIsMissingAndLeaveGoodTagsAlone) {
    TestLibrary lib;
    const TempDir& dir = lib.dir();
    struct Case {
        const char* file;
        const char* artist;  // the tags it has (empty: none)
        const char* title;
        const char* want_artist;  // what the file says afterwards
        const char* want_title;
    };
    const std::vector<Case> cases = {
        // A leading track number is no part of the artist.
        {"01 Lunar Voyagers - Kiss the Fire.flac", "Lunar Voyagers", "Kiss the Fire",
         "Lunar Voyagers", "Kiss the Fire"},
        {"02. Lunar Voyagers - Cold Harbour.flac", "", "Cold Harbour", "Lunar Voyagers",
         "Cold Harbour"},
        {"03 - Lunar Voyagers - Paper Moon.flac", "Lunar Voyagers", "Paper Moon", "Lunar Voyagers",
         "Paper Moon"},
        {"04 Lunar Voyagers - Tin Roof.flac", "", "", "Lunar Voyagers", "Tin Roof"},
        // A band whose name begins with a number keeps it.
        {"10 Lamps - Glass Harbour.mp3", "", "", "10 Lamps", "Glass Harbour"},
        // Generic names propose nothing.
        {"track01.mp3", "Quartz Bells", "Morning Tide", "Quartz Bells", "Morning Tide"},
        {"track02.mp3", "", "Evening Tide", "", "Evening Tide"},
        {"Track 1.mp3", "Quartz Bells", "Low Tide", "Quartz Bells", "Low Tide"},
        {"Audio Track 05.mp3", "Quartz Bells", "High Tide", "Quartz Bells", "High Tide"},
        {"01.mp3", "Quartz Bells", "Spring Tide", "Quartz Bells", "Spring Tide"},
        {"untitled.mp3", "Quartz Bells", "Neap Tide", "Quartz Bells", "Neap Tide"},
        // The tags hold the name's halves the other way round.
        {"Back to the Wonder - Quartz Bells.mp3", "Quartz Bells", "Back to the Wonder",
         "Quartz Bells", "Back to the Wonder"},
        // The name lost what a file name cannot hold, or differs only in letter case.
        {"Lunar Voyagers - StarPower.mp3", "Lunar Voyagers", "Star*Power", "Lunar Voyagers",
         "Star*Power"},
        {"Lunar Voyagers - Why Not.mp3", "Lunar Voyagers", "Why? Not", "Lunar Voyagers",
         "Why? Not"},
        {"lunar voyagers - kiss the fire.ogg", "Lunar Voyagers", "Kiss The Fire", "Lunar Voyagers",
         "Kiss The Fire"},
        // An untagged song, and one with wrong tags, are filled as before.
        {"Artist B - Song B.mp3", "", "", "Artist B", "Song B"},
        {"Artist C - Song C.m4a", "Old Artist", "Old Title", "Artist C", "Song C"},
    };
    std::vector<FileRow> indexed;
    for (const Case& c : cases) {
        const QString name = QString::fromUtf8(c.file);
        QStringList args = {
            "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1"};
        if (*c.artist)
            args << "-metadata" << QStringLiteral("artist=") + QString::fromUtf8(c.artist);
        if (*c.title) args << "-metadata" << QStringLiteral("title=") + QString::fromUtf8(c.title);
        const QString path = dir.file(name);
        run(QStringLiteral("ffmpeg"), args << path);
        const names::Parsed read = scanner::names_of(name);  // as the scan indexes it
        FileRow row;
        row.path = path;
        row.artist = read.artist;
        row.title = read.title;
        indexed.push_back(row);
    }
    lib.add_files(indexed);

    // The check lists what differs from the names; a search lists the rest.
    std::vector<tags::Row> rows = tags::mismatches(lib.con()).rows;
    QSet<QString> listed;
    for (const tags::Row& r : rows) listed.insert(r.path);
    for (const FileRow& f : indexed) {
        if (listed.contains(f.path)) continue;
        const tags::Pair t = tags::read(f.path).value_or(tags::Pair{});
        rows.push_back({f.path, t.artist, t.title, f.artist, f.title});
    }
    ASSERT_EQ(rows.size(), cases.size());

    QStringList proposed;
    for (const tags::Change& c : tags::from_names(rows)) proposed << paths::name(c.path);
    proposed.sort();
    EXPECT_EQ(proposed,
              (QStringList{"02. Lunar Voyagers - Cold Harbour.flac",
                           "04 Lunar Voyagers - Tin Roof.flac", "10 Lamps - Glass Harbour.mp3",
                           "Artist B - Song B.mp3", "Artist C - Song C.m4a"}));
    // A cell emptied by hand still removes its tag.
    std::vector<tags::Change> changes = tags::from_names(rows);
    const QString emptied = dir.file(QStringLiteral("track02.mp3"));
    changes.push_back({emptied, QString(), QString()});
    EXPECT_EQ(tags::apply(lib.con(), changes).done, int(changes.size()));
    for (const Case& c : cases) {
        const bool cleared = dir.file(QString::fromUtf8(c.file)) == emptied;
        EXPECT_EQ(ffprobe_view(dir.file(QString::fromUtf8(c.file))),
                  std::make_pair(QString::fromUtf8(c.want_artist),
                                 cleared ? QString() : QString::fromUtf8(c.want_title)))
            << c.file;
    }
}

TEST(TagsFix, StopLeavesTheRestForAResumedRun) {
    TestLibrary lib;
    const QString a = lib.dir().write(QStringLiteral("a.ogg"), "x");
    const QString b = lib.dir().write(QStringLiteral("b.ogg"), "x");
    const QString c = lib.dir().write(QStringLiteral("c.ogg"), "x");
    std::vector<tags::Change> left = {{QStringLiteral("earlier"), {}, {}}};
    int asked = 0;
    const tags::ApplyResult r = tags::apply(
        lib.con(), {{a, "1", "1"}, {b, "2", "2"}, {c, "3", "3"}}, {}, [&] { return asked++ == 1; },
        QStringLiteral("tags-given"), &left);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.batch, QStringLiteral("tags-given"));
    EXPECT_EQ(r.failed.size(), 1u);  // "a" is no file with tags
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(left[0].path, QStringLiteral("earlier"));
    EXPECT_EQ(left[1].path, b);
    EXPECT_EQ(left[2].path, c);
    EXPECT_EQ(undo_rows(lib, r.batch), 0);
    const tags::ApplyResult none = tags::apply(lib.con(), {}, {}, {}, {}, nullptr);
    EXPECT_EQ(none.done, 0);
    EXPECT_TRUE(none.batch.startsWith(QStringLiteral("tags-")));
}

// A process killed in the middle of a tag batch leaves a batch whose undo restores the tags the
// files had. This half runs in the child that the test starts: it dies hard once the first file
// is written.
int apply_then_die() {
    const QString dir = QString::fromLocal8Bit(qgetenv("VELMORA_TAGS_DIR"));
    db::Connection& con = db::connect(dir + QStringLiteral("/library.db"));
    tags::apply(
        con,
        {{dir + QStringLiteral("/a.flac"), QStringLiteral("X"), QStringLiteral("Y")},
         {dir + QStringLiteral("/b.flac"), QStringLiteral("X"), QStringLiteral("Y")}},
        [](std::int64_t, std::int64_t, const QString&) { std::_Exit(77); }, {},
        QStringLiteral("tags-crash"));
    return 1;  // not reached
}
const testsupport::ChildMainRegistrar apply_child("tags-apply-then-die", &apply_then_die);

TEST(TagsFix, AJobKilledMidBatchCanBeUndone) {
    TestLibrary lib;
    const QString a = make_audio(lib.dir(), QStringLiteral("a.flac"));
    make_audio(lib.dir(), QStringLiteral("b.flac"));
    QProcess child;
    testsupport::start_child(child, QStringLiteral("tags-apply-then-die"),
                             {{QStringLiteral("VELMORA_TAGS_DIR"), lib.dir().path()}});
    ASSERT_TRUE(child.waitForFinished(60000));
    ASSERT_EQ(child.exitCode(), 77) << child.readAllStandardError().toStdString();
    EXPECT_EQ(tags::read(a), (tags::Pair{QStringLiteral("X"), QStringLiteral("Y")}));
    // The two songs are written as one group, whose undo rows are all committed before either
    // song is touched: the undo gives each its old tags back, whether it was written or not.
    const tags::UndoResult u = tags::undo(lib.con(), QStringLiteral("tags-crash"));
    EXPECT_EQ(u.restored, 2);
    const tags::Pair old{QStringLiteral("Old Artist"), QStringLiteral("Old Title")};
    EXPECT_EQ(tags::read(a), old);
    EXPECT_EQ(tags::read(lib.dir().file(QStringLiteral("b.flac"))), old);
}

}  // namespace
