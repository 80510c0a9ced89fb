// Re-reading the stored names after the file-name reader changed. Works from the `name`
// column and the journal alone; no file on disk is touched.

#include "core/library/scanner.h"

#include <utility>

#include "core/library/db.h"
#include "core/library/library_files.h"
#include "core/library/names.h"

namespace scanner {
namespace {

// The comparison form of a path: lower case, "/" turned into "\", as journal paths are matched
// whatever the host.
QString fold_windows(const QString& path) { return paths::fold(path, paths::Style::Windows); }

QString last_component(const QString& path) { return paths::name(path, paths::Style::Windows); }

// Cuts off as many characters as `extension_of` finds, so a name without an extension is parsed
// whole.
names::Parsed read_stem_of(const QString& file_name) {
    return names::parse(file_name.left(file_name.size() - extension_of(file_name).size()));
}

}  // namespace

// Follows chains of renames: with A to B and then B to C in the journal, the second row finds B
// already mapped to A, so C maps to A as well. That works only because rows are read in `id`
// order, oldest first.
std::unordered_map<QString, QString> older_names(db::Connection& con) {
    std::unordered_map<QString, QString> original;  // folded current path -> original path
    db::Statement st = con.prepare(QStringLiteral(
        "SELECT src, dst FROM journal WHERE state='done' AND note LIKE 'rename%' ORDER BY id"));
    while (st.step()) {
        const QString src = st.text(0);
        const QString dst = st.text(1);
        const auto earlier = original.find(fold_windows(src));
        QString first = earlier != original.end() ? earlier->second : src;
        original.insert_or_assign(fold_windows(dst), std::move(first));
    }
    // The keys stay whole folded paths for the lookup; only the values shrink to file names, which
    // is what the name reader takes.
    for (auto& [key, path] : original) path = last_component(path);
    return original;
}

// Returns the number of rows rewritten, 0 also when the stored version is current or newer.
int reparse(db::Connection& con) {
    bool ok = false;
    const QString stored = db::get_meta(con, QStringLiteral("parser_version"), QStringLiteral("0"));
    const std::int64_t version = stored.trimmed().toLongLong(&ok);
    if (!ok) {
        throw std::runtime_error(
            ("The stored parser_version is not a whole number: " + stored).toStdString());
    }
    if (version >= PARSER_VERSION) return 0;

    const std::unordered_map<QString, QString> originals = older_names(con);
    struct Change {
        names::Parsed values;
        QString path;
    };
    // Changes are gathered first and written once the SELECT's statement is gone, so no row is
    // updated while the table is being read.
    std::vector<Change> changes;
    {
        db::Statement st = con.prepare(
            QStringLiteral("SELECT path, name, artist, title, discid, brand FROM files"));
        while (st.step()) {
            const QString path = st.text(0);
            names::Parsed now = read_stem_of(st.text(1));
            const QString artist = st.text(2);
            const QString title = st.text(3);
            const QString discid = st.text(4);
            const QString brand = st.text(5);
            // A disc id or brand the new reading lacks falls back to the stored value, then to the
            // name before any renames. Artist and title have no fallback: an empty new reading
            // replaces them.
            if (now.discid.isEmpty()) now.discid = discid;
            if (now.brand.isEmpty()) now.brand = brand;
            if (now.discid.isEmpty() || now.brand.isEmpty()) {
                const auto it = originals.find(fold_windows(path));
                if (it != originals.end()) {
                    const names::Parsed before = read_stem_of(it->second);
                    if (now.discid.isEmpty()) now.discid = before.discid;
                    if (now.brand.isEmpty()) now.brand = before.brand;
                }
            }
            if (now.artist != artist || now.title != title || now.discid != discid ||
                now.brand != brand) {
                changes.push_back({std::move(now), path});
            }
        }
    }
    if (!changes.empty()) {
        db::Transaction tx(con);
        for (const Change& c : changes) library_files::set_names(con, c.path, c.values);
        tx.commit();
    }
    // Written after the rows are committed: if writing them throws, the old version stays and the
    // next call goes over all rows again. It is set even when no row changed, which spares later
    // calls the pass.
    db::set_meta(con, QStringLiteral("parser_version"), PARSER_VERSION);
    return int(changes.size());
}

}  // namespace scanner
