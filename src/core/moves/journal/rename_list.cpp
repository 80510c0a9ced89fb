// The rename list: every file renamed or archived and not put back, followed through its chain
// of moves, and its CSV export.

#include <QHash>
#include <QStringList>

#include "core/base/fsops.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/moves/journal.h"

namespace journal {

namespace {

// Returns the field as it is unless it holds a comma, a quote or a line break. Otherwise inner
// quotes are doubled before the outer pair is added, so a"b,c becomes "a""b,c".
QString quoted_csv(const QString& field) {
    if (!field.contains(QLatin1Char(',')) && !field.contains(QLatin1Char('"')) &&
        !field.contains(QLatin1Char('\r')) && !field.contains(QLatin1Char('\n')))
        return field;
    QString out = field;
    out.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

}  // namespace

// Replays the moves in the order given. `living` tells which origins stand at a location, so A to
// B, then B to C, gives the one pair A, C.
std::vector<std::pair<QString, QString>> rename_chains(
    const std::vector<std::pair<QString, QString>>& moves, bool fold_case) {
    auto key = [fold_case](const QString& p) {
        QString k = p;
        k.replace(QLatin1Char('/'), QLatin1Char('\\'));
        return fold_case ? k.toLower() : k;
    };
    QHash<QString, QString> now;         // origin key -> path now
    QHash<QString, QString> original;    // origin key -> original path
    QStringList order;                   // origin keys in order of first recording
    QHash<QString, QStringList> living;  // key of a location -> origin keys there
    for (const auto& [src, dst] : moves) {
        const QString ks = key(src);
        const QString kd = key(dst);
        // Ends with equal keys, such as two spellings that differ only in case while `fold_case`
        // is set, are no move here.
        if (ks == kd) continue;
        QStringList origins = living.take(ks);
        // Nothing recorded has arrived at this location, so the source starts a chain of its own.
        if (origins.isEmpty()) origins = {ks};
        if (!original.contains(ks) && origins.contains(ks)) {
            original.insert(ks, src);
            order.append(ks);
        }
        for (const QString& o : origins) now.insert(o, dst);
        // Appended, not assigned: after A to C and B to C, both origins stand at C, and a later
        // move from C must carry both.
        living[kd].append(origins);
    }
    std::vector<std::pair<QString, QString>> out;
    for (const QString& o : order) {
        const QString& current = now[o];
        // A chain that ended where it began, as A to B to A, is left out.
        if (key(current) != o) out.emplace_back(original[o], current);
    }
    return out;
}

std::vector<std::pair<QString, QString>> renames(db::Connection& con) {
    QString sql = QStringLiteral(
        "SELECT j.src, j.dst FROM journal j JOIN batches b ON b.batch = j.batch "
        "WHERE j.state = 'done' AND b.kind IN (");
    for (qsizetype i = 0; i < FOLLOW_KINDS.size(); ++i)
        sql += i ? QStringLiteral(",?") : QStringLiteral("?");
    // `rename_chains` needs the moves oldest first; in another order it could not link a move to
    // the one before it.
    sql += QStringLiteral(") ORDER BY j.id");
    db::Statement st = con.prepare(sql);
    for (qsizetype i = 0; i < FOLLOW_KINDS.size(); ++i) st.bind(int(i) + 1, FOLLOW_KINDS[i]);
    std::vector<std::pair<QString, QString>> moves;
    while (st.step()) moves.emplace_back(st.text(0), st.text(1));
    return moves;
}

std::vector<std::pair<QString, QString>> rename_list(db::Connection& con) {
    return rename_chains(renames(con), paths::host_style() == paths::Style::Windows);
}

QByteArray rename_csv(const std::vector<std::pair<QString, QString>>& list) {
    // The UTF-8 byte order mark lets spreadsheet programs recognise the encoding of paths outside
    // ASCII.
    QByteArray out("\xEF\xBB\xBF");
    out += "Old path,New path\r\n";
    for (const auto& [old_path, new_path] : list) {
        out += (quoted_csv(old_path) + QLatin1Char(',') + quoted_csv(new_path)).toUtf8();
        out += "\r\n";
    }
    return out;
}

// Returns the number of pairs, without the header. An empty list still writes a file with the
// header alone.
int export_rename_list(db::Connection& con, const QString& path) {
    const auto list = rename_list(con);
    fsops::write_atomic(path, rename_csv(list));
    return int(list.size());
}

}  // namespace journal
