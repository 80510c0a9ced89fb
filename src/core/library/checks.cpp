/*
 * Sorts a library file into ok, warn or broken from its size, extension, attributes, folder
 * neighbours and, where those don't settle it, its contents. The full check runs an unguarded
 * chain of rules, in which the first rule that applies decides, and turns whatever is thrown on
 * the way into a warn. The cheap check walks the same rules in the same order but stops where a
 * file would have to be opened, so a change to one chain has to be made in the other too. Nothing
 * is shared between calls except constants, and each read buffer belongs to its call.
 */
#include "core/library/checks.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include <QFile>

#include "core/base/config.h"
#include "core/base/fsops.h"
#include "core/base/numbers.h"
#include "core/base/paths.h"
#include "core/base/zipfile.h"
#include "platform/platform.h"

namespace checks {

namespace {

// One of these bits is enough to count as a cloud copy, since the mask is tested for any overlap.
constexpr std::uint32_t kCloudAttrs =
    platform::ATTR_OFFLINE | platform::ATTR_RECALL_ON_OPEN | platform::ATTR_RECALL_ON_DATA_ACCESS;
// Pins the combined value 0x1000 + 0x40000 + 0x400000, so a platform constant that drifts stops
// the build instead of letting placeholders be opened.
static_assert(kCloudAttrs == 0x441000);

constexpr std::int64_t kMediaMin = 4096;      // music or video under this is broken
constexpr std::int64_t kZipMusicMin = 20480;  // a zipped music member under this is broken
// Enough for the longest signature in kMagic and for the MP4 box type, which ends at byte 7.
constexpr std::size_t kHeadBytes = 16;        // read from the front of music and video
constexpr std::int64_t kProbeBytes = 65536;   // each blank-test probe

// ---- Verdicts ---------------------------------------------------------------------------------

Result ok() { return {Status::Ok, QString()}; }
Result broken(const QString& reason) { return {Status::Broken, reason}; }
Result warn(const QString& reason) { return {Status::Warn, reason}; }
// A verdict that follows from the file's size or its folder alone.
Result certain(Result r) {
    // Works on its own copy of the verdict, so it can wrap broken() directly. The flag makes
    // worth_second_look answer false.
    r.certain = true;
    return r;
}

Result cloud() {
    return warn(QStringLiteral(
        "Online-only (cloud) copy - not stored on this PC, so it couldn't be checked"));
}
Result empty_file() {
    return certain(broken(QStringLiteral("Empty file (0 bytes) - nothing in it to play")));
}
Result too_small(std::int64_t size) {
    return certain(broken(QStringLiteral("Only ") + numbers::thousands(size) +
                          QStringLiteral(" bytes - far too small to hold any music (a broken copy "
                                         "or a leftover link)")));
}
Result very_small() {
    return warn(QStringLiteral("Very small file - often a failed or partial download"));
}

// ---- Failures while examining a file ----------------------------------------------------------

// An operating-system or file-system error, with its errno-style code.
struct OsFailure {
    // May be 0 when no cause is known; os_failure then falls back to a general text.
    int code;
};

// Any other failure, with a short name of its kind.
struct OtherFailure {
    QString kind;
};

// The refusals that come from a lock or missing rights get their own wording. Any other code is
// shown with the system's text, and code 0, or a text that merely says the error is unknown,
// becomes "Couldn't read it (disk error)".
Result os_failure(int code) {
    if (code == EACCES || code == EPERM || code == EBUSY)
        return warn(QStringLiteral("Couldn't open it (in use, or no permission)"));
    QString text;
    if (code != 0) {
        text = fsops::system_text(code);
        if (text.startsWith(QLatin1String("Unknown error"))) text.clear();
    }
    if (text.isEmpty()) text = QStringLiteral("disk error");
    return warn(QStringLiteral("Couldn't read it (") + text + QLatin1Char(')'));
}

Result other_failure(const QString& kind) {
    return warn(QStringLiteral("Couldn't check it (") + kind +
                QStringLiteral(") - worth a test play"));
}

// Files are read through fsops, whose failures (injected ones too) carry the system's cause.
using fsops::InFile;

bool in(const QStringList& list, const QString& s) { return list.contains(s); }
bool is_media_ext(const QString& ext) {
    return in(config::AUDIO_EXTS, ext) || in(config::VIDEO_EXTS, ext);
}
bool ends_with_any(const QString& name, const QStringList& exts) {
    return std::any_of(exts.begin(), exts.end(),
                       [&](const QString& e) { return name.endsWith(e); });
}

// ---- Lyrics files -----------------------------------------------------------------------------

// A lyrics file is fine when a music file of the same name lies beside it and it holds whole
// packets. It is never opened.
Result check_lyrics(const QString& path, std::int64_t size, const QSet<QString>& siblings) {
    // The sibling names are lower-case, so the stem must be too: "Song.CDG" looks for "song" plus
    // each audio extension.
    const QString stem = paths::stem(paths::name(path)).toLower();
    const bool partner = std::any_of(config::AUDIO_EXTS.begin(), config::AUDIO_EXTS.end(),
                                     [&](const QString& e) { return siblings.contains(stem + e); });
    if (!partner)
        return certain(broken(QStringLiteral("Lyrics file (.cdg) with no music file beside it")));
    // 7200 bytes are exactly 300 packets and pass; 7201 leave a remainder of 1 and warn. An empty
    // file would pass this test, but the callers have already dealt with size 0.
    if (size % CDG_PACKET != 0)
        return warn(QStringLiteral("Lyrics file looks cut short (incomplete download?)"));
    return ok();
}

// ---- Zip archives -----------------------------------------------------------------------------

// What a failure of the zip reader means for the file: a damaged directory or member data is
// a verdict; a refusal of the system is a reading failure like any other.
Result zip_failure(const zipfile::Error& e, const zipfile::Reader* zip) {
    // The first three kinds return a verdict. Other leaves the switch and always ends in a throw,
    // which check_file turns into a warn, so callers must not expect a result for every error.
    switch (e.kind()) {
        case zipfile::ErrorKind::NotZip:
            return broken(
                QStringLiteral("Not a working zip file (damaged or incomplete download)"));
        case zipfile::ErrorKind::BadData:
            return broken(QStringLiteral("Zip is damaged (a file inside won't unpack)"));
        case zipfile::ErrorKind::Unsupported:
            return ok();
        case zipfile::ErrorKind::Other:
            break;
    }
    if (e.sys_code() != 0) throw OsFailure{e.sys_code()};
    // `zip` is null when the archive could not even be opened; its members are then unknown and
    // the failure is reported as a plain zip error.
    const bool encrypted = zip && std::any_of(zip->members().begin(), zip->members().end(),
                                              [](const zipfile::Member& m) { return m.encrypted; });
    throw OtherFailure{encrypted ? QStringLiteral("encrypted zip") : QStringLiteral("zip error")};
}

// Reads only the directory, unless `deep`: then every member is unpacked through a fixed
// buffer, polling `should_stop` inside long members.
Result check_zip(const QString& path, bool deep, const core::ShouldStop& should_stop) {
    // Held in an optional so that the constructor's errors can be caught here while the reader
    // lives on for the member loops and the deep test.
    std::optional<zipfile::Reader> zip;
    try {
        zip.emplace(path);
    } catch (const zipfile::Error& e) {
        return zip_failure(e, nullptr);
    }
    bool any = false, lyrics = false, music = false, video = false;
    for (const zipfile::Member& m : zip->members()) {
        // Folder entries end in a slash and don't count as content, so an archive holding nothing
        // but folders is still an "Empty zip".
        if (m.name.endsWith(QLatin1Char('/'))) continue;
        any = true;
        const QString lower = m.name.toLower();
        lyrics = lyrics || lower.endsWith(QLatin1String(".cdg"));
        music = music || ends_with_any(lower, config::AUDIO_EXTS);
        video = video || ends_with_any(lower, config::VIDEO_EXTS);
    }
    if (!any) return broken(QStringLiteral("Empty zip"));
    if (lyrics && !music)
        return broken(QStringLiteral("Zip has lyrics but no music (incomplete download)"));
    // A video needs no lyrics file beside it, so music together with a video passes, as does a
    // video alone.
    if (music && !lyrics && !video) return warn(QStringLiteral("Zip has music but no lyrics file"));
    // One undersized music member condemns the archive, even when another music member is of full
    // size.
    for (const zipfile::Member& m : zip->members()) {
        if (m.size < static_cast<std::uint64_t>(kZipMusicMin) &&
            ends_with_any(m.name.toLower(), config::AUDIO_EXTS))
            return broken(QStringLiteral("Zip's music file is nearly empty (incomplete download)"));
    }
    if (deep) {
        // The deep test comes last because it is the costly step: an archive already judged by its
        // directory is never unpacked. The reader is handed to zip_failure here so that encrypted
        // members can be named as the cause.
        try {
            if (zip->test(should_stop))
                return broken(QStringLiteral("Zip is damaged (a file inside won't open)"));
        } catch (const zipfile::Error& e) {
            return zip_failure(e, &*zip);
        }
    }
    return ok();
}

// ---- Music and video headers ------------------------------------------------------------------

struct Signature {
    std::string_view ext;
    // Extensions with fewer than five signatures leave the remaining slots as empty views, which
    // the matching loop has to skip.
    std::array<std::string_view, 5> magic;
};

// Accepted leading bytes per extension.
constexpr std::array<Signature, 9> kMagic{{
    {".mp3", {"ID3", "\xFF\xFB", "\xFF\xF3", "\xFF\xF2", "\xFF\xFA"}},
    {".wav", {"RIFF"}},
    {".flac", {"fLaC"}},
    {".ogg", {"OggS"}},
    {".avi", {"RIFF"}},
    {".mkv", {"\x1A\x45\xDF\xA3"}},
    {".webm", {"\x1A\x45\xDF\xA3"}},
    {".flv", {"FLV"}},
    {".divx", {"RIFF"}},
}};

// Types of the first box of an MP4-family file (bytes 4 to 7).
constexpr std::array<std::string_view, 5> kMp4Boxes{"ftyp", "moov", "mdat", "free", "wide"};

// True for n = 0 as well, so a read that returns nothing counts as blank.
bool all_zero(const char* p, std::size_t n) {
    return std::all_of(p, p + n, [](char c) { return c == 0; });
}

// A good file can start with a long run of zeros (some taggers pad the front), so the start
// alone proves nothing: three probes at the start, the middle and the end; bytes between them
// are never read.
bool is_blank(InFile& f, std::int64_t size, char* buf) {
    // For 200000 bytes the probes start at 0, 100000 and 134464. The max keeps the last offset
    // from going negative when the file is shorter than one probe.
    const std::int64_t offsets[] = {0, size / 2, std::max<std::int64_t>(0, size - kProbeBytes)};
    for (const std::int64_t offset : offsets) {
        f.seek(offset);
        const std::size_t got = f.read(buf, kProbeBytes);
        if (!all_zero(buf, got)) return false;
    }
    return true;
}

// Blankness is settled before any signature is compared, because a zero-filled start would match
// none and hide the more useful reason.
Result check_media_header(const QString& path, const QString& ext) {
    char head[kHeadBytes];
    std::size_t n = 0;
    {
        InFile f(path);
        n = f.read(head, kHeadBytes);
        if (all_zero(head, n)) {
            const std::unique_ptr<char[]> buf(new char[kProbeBytes]);
            if (is_blank(f, f.size(), buf.get()))
                return broken(QStringLiteral("File is blank (all zeros) - damaged copy"));
            // is_blank leaves the file at its last probe, so the count has to go back to the
            // start. It looks at one probe only: with the first non-zero byte at 4096 it gives
            // 4096, and a longer run is reported as 65536.
            f.seek(0);
            const std::size_t got = f.read(buf.get(), kProbeBytes);
            const auto zeros =
                std::find_if(buf.get(), buf.get() + got, [](char c) { return c; }) - buf.get();
            return warn(
                QStringLiteral("Starts with ") + numbers::thousands(zeros) +
                QStringLiteral(" blank bytes, then has music - usually plays fine, test it"));
        }
    }
    const std::string_view bytes(head, n);
    if (ext == QLatin1String(".mp4") || ext == QLatin1String(".m4a") ||
        ext == QLatin1String(".m4v") || ext == QLatin1String(".mov") ||
        ext == QLatin1String(".3gp")) {
        // The min keeps substr from throwing when fewer than 4 bytes were read; the box is then
        // empty, matches nothing and the file gets the warn.
        const std::string_view box = bytes.substr(std::min<std::size_t>(4, n), 4);
        if (std::find(kMp4Boxes.begin(), kMp4Boxes.end(), box) != kMp4Boxes.end()) return ok();
        return warn(QStringLiteral("Doesn't look like a normal MP4 - test-play it"));
    }
    // Must stay a named variable: `e` only points into its bytes.
    const QByteArray ext8 = ext.toLatin1();
    const std::string_view e(ext8.constData(), static_cast<std::size_t>(ext8.size()));
    const auto entry =
        std::find_if(kMagic.begin(), kMagic.end(), [&](const Signature& s) { return s.ext == e; });
    // A media extension without a signature entry can't be judged by its header and passes.
    if (entry == kMagic.end()) return ok();
    for (const std::string_view sig : entry->magic) {
        // Without the empty test an unused slot would match every file, since the first 0 bytes of
        // anything equal an empty view.
        if (!sig.empty() && bytes.substr(0, sig.size()) == sig) return ok();
    }
    // MP3 frames can begin with other second bytes than those listed, such as FF E3, so a leading
    // FF is enough. head[0] is set here: a read of 0 bytes counts as all zeros and has already
    // returned.
    if (ext == QLatin1String(".mp3") && static_cast<unsigned char>(head[0]) == 0xFF) return ok();
    return warn(QStringLiteral("Doesn't look like a normal ") + ext.mid(1).toUpper() +
                QStringLiteral(" - test-play it"));
}

// The order carries meaning. Cloud copies go first because reading one could make the system
// download it. Zip and lyrics files leave before the size limits, so a small one is not called a
// partial download. For an .mp3, 3000 bytes is broken, 100000 is a warn, and 200000 goes on to the
// header check.
Result check_file_unguarded(const QString& path, std::int64_t size, const QString& ext,
                            const QSet<QString>& siblings, bool deep, std::uint32_t attrs,
                            const core::ShouldStop& should_stop) {
    if (attrs & kCloudAttrs) return cloud();
    if (size == 0) return empty_file();
    if (ext == QLatin1String(".zip")) return check_zip(path, deep, should_stop);
    if (ext == QLatin1String(".cdg")) return check_lyrics(path, size, siblings);
    const bool media = is_media_ext(ext);
    if (size < kMediaMin && media) return too_small(size);
    if (size < TINY) return very_small();
    if (media) return check_media_header(path, ext);
    return ok();
}

}  // namespace

QString status_text(Status status) {
    switch (status) {
        case Status::Broken:
            return QStringLiteral("broken");
        case Status::Warn:
            return QStringLiteral("warn");
        case Status::Ok:
            break;
    }
    return QStringLiteral("ok");
}

// The match is exact and case-sensitive, and an empty text reads as Ok.
Status status_from_text(QStringView text) {
    if (text == QLatin1String("broken")) return Status::Broken;
    if (text == QLatin1String("warn")) return Status::Warn;
    return Status::Ok;
}

// A blank file or a damaged zip qualifies; a 0-byte file or lyrics without music does not.
bool worth_second_look(const Result& result) {
    return result.status == Status::Broken && !result.certain;
}

Result check_file(const QString& path, std::int64_t size, const QString& ext,
                  const QSet<QString>& siblings, bool deep, std::uint32_t attrs,
                  const core::ShouldStop& should_stop) {
    // bad_alloc derives from std::exception, so its handler has to stand before the general one.
    // The final catch-all keeps the promise that no failure reaches the caller.
    try {
        return check_file_unguarded(path, size, ext, siblings, deep, attrs, should_stop);
    } catch (const OsFailure& e) {
        return os_failure(e.code);
    } catch (const fsops::Error& e) {
        return os_failure(e.code());
    } catch (const OtherFailure& e) {
        return other_failure(e.kind);
    } catch (const zipfile::Error&) {
        return other_failure(QStringLiteral("zip error"));
    } catch (const std::bad_alloc&) {
        return other_failure(QStringLiteral("out of memory"));
    } catch (const std::exception&) {
        return other_failure(QStringLiteral("unexpected error"));
    } catch (...) {
        return other_failure(QStringLiteral("unknown error"));
    }
}

// Each early return must agree with check_file_unguarded for the same input, or a file would
// change verdict depending on which check saw it.
CheapResult check_cheap(const QString& path, std::int64_t size, const QString& ext,
                        const QSet<QString>& siblings, bool deep, std::uint32_t attrs) {
    const auto with = [](const Result& r, bool needs_open) {
        return CheapResult{r.status, r.reason, needs_open, r.certain};
    };
    if (attrs & kCloudAttrs) return with(cloud(), false);
    if (size == 0) return with(empty_file(), false);
    if (ext == QLatin1String(".zip")) return with(ok(), true);
    // The lyrics rule works from names and size alone, so the full check can run here without
    // opening anything, and its handlers cover this path too.
    if (ext == QLatin1String(".cdg"))
        return with(check_file(path, size, ext, siblings, deep, attrs), false);
    const bool media = is_media_ext(ext);
    if (size < kMediaMin && media) return with(too_small(size), false);
    if (size < TINY) return with(very_small(), false);
    // Files that are not media are finished at this point; for media the ok is provisional until
    // the header has been read.
    return with(ok(), media);
}

}  // namespace checks
