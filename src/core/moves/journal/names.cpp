// The path rules shared by the file-changing modules: free names, and whether two paths name
// one spot.

#include <QSet>
#include <QStringView>

#include "core/base/fsops.h"
#include "core/base/paths.h"
#include "core/moves/journal.h"
#include "core/moves/journal/parts.h"
#include "platform/files.h"
#include "platform/listing.h"

namespace journal {

bool exists(const QString& path) { return platform::exists(path); }

QString free_name_where(const QString& dst, const std::function<bool(const QString&)>& taken) {
    // A leftover partial takes its name too: a copy across volumes would find it in the way.
    return first_free(dst, [&taken](const QString& path) {
        return !taken(path) && !exists(path) && !exists(path + QStringLiteral(".part"));
    });
}

QString free_name_among(const QString& dst, const QSet<QString>& taken) {
    return free_name_where(
        dst, [&taken](const QString& path) { return taken.contains(paths::fold(path)); });
}

QString free_name(const QString& dst) { return free_name_among(dst, {}); }

QString free_stem(const QString& folder, const QString& stem, const QStringList& exts,
                  const QStringList& own) {
    for (int n = 1;; ++n) {
        const QString candidate = n == 1 ? stem : stem + QStringLiteral(" (%1)").arg(n);
        bool free = true;
        for (qsizetype i = 0; free && i < exts.size(); ++i) {
            const QString target = paths::join(folder, candidate + exts[i]);
            const bool mine = i < own.size() && case_only(own[i], target);
            free = (mine || !exists(target)) && !exists(target + QStringLiteral(".part"));
        }
        if (free) return candidate;
    }
}

namespace {

// The last component of `path` when it is a plain name: split at either separator, not empty,
// not "." or "..", and with no drive colon. Normalising keeps such a name as it is, so two paths
// whose plain last names differ even without regard to case cannot name one spot.
QStringView plain_last_name(const QString& path) {
    qsizetype i = path.size();
    while (i > 0 && path[i - 1] != QLatin1Char('/') && path[i - 1] != QLatin1Char('\\')) --i;
    const QStringView last = QStringView(path).mid(i);
    if (last.isEmpty() || last == u"." || last == u".." || last.contains(QLatin1Char(':')))
        return {};
    return last;
}

// Whether `a` and `b` are one text but for letter case and which of '/' and '\\' separates
// their names, as when both are compared with every '/' made '\\' and letter case ignored: a
// separator matches only a separator, since no other character folds to one.
bool same_text(QStringView a, QStringView b) {
    if (a.size() != b.size()) return false;
    const auto sep = [](QChar c) { return c == u'/' || c == u'\\'; };
    qsizetype from = 0;  // where the current name began
    for (qsizetype i = 0; i <= a.size(); ++i) {
        const bool end = i == a.size();
        if (!end && !sep(a[i]) && !sep(b[i])) continue;
        if (!end && !(sep(a[i]) && sep(b[i]))) return false;
        const QStringView x = a.sliced(from, i - from);
        const QStringView y = b.sliced(from, i - from);
        if (x != y && x.compare(y, Qt::CaseInsensitive) != 0) return false;
        from = i + 1;
    }
    return true;
}

}  // namespace

bool same(const QString& a, const QString& b) {
    // Most moves change the name: that is told without making both paths absolute.
    const QStringView la = plain_last_name(a);
    const QStringView lb = plain_last_name(b);
    // Names compared exactly first: a move into Quarantine or an archive keeps the file's name,
    // and a comparison without regard to case is dear beside one of the text as it is.
    if (!la.isEmpty() && !lb.isEmpty() && la != lb && la.compare(lb, Qt::CaseInsensitive) != 0)
        return false;
    // Two paths already in their normal form, both with a drive or both without, are the same
    // spot exactly when their text is: nothing to make absolute (a move into Quarantine keeps
    // the name, so this is the common case there).
    const auto drive = [](const QString& p) { return p.size() > 1 && p[1] == QLatin1Char(':'); };
    if (paths::is_normal(a) && paths::is_normal(b) && drive(a) == drive(b)) return same_text(a, b);
    const QString fa = paths::absolute(a).replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QString fb = paths::absolute(b).replace(QLatin1Char('/'), QLatin1Char('\\'));
    return fa.compare(fb, Qt::CaseInsensitive) == 0;
}

bool listed(const QString& path) {
    const QString folder = paths::parent(path);
    const QString name = paths::name(path);
    platform::Listing listing;
    if (platform::list_folder(folder.isEmpty() ? QStringLiteral(".") : folder, listing, nullptr,
                              false) != 0)
        return false;
    for (const platform::Entry& e : listing.files)
        if (e.name == name) return true;
    for (const QString& f : listing.folders)
        if (f == name) return true;
    return false;
}

bool case_only(const QString& src, const QString& dst) {
    if (!same(src, dst)) return false;
    // Folders spelled differently may be two folders where letter case counts.
    if (!platform::same_file(paths::parent(src), paths::parent(dst))) return false;
    return !exists(dst) || platform::same_file(src, dst);
}

void rename_case(const QString& src, const QString& dst) { fsops::case_rename(src, dst); }

}  // namespace journal
