/*
 * Brings the journal's renames and the index's lookup of present files together in one call that
 * carries kind choices over to their files' later paths.
 */
#include "core/moves/kind_choices.h"

#include "core/library/kinds.h"
#include "core/library/library_files.h"
#include "core/moves/journal.h"

namespace kind_choices {

QHash<QString, QString> followed(db::Connection& con, const QHash<QString, QString>& overrides,
                                 paths::Style style) {
    if (overrides.isEmpty()) return overrides;
    return kinds::follow(
        overrides, journal::renames(con),
        [&con](const QString& path) { return library_files::has(con, path); }, style);
}

}  // namespace kind_choices
