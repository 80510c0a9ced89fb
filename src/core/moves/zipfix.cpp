#include "core/moves/zipfix.h"

#include <cerrno>

#include <QRegularExpression>

#include "core/base/error.h"
#include "core/base/fsops.h"
#include "core/base/paths.h"
#include "core/base/zipfile.h"
#include "core/library/db.h"
#include "core/library/library_files.h"
#include "core/library/names.h"
#include "core/moves/journal.h"
#include "core/moves/quarantine.h"
#include "platform/listing.h"

namespace zipfix {

namespace {

const QString kCdg = QStringLiteral(".cdg");
const QString kBuiltSuffix = QStringLiteral(" (new, names inside fixed).zip");
const QString kOriginalNote = QStringLiteral("original, before fixing names inside");
const QString kFixedNote = QStringLiteral("zip with names inside fixed");
// Must not begin with "original": the row puts the old zip back into the library, so Quarantine
// accounting must not count it.
const QString kBackNote =
    QStringLiteral("put back: the zip with names inside fixed couldn't take its place");

// No member may declare more than this; a karaoke song is far smaller, and a larger member is
// more likely a lie of a damaged or hostile directory than a song.
constexpr std::uint64_t kMaxMember = 4ull << 30;

// The part after the last "/" or "\".
QString last_component(const QString& name) {
    const qsizetype cut =
        std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return name.mid(cut + 1);
}

// The member's extension from its last dot, lower-cased; none when only dots stand before it.
QString member_extension(const QString& name) {
    const QString last = last_component(name);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return {};
    bool only_dots = true;
    for (qsizetype i = 0; i < dot && only_dots; ++i) only_dots = last[i] == QLatin1Char('.');
    if (only_dots) return {};
    return last.mid(dot).toLower();
}

// A stem that is a disc code alone ("SC8123-05", "abc123"), not a song's name: renaming the
// members after it would lose their artist and title.
bool is_disc_code(const QString& stem) {
    if (!names::parse(stem).artist.isEmpty()) return false;
    static const QRegularExpression code(QStringLiteral("^[A-Za-z]*[0-9][A-Za-z0-9_-]*$"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    return code.match(stem.trimmed()).hasMatch();
}

QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

// The first library folder that holds `path`, else the zip's own folder.
QString root_of(const QString& path, const QStringList& roots) {
    for (const QString& root : roots) {
        if (root.isEmpty()) continue;
        const QString full = paths::absolute(root);
        if (!paths::same(path, full) && paths::is_under(path, full)) return full;
    }
    return paths::parent(path);
}

// Removes a file of our own making; a failure is left for the caller to judge.
bool remove_ours(const QString& path) {
    try {
        fsops::remove_file(path);
        return true;
    } catch (const fsops::Error&) {
        return false;
    }
}

}  // namespace

const QSet<QString>& MUSIC() {
    static const QSet<QString> music = [] {
        QSet<QString> s;
        for (const QString& e : config::AUDIO_EXTS) s.insert(e.toLower());
        for (const QString& e : config::VIDEO_EXTS) s.insert(e.toLower());
        s.remove(kCdg);
        return s;
    }();
    return music;
}

std::optional<std::vector<Rename>> plan_one(const QString& path) {
    const QString stem = paths::stem(paths::name(path));
    const zipfile::Reader zip(path, zipfile::Names::Strict);
    std::vector<const zipfile::Member*> files;
    for (const zipfile::Member& m : zip.members()) {
        if (m.is_dir) continue;
        files.push_back(&m);
        if (files.size() > 2) return std::nullopt;
    }
    if (files.empty()) return std::nullopt;
    std::vector<QString> exts;
    int music = 0;
    bool cdg = false;
    for (const zipfile::Member* m : files) {
        exts.push_back(member_extension(m->name));
        if (MUSIC().contains(exts.back())) ++music;
        if (exts.back() == kCdg) cdg = true;
    }
    if (files.size() == 2 && !(music == 1 && cdg)) return std::nullopt;
    if (files.size() == 1 && music != 1) return std::nullopt;
    if (is_disc_code(stem)) return std::nullopt;

    std::vector<Rename> renames;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const QString wanted = stem + exts[i];
        if (last_component(files[i]->name) != wanted) renames.emplace_back(files[i]->name, wanted);
    }
    if (renames.empty()) return std::nullopt;
    return renames;
}

Plan find(db::Connection& con, const core::Progress& progress, const core::ShouldStop& should_stop,
          std::optional<std::size_t> limit, std::int64_t* examined) {
    std::vector<QString> zips;
    {
        db::Statement& st = con.cached(QStringLiteral(
            "SELECT path FROM files WHERE status='ok' AND ext='.zip' ORDER BY path"));
        while (st.step()) zips.push_back(st.text(0));
        st.reset();
    }
    Plan plan;
    const auto total = static_cast<std::int64_t>(zips.size());
    if (examined) *examined = 0;
    for (std::int64_t n = 0; n < total; ++n) {
        if (limit && plan.size() >= *limit) break;
        if (core::stop_asked(should_stop)) break;
        if (examined) *examined = n + 1;
        if (n % 200 == 0) core::report(progress, n, total);
        const QString& path = zips[static_cast<std::size_t>(n)];
        try {
            if (auto renames = plan_one(path)) plan.push_back({path, std::move(*renames)});
        } catch (const zipfile::Error&) {
            // A zip that cannot be opened or listed is passed over.
        }
    }
    return plan;
}

void rebuild(const QString& src, const QString& dst, const std::map<QString, QString>& renames) {
    if (journal::exists(dst))
        throw fsops::Error(
            EEXIST,
            QStringLiteral("Couldn't write the new zip: %1 already exists").arg(quoted(dst)));
    std::map<QString, std::pair<std::uint64_t, std::uint32_t>> expected;
    std::size_t count = 0;
    {
        const zipfile::Reader in(src, zipfile::Names::Strict);
        zipfile::Writer out(dst);
        for (const zipfile::Member& m : in.members()) {
            if (m.is_dir) continue;
            if (m.size > kMaxMember)
                throw zipfile::Error(
                    zipfile::ErrorKind::Other,
                    QStringLiteral("%1 inside declares more than 4 GiB, so it was left alone")
                        .arg(quoted(m.name)));
            const auto it = renames.find(m.name);
            const QString name = it == renames.end() ? m.name : it->second;
            if (!expected.emplace(name, std::make_pair(m.size, m.crc)).second)
                throw zipfile::Error(
                    zipfile::ErrorKind::Other,
                    QStringLiteral("Two files inside would both be named %1").arg(quoted(name)));
            ++count;
            out.add_member(name, in, m,
                           m.method == 0 ? zipfile::Method::Stored : zipfile::Method::Deflated);
        }
        out.close();
    }
    const zipfile::Reader made(dst, zipfile::Names::Strict);
    if (made.test()) throw core::Error(0, QStringLiteral("new zip failed its check"));
    std::map<QString, std::pair<std::uint64_t, std::uint32_t>> got;
    std::size_t made_count = 0;
    for (const zipfile::Member& m : made.members()) {
        ++made_count;
        got.emplace(m.name, std::make_pair(m.size, m.crc));
    }
    if (made_count != count || got != expected)
        throw core::Error(0, QStringLiteral("new zip doesn't match the original"));
}

ApplyResult apply(db::Connection& con, const config::Json& settings, const Plan& plan,
                  const QStringList& roots, const QString& label, const core::Progress& progress,
                  const core::ShouldStop& should_stop) {
    ApplyResult result;
    result.batch = journal::start_batch(con, QStringLiteral("zipnames"), label);
    const journal::BatchGuard complete(result.batch);
    const auto total = static_cast<std::int64_t>(plan.size());
    for (std::int64_t n = 0; n < total; ++n) {
        if (core::stop_asked(should_stop)) {
            result.stopped = true;
            break;
        }
        const Entry& entry = plan[static_cast<std::size_t>(n)];
        const QString& path = entry.path;
        core::report(progress, n + 1, total, paths::name(path));
        ++result.handled;
        auto skip = [&](const QString& reason) { result.skipped.push_back({path, reason}); };

        const QString root = root_of(path, roots);
        QString qdir;
        QString aside_spot;
        try {
            qdir = quarantine::quarantine_dir(root, settings);
            aside_spot = quarantine::aside_path(settings, path, root);
        } catch (const quarantine::Error& e) {
            skip(e.text() + QStringLiteral(": ") + root + QStringLiteral(" is a whole drive."));
            continue;
        }
        const QString folder = paths::parent(path);
        if (!paths::same(folder, root)) qdir = paths::join(qdir, paths::relative(folder, root));
        fsops::make_dirs(qdir);
        const QString built =
            journal::free_name(paths::join(qdir, paths::stem(paths::name(path)) + kBuiltSuffix));

        std::map<QString, QString> renames;
        for (const Rename& r : entry.renames) renames.emplace(r.first, r.second);
        // Recorded before its first byte, so a kill while it is written leaves nothing behind
        // (libzip's temporary "<built>.XXXXXX" included).
        journal::making(con, built);
        try {
            rebuild(path, built, renames);
        } catch (const core::Error& e) {
            // A file that took the free name meanwhile is not ours to remove.
            const auto* taken = dynamic_cast<const fsops::Error*>(&e);
            if (!taken || taken->code() != EEXIST) remove_ours(built);
            journal::made(con, built);
            skip(QStringLiteral("Couldn't rebuild it safely (%1); the zip is unchanged.")
                     .arg(e.text()));
            continue;
        }

        // Both moves go into the journal before the old zip leaves, so that after a kill
        // between them recovery puts the new zip in its place: the path always holds a zip, and
        // its index row stays with it (the journal's steps keep it in line).
        QString why;
        const journal::SwapResult swapped =
            journal::swap(con, result.batch, path, aside_spot, built,
                          {kOriginalNote, kFixedNote, kBackNote}, &why);
        if (!swapped.aside) {
            skip(QStringLiteral(
                "Couldn't set the old zip aside in Quarantine (gone, or in use); the zip is "
                "unchanged."));
            continue;
        }
        if (swapped.placed) {
            ++result.fixed;
            continue;
        }

        // The new zip could not take the old one's place: the old zip comes back, and only then
        // does the new zip go, so the song stays in the library whatever happens.
        const bool taken = swapped.back ? *swapped.back != path : journal::exists(path);
        const QString reason =
            taken ? QStringLiteral("Something else took the zip's place meanwhile")
                  : QStringLiteral("The fixed zip couldn't take the old one's place (%1)").arg(why);
        if (!swapped.back) {
            skip(reason + QStringLiteral(", and the original couldn't be put back (%1): it is in "
                                         "Quarantine, and undoing this run from History puts it "
                                         "back.")
                              .arg(swapped.back_error));
            continue;
        }
        skip(reason + QStringLiteral(", so the original was put back unchanged."));
    }
    return result;
}

}  // namespace zipfix
