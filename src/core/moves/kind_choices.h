#pragma once

#include <QHash>
#include <QString>

#include "core/base/paths.h"
#include "core/library/db.h"

namespace kind_choices {

// The host's kind choices `overrides` (case-folded path -> choice, as for kinds::build_catalog),
// each carried along the renames the journal records and has not put back (see kinds::follow),
// with the index telling which old paths hold a file again. `overrides` itself when it is
// empty: the journal is then not read. Reads only; any thread with its own connection.
QHash<QString, QString> followed(db::Connection& con, const QHash<QString, QString>& overrides,
                                 paths::Style style = paths::host_style());

}  // namespace kind_choices
