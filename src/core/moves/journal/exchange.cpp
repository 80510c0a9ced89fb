// Jobs of one batch that bring files made for them into the library and set aside the files they
// stand in for: all of it or none, completed or taken back after a kill.

#include <algorithm>
#include <cstdio>

#include "core/base/fsops.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/library/library_files.h"
#include "core/moves/journal.h"
#include "core/moves/journal/parts.h"
#include "platform/files.h"

namespace journal {

namespace {

void set_state(db::Connection& con, std::int64_t id, const QString& state) {
    db::Transaction tx(con);
    con.cached(QStringLiteral("UPDATE journal SET state=?, part=NULL WHERE id=?"))
        .bind(1, state)
        .bind(2, id)
        .run();
    tx.commit();
}

void set_end(db::Connection& con, std::int64_t id, const char* column, const QString& path) {
    db::Transaction tx(con);
    con.cached(QStringLiteral("UPDATE journal SET %1=? WHERE id=?").arg(QLatin1String(column)))
        .bind(1, path)
        .bind(2, id)
        .run();
    tx.commit();
}

// Settles a move of a job as done; the index rows wait for the job's end (see `forget_job`), so
// that files a take-back brings home keep theirs.
void settle_moved(db::Connection& con, const QString& batch, std::int64_t id) {
    db::Transaction tx(con);
    con.cached(QStringLiteral("UPDATE journal SET state='done', part=NULL WHERE id=?"))
        .bind(1, id)
        .run();
    con.cached(QStringLiteral("UPDATE batches SET files=files+1 WHERE batch=?"))
        .bind(1, batch)
        .run();
    tx.commit();
}

// Removes a made file of the job; a failure is written to standard error (the file then lies
// where the Quarantine listing or the next recovery finds it).
void remove_made(const QString& path) {
    try {
        if (platform::is_regular_file(path)) fsops::remove_file(path);
    } catch (const fsops::Error& e) {
        std::fprintf(stderr, "Couldn't remove the unused file %s: %s\n",
                     path.toLocal8Bit().constData(), e.text().toLocal8Bit().constData());
    }
}

// Takes back what the job `rows` did, newest move first, from what the disk shows: a made file
// that reached its place goes back to where it was made (or a free name beside it), its row
// "undone", and is removed there; one that never left is removed, its row "failed"; an old file
// set aside comes back to its place when that is free, its row "undone" (when something took the
// place the old file stays aside, its row "done", and Quarantine keeps it); one that never left
// stays, its row "failed".
void take_back(db::Connection& con, const QString& batch, std::vector<JobRow>& rows) {
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        JobRow& row = *it;
        if (row.state == QLatin1String("undone")) continue;
        const bool moved =
            row.state == QLatin1String("done") ||
            (row.state == QLatin1String("planned") && exists(row.dst) && !exists(row.src));
        if (!moved) {
            if (row.state == QLatin1String("planned")) {
                set_state(con, row.id, QStringLiteral("failed"));
                row.state = QStringLiteral("failed");
            }
            if (row.incoming) remove_made(row.src);
            continue;
        }
        if (!platform::is_regular_file(row.dst)) continue;  // gone meanwhile: nothing to bring
        if (row.state != QLatin1String("done")) {
            settle_moved(con, batch, row.id);
            row.state = QStringLiteral("done");
        }
        if (exists(row.src)) {
            if (!row.incoming) continue;  // something took the old file's place: it stays aside
            row.src = free_name(row.src);
            set_end(con, row.id, "src", row.src);
        }
        try {
            move_into_folder(con, row.id, row.dst, row.src);
        } catch (const fsops::Error& e) {
            name_part(con, row.id, {});
            std::fprintf(stderr, "Couldn't take back the move %s -> %s: %s\n",
                         row.src.toLocal8Bit().constData(), row.dst.toLocal8Bit().constData(),
                         e.text().toLocal8Bit().constData());
            continue;
        }
        {
            db::Transaction tx(con);
            con.cached(QStringLiteral("UPDATE journal SET state='undone', part=NULL WHERE id=?"))
                .bind(1, row.id)
                .run();
            index_drop(con, row.dst);
            if (!row.incoming) library_files::put_back(con, row.id, row.src);
            tx.commit();
        }
        row.state = QStringLiteral("undone");
        if (row.incoming) remove_made(row.src);
    }
}

}  // namespace

void forget_job(db::Connection& con, std::int64_t first, const std::vector<JobRow>& rows,
                QHash<QString, QSet<QString>>* folders) {
    const QString root_key = kRootPrefix + QString::number(first);
    const QString root = db::get_meta(con, root_key).value_or(QString());
    std::vector<library_files::Row> incoming;
    QHash<QString, QSet<QString>> listed_here;
    QHash<QString, QSet<QString>>& siblings = folders ? *folders : listed_here;
    for (const JobRow& row : rows) {
        if (row.incoming || row.state != QLatin1String("done")) continue;
        if (auto it = siblings.find(paths::parent(row.src)); it != siblings.end())
            it->remove(paths::name(row.src).toLower());
    }
    if (!root.isEmpty()) {
        for (const JobRow& row : rows) {
            if (!row.incoming || row.state != QLatin1String("done")) continue;
            if (auto r = new_row(con, row.dst, root, &siblings)) incoming.push_back(std::move(*r));
        }
    }
    db::Transaction tx(con);
    for (const JobRow& row : rows)
        if (row.state == QLatin1String("done") && !row.incoming)
            index_set_aside(con, row.id, row.src);
    for (const library_files::Row& row : incoming) library_files::replace(con, row);
    db::Statement& forget = con.cached(QStringLiteral("DELETE FROM meta WHERE k=?"));
    forget.bind(1, kJobPrefix + QString::number(first)).run();
    forget.bind(1, root_key).run();
    tx.commit();
}

JobEnd run_job(db::Connection& con, const QString& batch, std::int64_t first,
               std::vector<JobRow>& rows, QString* error, QHash<QString, QSet<QString>>* folders) {
    bool back = std::any_of(rows.begin(), rows.end(), [](const JobRow& r) {
        return r.state == QLatin1String("failed") || r.state == QLatin1String("undone");
    });
    for (JobRow& row : rows) {
        if (back) break;
        if (row.state != QLatin1String("planned")) continue;
        if (!reachable(row.src) && !reachable(row.dst)) return JobEnd::Waiting;
        bool at_src = exists(row.src);
        const bool at_dst = exists(row.dst);
        if (!at_src && at_dst) {
            settle_moved(con, batch, row.id);
            row.state = QStringLiteral("done");
            continue;
        }
        if (!at_src || !platform::is_regular_file(row.src)) {
            if (error) *error = QStringLiteral("It is no longer there: ") + row.src;
            back = true;
            break;
        }
        if (at_dst) {
            if (row.incoming) {
                if (error)
                    *error = QStringLiteral("Something else took its place meanwhile: ") + row.dst;
                back = true;
                break;
            }
            row.dst = free_name(row.dst);  // an aside name taken meanwhile: the next free one
            set_end(con, row.id, "dst", row.dst);
        }
        const bool done = carry_out(con, row.id, row.src, row.dst, false, error);
        reached(Step::Moved);
        if (!done) {
            back = true;
            break;
        }
        settle_moved(con, batch, row.id);
        row.state = QStringLiteral("done");
        reached(Step::Settled);
    }
    if (back) {
        if (std::any_of(rows.begin(), rows.end(), [](const JobRow& r) {
                return r.state == QLatin1String("planned") && !reachable(r.src) &&
                       !reachable(r.dst);
            }))
            return JobEnd::Waiting;
        take_back(con, batch, rows);
    }
    forget_job(con, first, rows, folders);
    return back ? JobEnd::TakenBack : JobEnd::Done;
}

ExchangeResult exchange(db::Connection& con, const QString& batch,
                        const std::vector<Outgoing>& outgoing,
                        const std::vector<Incoming>& incoming,
                        QHash<QString, QSet<QString>>* folders) {
    ExchangeResult result;
    const auto give_up = [&](const QString& why) {
        for (const Incoming& in : incoming) {
            remove_made(in.made);
            made(con, in.made);
        }
        result.error = why;
        return result;
    };
    for (const Outgoing& out : outgoing)
        if (!platform::is_regular_file(out.path))
            return give_up(QStringLiteral("It is no longer there: ") + out.path);
    for (const Incoming& in : incoming)
        if (exists(in.place))
            return give_up(QStringLiteral("Something else took its place meanwhile: ") + in.place);
    // Free aside names, none of them taken by another file of the job.
    QSet<QString> taken;
    for (const Incoming& in : incoming) taken.insert(paths::fold(in.made));
    std::vector<JobRow> rows;
    for (const Outgoing& out : outgoing) {
        JobRow row;
        row.src = out.path;
        row.dst = free_name_among(out.aside, taken);
        taken.insert(paths::fold(row.dst));
        rows.push_back(row);
    }
    for (const Incoming& in : incoming) {
        JobRow row;
        row.src = in.made;
        row.dst = in.place;
        row.incoming = true;
        rows.push_back(row);
    }
    std::int64_t first = 0;
    {
        // Every move is in the journal, and the job marked as under way, before a file moves.
        db::Transaction tx(con);
        std::size_t i = 0;
        for (const Outgoing& out : outgoing) {
            JobRow& row = rows[i++];
            row.id = insert_planned(con, batch, row.src, row.dst, out.note);
        }
        for (const Incoming& in : incoming) {
            JobRow& row = rows[i++];
            row.id = insert_planned(con, batch, row.src, row.dst, in.note);
            con.cached(QStringLiteral("DELETE FROM meta WHERE k=?"))
                .bind(1, kMakingPrefix + in.made)
                .run();
        }
        first = rows.front().id;
        for (JobRow& row : rows) {
            row.state = QStringLiteral("planned");
            con.cached(QStringLiteral("UPDATE journal SET finish=? WHERE id=?"))
                .bind(1, first * kJobStride + (row.incoming ? kJobIn : kJobOut))
                .bind(2, row.id)
                .run();
        }
        con.cached(QStringLiteral("INSERT OR REPLACE INTO meta(k, v) VALUES (?, ?)"))
            .bind(1, kJobPrefix + QString::number(first))
            .bind(2, QString::number(rows.size()))
            .run();
        // The library folder the incoming files are indexed under when the job ends.
        for (const Incoming& in : incoming) {
            if (in.root.isEmpty()) continue;
            con.cached(QStringLiteral("INSERT OR REPLACE INTO meta(k, v) VALUES (?, ?)"))
                .bind(1, kRootPrefix + QString::number(first))
                .bind(2, in.root)
                .run();
            break;
        }
        tx.commit();
    }
    reached(Step::Planned);
    const JobEnd end = run_job(con, batch, first, rows, &result.error, folders);
    result.done = end == JobEnd::Done;
    if (result.done) {
        for (std::size_t i = 0; i < outgoing.size(); ++i) result.aside.push_back(rows[i].dst);
        result.error.clear();
    } else if (result.error.isEmpty()) {
        result.error = QStringLiteral("The files couldn't take their places.");
    }
    return result;
}

}  // namespace journal
