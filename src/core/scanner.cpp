/*
 * Keeps the files table in step with the library folders on disk. A scan drives one Run object
 * through two passes: the listing pass compares the walked files with a snapshot of the table,
 * upserts new and changed rows, marks unchanged ones with this run's generation and deletes what
 * live roots no longer hold; the opening pass then reads the files that the cheap check could not
 * settle. Rows, marks and verdicts gather in memory and are written in batches, so they must reach
 * the table before anything relies on it, also after a stop. A single file can be added outside a
 * scan, and the path, extension and lookup helpers at the end work without the database.
 */
#include "core/scanner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <typeinfo>

#include <cxxabi.h>
#include <sqlite3.h>

#include <QDateTime>

#include "core/checks.h"
#include "core/db.h"
#include "core/names.h"
#include "core/text.h"

namespace scanner {

// Beginnings of reasons that a second look would not change. They are matched as prefixes, so
// "Only " covers every reason that starts with that word.
const QStringList SURE = {QStringLiteral("Empty file"),
                          QStringLiteral("Lyrics file (.cdg) with no music"),
                          QStringLiteral("Only ")};

namespace {

constexpr double kSameTime = 0.001;       // seconds an unchanged file's time may be off
constexpr int kListProgressEvery = 1000;  // listed files between progress calls
constexpr int kOpenProgressEvery = 100;   // opened rows between progress calls
// Caps the second looks of a whole run, not of a folder: 300 pauses of 50 ms add at most 15
// seconds of waiting.
constexpr int kMaxSecondLooks = 300;
constexpr auto kSecondLookPause = std::chrono::milliseconds(50);

// These words are stored in the status column, and the snapshot query in start() spells 'ok' out
// in its SQL, so the two must stay equal.
const QString kOk = QStringLiteral("ok");
const QString kBroken = QStringLiteral("broken");
const QString kWarn = QStringLiteral("warn");

double now_seconds() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

// A short, stable name of an error's class: its C++ type as written in the code.
QString error_kind(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    // The demangler returns a buffer from malloc, so it is released with free, not delete. When
    // demangling fails, the raw type name is used instead.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : mangled);
}

// A meta value that must be a whole number; anything else fails the caller.
std::int64_t whole_number(const QString& text, const QString& key) {
    bool ok = false;
    // Spaces around the number are accepted. Empty text, "12.5" or a value beyond 64 bits clears
    // ok and so throws, instead of passing on as 0.
    const std::int64_t n = text.trimmed().toLongLong(&ok);
    if (!ok) {
        throw std::runtime_error(
            QStringLiteral("The stored %1 is not a whole number: %2").arg(key, text).toStdString());
    }
    return n;
}

// Only "broken" and "warn" are tallied; any other status leaves the map as it is.
void count_problem(std::map<QString, std::int64_t>& found, const QString& status) {
    if (status == kBroken || status == kWarn) found[status] += 1;
}

// The name columns of a row: the reader's result, or the whole stem as title when it fails.
names::Parsed read_name(const QString& stem) {
    // A name that can't be parsed costs the row its artist, disc id and brand, but not its place
    // in the table. add_file calls the parser directly, so there the exception reaches the caller.
    try {
        return names::parse(stem);
    } catch (const std::exception&) {
        names::Parsed fallback;
        fallback.title = stem;
        return fallback;
    }
}

// Cuts by length and compares nothing, so "Song.ZIP" with ".zip" gives "Song". ext must include
// the dot and be as long as the ending it stands for.
QString stem_of(const QString& name, const QString& ext) {
    return name.left(name.size() - ext.size());
}

// ext_len counts the dot, as library_ext_length returns it. Testing it first spares most other
// endings the text comparison.
bool is_zip(const QString& name, qsizetype ext_len) {
    return ext_len == 4 && name.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive);
}

// A row of the listing pass waiting for its upsert.
struct Row {
    QString path, root, folder, name, ext;
    std::int64_t size = 0;
    double mtime = 0;
    names::Parsed parsed;
    QString status, reason;
    // False leaves the row for the opening pass, which selects on opened=0.
    bool opened = true;
};

// An opening-pass verdict waiting to be written.
struct Verdict {
    QString status, reason;
    // Set only for a zip that passed a deep check; when empty, the stored time is kept.
    std::optional<double> deep_at;
    QString path;
};

// On a conflict the right-hand sides still see the old row as files.*, so a hash or deep_at
// survives only while size and mtime are both exactly equal: a file rewritten at the same length
// but with a new time loses both. The row is updated in place and keeps its rowid, which
// write_marks relies on. root, folder and name keep their stored values.
const QString kUpsert = QStringLiteral(
    "INSERT INTO files(path, root, folder, name, ext, size, mtime, artist, title, discid, brand, "
    "hash, status, reason, seen, deep_at, opened) VALUES (?,?,?,?,?,?,?,?,?,?,?,NULL,?,?,?,?,?) "
    "ON CONFLICT(path) DO UPDATE SET size=excluded.size, mtime=excluded.mtime, "
    "artist=excluded.artist, title=excluded.title, discid=excluded.discid, brand=excluded.brand, "
    "hash=CASE WHEN files.size=excluded.size AND files.mtime=excluded.mtime THEN files.hash "
    "ELSE NULL END, status=excluded.status, reason=excluded.reason, seen=excluded.seen, "
    "opened=excluded.opened, deep_at=CASE WHEN excluded.deep_at IS NOT NULL THEN excluded.deep_at "
    "WHEN files.size=excluded.size AND files.mtime=excluded.mtime THEN files.deep_at ELSE NULL "
    "END");

// The state of one scan run.
class Run {
public:
    // Apart from deep, the arguments are kept as references, so they must outlive the run.
    Run(db::Connection& con, const core::Progress& progress, const core::ShouldStop& should_stop,
        bool deep, std::map<QString, std::int64_t>& found, const core::Progress& opening)
        : con_(con),
          progress_(progress),
          should_stop_(should_stop),
          deep_(deep),
          found_(found),
          opening_(opening),
          table_(paths::host_style()) {}

    ScanResult result;

    // Must run before list() and open_rows(): it sets this run's generation and loads the snapshot
    // that files are compared with. With no stored generation the default "0" makes this run
    // number 1.
    void start() {
        gen_ = whole_number(db::get_meta(con_, QStringLiteral("scan_gen"), QStringLiteral("0")),
                            QStringLiteral("scan_gen")) +
               1;
        // Both keys exist from here on, so the caller can read a zero when nothing was wrong.
        found_[kBroken] = 0;
        found_[kWarn] = 0;
        {
            // Counting first sizes the lookup table once, instead of rebuilding it as the rows
            // come in.
            db::Statement n = con_.prepare(QStringLiteral("SELECT COUNT(*) FROM files"));
            if (n.step()) table_.reserve(std::size_t(n.int64(0)));
            // Steps the one-row query to its end so that SQLite is done with it.
            while (n.step()) {
            }
        }
        // One pass over the table gives the snapshot and the distinct `root` values; rows of
        // one root mostly come in a run, so a root's text is decoded only when it changes.
        db::Statement known = con_.prepare(QStringLiteral(
            "SELECT path, size, mtime, deep_at IS NOT NULL, status='ok', rowid, root FROM files"));
        QByteArray last_root;
        bool have_root = false;
        while (known.step()) {
            Known k;
            k.path = known.text(0);
            k.size = known.int64(1);
            k.mtime = known.real(2);
            k.has_deep_at = known.int64(3) != 0;
            k.ok = known.int64(4) != 0;
            k.rowid = known.int64(5);
            table_.add_stored(std::move(k));
            // The text is fetched before its byte count, so the count is that of the UTF-8 form.
            // The pointer holds only until the next step, which is why last_root takes a copy.
            const auto* root =
                reinterpret_cast<const char*>(sqlite3_column_text(known.handle(), 6));
            const int root_bytes = sqlite3_column_bytes(known.handle(), 6);
            // have_root tells the first row apart: last_root starts out empty, so an empty first
            // root would otherwise look already known.
            if (!have_root || last_root.size() != root_bytes ||
                std::memcmp(last_root.constData(), root, std::size_t(root_bytes)) != 0) {
                have_root = true;
                last_root = QByteArray(root, root_bytes);
                const QString text = QString::fromUtf8(last_root);
                // A root can come back after rows of another one, so the list itself is checked
                // too.
                if (!stored_roots_.contains(text)) stored_roots_.push_back(text);
            }
        }
    }

    // Pass 1 over every root, then the deletion of rows not seen and the new generation.
    void list(const QStringList& roots, const WalkRules& rules) {
        QStringList walked;
        for (const QString& root : roots) {
            if (config::is_forbidden(root) || !platform::is_folder(root)) continue;
            // Rows are later picked by the exact text of root, so a folder already stored under
            // another spelling is walked under that one. walked does the same for two given roots
            // that name one folder.
            const QString spelling = walk_spelling(root, stored_roots_, walked);
            walked.push_back(spelling);
            const std::int64_t start = result.seen;
            Walk walk(spelling, rules);
            Step step;
            while (walk.next(step)) list_folder(step, spelling);
            for (const QString& u : walk.unlisted()) unlisted_.push_back(u);
            // A root whose own listing failed is remembered as it was given, because
            // find_live_roots compares it with the given list. Its stored total is left alone.
            if (!walk.root_listed()) {
                unlisted_roots_.push_back(root);
                continue;
            }
            db::set_meta(con_, QStringLiteral("total:") + root, result.seen - start);
        }
        // The order matters: delete_unseen goes by the seen column, so a row whose new mark was
        // still in memory would be taken for a vanished file and deleted.
        flush();
        write_marks();
        find_live_roots(roots);
        delete_unseen();
        // A stop during the walks throws past this point, so it deletes nothing and stores neither
        // a new generation nor a scan time.
        db::set_meta(con_, QStringLiteral("scan_gen"), gen_);
        db::set_meta(con_, QStringLiteral("last_scan"), QString::number(now_seconds(), 'f', 6));
    }

    // Pass 2: opens every row still waiting in the live roots, folder by folder.
    void open_rows() {
        struct Todo {
            QString path, folder, name, ext;
        };
        // The waiting rows are read in full before the first is opened, because save_opened
        // changes the opened column that this query selects on.
        std::vector<Todo> rows;
        if (!live_spellings_.isEmpty()) {
            QString sql = QStringLiteral(
                "SELECT path, folder, name, ext, size FROM files WHERE opened=0 AND root IN (");
            for (qsizetype i = 0; i < live_spellings_.size(); ++i) {
                // Gives one placeholder for each spelling: three of them make "IN (?,?,?)", bound
                // from 1 upwards.
                sql += i ? QStringLiteral(",?") : QStringLiteral("?");
            }
            // Keeps the rows of a folder together, so that its sibling names are read once and not
            // for each file.
            sql += QStringLiteral(") ORDER BY folder, name");
            db::Statement st = con_.prepare(sql);
            for (qsizetype i = 0; i < live_spellings_.size(); ++i) {
                st.bind(int(i) + 1, live_spellings_[i]);
            }
            while (st.step()) rows.push_back({st.text(0), st.text(1), st.text(2), st.text(3)});
        }
        const auto total = std::int64_t(rows.size());
        core::report(opening_, 0, total, QString());
        QString current;
        bool have_current = false;
        QSet<QString> siblings;
        for (std::int64_t i = 0; i < total; ++i) {
            const Todo& row = rows[std::size_t(i)];
            // Rows not reached keep opened=0, so a later run picks them up again.
            if (core::stop_asked(should_stop_)) throw Stop();
            // have_current makes the first row load its siblings even if its folder is empty text,
            // which is also what current starts with.
            if (!have_current || row.folder != current) {
                save_opened();
                current = row.folder;
                have_current = true;
                try {
                    siblings = sibling_names(current);
                } catch (const std::exception&) {
                    // The failed call left the previous folder's names in place, so they must go.
                    // The files are then checked with no known siblings, and the run carries on.
                    siblings.clear();
                }
                core::report(opening_, i, total, current);
            }
            open_one(row.path, row.ext, siblings);
            if (done_.size() >= std::size_t(BATCH)) save_opened();
            if ((i + 1) % kOpenProgressEvery == 0) core::report(opening_, i + 1, total, current);
        }
        save_opened();
    }

    // Writes what a stop leaves gathered: pending rows, finished folders' marks, verdicts.
    void settle_after_stop() {
        // Each of these returns at once when it has nothing gathered, so the same calls serve a
        // stop in either pass.
        flush();
        write_marks();
        save_opened();
    }

private:
    // Sorts one folder's files into three outcomes: skipped, unchanged and only to be marked, or
    // checked cheaply and queued as a row. Unchanged files join marks_ only after the last entry,
    // so a stop halfway leaves this folder's unchanged rows unmarked. root is the spelling chosen
    // for the walk, not the one given.
    void list_folder(const Step& step, const QString& root) {
        QSet<QString> siblings;
        bool have_siblings = false;
        std::vector<const Known*> unchanged_here;
        for (const Entry& e : step.files) {
            // macOS writes such companion files beside the real ones: "._Song.zip" has a library
            // ending but holds no song.
            if (e.name.startsWith(QLatin1String("._"))) continue;
            const qsizetype ext_len = library_ext_length(e.name);
            if (ext_len < 0) continue;
            if (core::stop_asked(should_stop_)) throw Stop();
            if (e.error != 0) {
                ++result.unreadable;
                // The file is there but its details can't be read now: its row stays as it is.
                if (e.error != ENOENT && e.error != ENOTDIR) {
                    if (const Known* k = table_.find(e.path)) unchanged_here.push_back(k);
                }
                continue;
            }
            ++result.seen;
            if (result.seen % kListProgressEvery == 0) {
                core::report(progress_, result.seen, result.checked, step.folder);
            }
            const Known* k = table_.find(e.path);
            if (k && unchanged(*k, e.size, e.mtime, deep_, is_zip(e.name, ext_len))) {
                unchanged_here.push_back(k);
                continue;
            }
            const QString ext = e.name.right(ext_len).toLower();
            // Built at the first file that needs a check, so a folder without changes never pays
            // for it. It holds all listed names in lower case, not just those with a library
            // extension.
            if (!have_siblings) {
                siblings.reserve(qsizetype(step.files.size()));
                for (const Entry& s : step.files) siblings.insert(s.name.toLower());
                have_siblings = true;
            }
            Row row;
            // The upsert recognises a row by the exact text of path, so a known file must keep its
            // stored spelling; another one would insert a second row for the same file.
            row.path = k ? k->path : table_.key_for(e.path);
            bool needs_open = false;
            try {
                const checks::CheapResult cheap =
                    checks::check_cheap(row.path, e.size, ext, siblings, deep_, e.attrs);
                row.status = cheap.status;
                row.reason = cheap.reason;
                needs_open = cheap.needs_open;
            } catch (const std::exception& ex) {
                // needs_open is still false when the check throws, so the row is stored as settled
                // with a warning. The next run checks it again, because only rows with status ok
                // can count as unchanged.
                row.status = kWarn;
                row.reason = could_not_check(error_kind(ex));
            }
            row.root = root;
            row.folder = step.folder;
            row.name = e.name;
            row.ext = ext;
            row.size = e.size;
            row.mtime = e.mtime;
            row.parsed = read_name(stem_of(e.name, ext));
            row.opened = !needs_open;
            // A file that must be opened is counted by open_one instead, so it isn't counted
            // twice.
            if (!needs_open) {
                ++result.checked;
                count_problem(found_, row.status);
            }
            pending_.push_back(std::move(row));
            if (pending_.size() >= std::size_t(BATCH)) flush();
        }
        marks_.insert(marks_.end(), unchanged_here.begin(), unchanged_here.end());
        if (marks_.size() >= std::size_t(BATCH)) write_marks();
        core::report(progress_, result.seen, result.checked, step.folder);
    }

    // Writes the pending rows in one transaction. The list is cleared only after the commit, so an
    // error before that leaves the rows pending.
    void flush() {
        if (pending_.empty()) return;
        {
            db::Transaction tx(con_);
            db::Statement& st = con_.cached(kUpsert);
            for (const Row& r : pending_) {
                st.bind(1, r.path).bind(2, r.root).bind(3, r.folder).bind(4, r.name).bind(5, r.ext);
                st.bind(6, r.size).bind(7, r.mtime);
                st.bind(8, r.parsed.artist).bind(9, r.parsed.title).bind(10, r.parsed.discid);
                st.bind(11, r.parsed.brand).bind(12, r.status).bind(13, r.reason);
                // Parameter 15 is deep_at. This pass has no deep result to give, and a null lets
                // the upsert keep the old time if the file is the same. hash is a literal NULL in
                // the SQL, so 17 columns take 16 parameters.
                st.bind(14, gen_).bind_null(15).bind(16, r.opened ? 1 : 0);
                st.run();
            }
            tx.commit();
        }
        pending_.clear();
    }

    // Marks unchanged files of finished folders as seen by this run, BATCH rows to a statement.
    // Rows are found by the rowid read with the snapshot: nothing renumbers rowids while a scan
    // runs (the library database is never vacuumed), and a row moved by the journal meanwhile
    // keeps its rowid, so it is still the same file.
    void write_marks() {
        if (marks_.empty()) return;
        {
            db::Transaction tx(con_);
            std::size_t i = 0;
            // Full batches go through one wide statement and the rest row by row: BATCH + 3 marks
            // take one wide update and three single ones.
            if (marks_.size() >= std::size_t(BATCH)) {
                // Built once per process, since its text depends only on BATCH. The first
                // placeholder is the generation, so the rowids are bound from 2 on.
                static const QString many = [] {
                    QString sql = QStringLiteral("UPDATE files SET seen=? WHERE rowid IN (?");
                    for (int k = 1; k < BATCH; ++k) sql += QStringLiteral(",?");
                    return sql + QStringLiteral(")");
                }();
                db::Statement& st = con_.cached(many);
                for (; i + BATCH <= marks_.size(); i += BATCH) {
                    st.bind(1, gen_);
                    for (int k = 0; k < BATCH; ++k)
                        st.bind(k + 2, marks_[i + std::size_t(k)]->rowid);
                    st.run();
                }
            }
            db::Statement& one =
                con_.cached(QStringLiteral("UPDATE files SET seen=? WHERE rowid=?"));
            for (; i < marks_.size(); ++i) one.bind(1, gen_).bind(2, marks_[i]->rowid).run();
            tx.commit();
        }
        marks_.clear();
    }

    // A root is live if it is a folder now and its own listing did not fail. Only the rows of live
    // roots are deleted or opened, so a drive that is unplugged at this point keeps its rows.
    void find_live_roots(const QStringList& roots) {
        for (const QString& root : roots) {
            if (!platform::is_folder(root)) continue;
            bool unlisted = false;
            for (const QString& u : unlisted_roots_) unlisted = unlisted || u == root;
            if (unlisted) continue;  // there, but could not be listed: counts as missing
            // Takes in every stored spelling of the root, because the later queries compare root
            // as exact text.
            for (const QString& s : root_spellings(root, stored_roots_)) {
                if (!live_spellings_.contains(s)) live_spellings_.push_back(s);
            }
        }
    }

    // Deletes the rows of live roots that this run did not see, except rows in or below a
    // folder that could not be listed: their files may well still be there.
    void delete_unseen() {
        db::Transaction tx(con_);
        for (const QString& root : live_spellings_) {
            // With every folder listed, one statement per root is enough. Rows met by this run
            // carry seen equal to gen_, so "seen<?" leaves them alone.
            if (unlisted_.isEmpty()) {
                con_.cached(QStringLiteral("DELETE FROM files WHERE root=? AND seen<?"))
                    .bind(1, root)
                    .bind(2, gen_)
                    .run();
                continue;
            }
            // The paths are gathered first, so that no row is deleted while the query is still
            // reading the table.
            std::vector<QString> gone;
            db::Statement st = con_.prepare(
                QStringLiteral("SELECT path, folder FROM files WHERE root=? AND seen<?"));
            st.bind(1, root).bind(2, gen_);
            while (st.step()) {
                if (!under_unlisted(st.text(1), unlisted_)) gone.push_back(st.text(0));
            }
            db::Statement& del = con_.cached(QStringLiteral("DELETE FROM files WHERE path=?"));
            for (const QString& p : gone) del.bind(1, p).run();
        }
        tx.commit();
    }

    // Gives one waiting row its verdict and queues it for save_opened. The details are read
    // afresh, since the file may have changed after the listing or since an earlier run.
    void open_one(const QString& path, const QString& ext, const QSet<QString>& siblings) {
        Entry details;
        if (platform::read_details(path, details) != 0) {
            ++result.checked;  // gone since the listing: the row waits for the next run
            return;
        }
        checks::Result verdict;
        try {
            verdict = checks::check_file(path, details.size, ext, siblings, deep_, details.attrs);
            // A file can fail to read for a moment, so a broken verdict gets one more try after a
            // pause, and the second result replaces the first. There is no second try for an empty
            // file, for a reason in SURE or once the run's allowance is used up.
            if (verdict.status == kBroken && details.size != 0 && retries_ < kMaxSecondLooks &&
                !is_sure(verdict.reason)) {
                ++retries_;
                std::this_thread::sleep_for(kSecondLookPause);
                if (platform::read_details(path, details) != 0) {
                    // Caught just below: a file that vanishes before the second look ends as a
                    // warning, not with its first verdict.
                    throw std::system_error(ENOENT, std::generic_category(), "file gone");
                }
                verdict =
                    checks::check_file(path, details.size, ext, siblings, deep_, details.attrs);
            }
        } catch (const std::exception& ex) {
            verdict.status = kWarn;
            verdict.reason = could_not_check(error_kind(ex));
        }
        Verdict v;
        v.status = verdict.status;
        v.reason = verdict.reason;
        // With this time stored, later deep runs can skip the zip for as long as it stays
        // unchanged.
        if (deep_ && ext == QLatin1String(".zip") && verdict.status == kOk)
            v.deep_at = now_seconds();
        v.path = path;
        ++result.checked;
        count_problem(found_, v.status);
        done_.push_back(std::move(v));
    }

    static bool is_sure(const QString& reason) {
        for (const QString& s : SURE) {
            if (reason.startsWith(s)) return true;
        }
        return false;
    }

    // Writes the gathered verdicts and marks their rows as opened. Size and mtime are not touched,
    // so a file that changed after its listing still differs from its row and is checked again
    // next time. If the row is gone by now, the update matches nothing and adds nothing.
    void save_opened() {
        if (done_.empty()) return;
        {
            db::Transaction tx(con_);
            db::Statement& st = con_.cached(QStringLiteral(
                "UPDATE files SET status=?, reason=?, opened=1, deep_at=COALESCE(?, deep_at) "
                "WHERE path=?"));
            for (const Verdict& v : done_) {
                st.bind(1, v.status).bind(2, v.reason);
                if (v.deep_at) {
                    st.bind(3, *v.deep_at);
                } else {
                    // The cached statement is used for each verdict in turn and SQLite keeps old
                    // bindings, so the null must be bound or the previous row's time would be
                    // written here.
                    st.bind_null(3);
                }
                st.bind(4, v.path).run();
            }
            tx.commit();
        }
        done_.clear();
    }

    db::Connection& con_;
    const core::Progress& progress_;
    const core::ShouldStop& should_stop_;
    const bool deep_;
    std::map<QString, std::int64_t>& found_;
    const core::Progress& opening_;

    std::int64_t gen_ = 1;
    // Second looks used so far in this run, held against kMaxSecondLooks.
    int retries_ = 0;
    // Filled only by start(). marks_ holds pointers to its rows, and adding a row later could move
    // them.
    PathTable table_;
    QStringList stored_roots_;
    std::vector<Row> pending_;
    std::vector<const Known*> marks_;  // unchanged files of finished folders
    std::vector<Verdict> done_;
    QStringList unlisted_;        // folders the walks could not list
    QStringList unlisted_roots_;  // roots (as given) whose own listing failed
    QStringList live_spellings_;  // stored `root` values of the live roots
};

}  // namespace

// Runs both passes and returns the counts, partial ones with stopped set if the caller asked to
// stop. found may be null; a local map then takes the tallies. Exceptions other than Stop leave
// the function without settling what was gathered.
ScanResult scan(db::Connection& con, const QStringList& roots, const core::Progress& progress,
                const core::ShouldStop& should_stop, bool deep,
                std::map<QString, std::int64_t>* found, const core::Progress& opening,
                const config::Json& settings) {
    std::map<QString, std::int64_t> own;
    Run run(con, progress, should_stop, deep, found ? *found : own, opening);
    run.start();

    // The given roots are added to the configured folders, so that the quarantine of a root
    // missing from the settings is skipped as well.
    QStringList library = config::get_text_list(settings, "library_folders");
    library += roots;
    WalkRules rules;
    rules.skip = quarantine_folders(
        library,
        config::get_text(settings, "quarantine_name", QStringLiteral("{root} - Quarantine")));

    try {
        run.list(roots, rules);
        run.open_rows();
    } catch (const Stop&) {
        run.settle_after_stop();
        run.result.stopped = true;
    }
    return run.result;
}

// Checks one file in full, though not deeply, and stores it outside a scan. Failing to read the
// file, list its folder or parse its name throws before anything is written. REPLACE drops an
// existing row for the path, so its hash and deep_at are lost and opened falls back to the
// column's default.
void add_file(db::Connection& con, const QString& path, const QString& root) {
    Entry details;
    if (const int err = platform::read_details(path, details)) {
        throw std::system_error(err, std::generic_category(),
                                "cannot look up " + path.toStdString());
    }
    const QString folder = paths::parent(path);
    const QString name = paths::name(path);
    const QString ext = extension_of(name);
    const QSet<QString> siblings = sibling_names(folder);
    const checks::Result verdict = checks::check_file(path, details.size, ext, siblings, false, 0);
    const names::Parsed parsed = names::parse(stem_of(name, ext));
    // Uses the stored generation and not the next one: the coming scan runs at a higher number, so
    // it must meet the file itself or the row counts as unseen.
    const std::int64_t gen =
        whole_number(db::get_meta(con, QStringLiteral("scan_gen"), QStringLiteral("0")),
                     QStringLiteral("scan_gen"));
    // Begins only after the slow work on the file is done, which keeps the transaction short.
    db::Transaction tx(con);
    con
        .cached(QStringLiteral(
            "INSERT OR REPLACE INTO files(path, root, folder, name, ext, size, mtime, artist, "
            "title, discid, brand, hash, status, reason, seen, deep_at) "
            "VALUES (?,?,?,?,?,?,?,?,?,?,?,NULL,?,?,?,NULL)"))
        .bind(1, path)
        .bind(2, root)
        .bind(3, folder)
        .bind(4, name)
        .bind(5, ext)
        .bind(6, details.size)
        .bind(7, details.mtime)
        .bind(8, parsed.artist)
        .bind(9, parsed.title)
        .bind(10, parsed.discid)
        .bind(11, parsed.brand)
        .bind(12, verdict.status)
        .bind(13, verdict.reason)
        .bind(14, gen)
        .run();
    tx.commit();
}

// ---- Pure parts ----------------------------------------------------------------------------

QString extension_of(const QString& name) { return paths::extension(name).toLower(); }

// ext must be in lower case and include its dot, as extension_of returns it.
bool is_library_ext(const QString& ext) {
    static const QSet<QString> all(config::ALL_EXTS.begin(), config::ALL_EXTS.end());
    return all.contains(ext);
}

// Returns the length of a library extension with its dot, or -1. For "Song.ZIP" the dot is at 4 of
// 8 characters, so the last 4 are lowered to ".zip" and looked up. It builds no string, which
// counts because it runs for nearly every listed file.
qsizetype library_ext_length(const QString& name) {
    // Also the size of the buffer below: an extension longer than this, dot included, never
    // matches even if it is in ALL_EXTS.
    constexpr qsizetype kLongest = 8;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Covers a name with no dot (-1) and one whose only dot leads it (0): ".zip" is a name without
    // an extension.
    if (dot <= 0) return -1;
    const qsizetype len = name.size() - dot;
    if (len > kLongest) return -1;
    // "...zip" has its last dot at 2 with only dots before it, so it is refused, while "..a.zip"
    // passes.
    qsizetype first = 0;
    while (first < dot && name[first] == QLatin1Char('.')) ++first;
    if (first == dot) return -1;  // only leading dots before it
    char16_t lower[kLongest];
    for (qsizetype i = 0; i < len; ++i) {
        // Lowers ASCII letters only, 'Z' (90) to 'z' (122); other letters stay as they are.
        const char16_t c = name[dot + i].unicode();
        lower[i] = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
    }
    const QStringView ext(lower, len);
    for (const QString& known : config::ALL_EXTS) {
        if (known.size() == len && ext == known) return len;
    }
    return -1;
}

// The quarantine lies beside its root, not inside it: "/music/Songs" with "{root} - Quarantine"
// gives "/music/Songs - Quarantine". The root is made absolute and normalized first, so that its
// last part is a real folder name.
std::optional<QString> quarantine_folder(const QString& root, const QString& quarantine_name,
                                         paths::Style style) {
    const QString full = paths::normalize(paths::absolute(root, style), style);
    const QString name = paths::name(full, style);
    // A root without a last part, such as "/", has nothing to put in place of {root}, so it has no
    // quarantine folder.
    if (name.isEmpty()) return std::nullopt;
    QString folder_name = quarantine_name;
    folder_name.replace(QLatin1String("{root}"), name);
    return paths::normalize(paths::join(paths::parent(full, style), folder_name, style), style);
}

QStringList quarantine_folders(const QStringList& library_folders, const QString& quarantine_name,
                               paths::Style style) {
    QStringList out;
    for (const QString& root : library_folders) {
        const std::optional<QString> q = quarantine_folder(root, quarantine_name, style);
        if (!q) continue;
        // A quarantine that holds a library folder is left out, since skipping it would hide that
        // library. With the name "Songs", the root "/m/A" gives "/m/Songs", which is dropped if
        // "/m/Songs/New" is a library folder.
        bool holds_library = false;
        for (const QString& other : library_folders) {
            holds_library = holds_library || paths::is_under(other, *q, style);
        }
        if (holds_library) continue;
        // A name without {root} gives neighbouring roots the same folder: "/m/A" and "/m/B" with
        // "Q" both lead to "/m/Q", which is listed once.
        bool known = false;
        for (const QString& o : out) known = known || paths::same(o, *q, style);
        if (!known) out.push_back(*q);
    }
    return out;
}

// Decides whether the walk goes into a subfolder. The walk does not ask it about the root, so a
// root whose name starts with a dot is still walked. skip_folded must hold paths normalized and
// folded in the same style as here.
bool enters(const QString& name, const QString& path, const WalkRules& rules,
            const QSet<QString>& skip_folded) {
    if (name.startsWith(QLatin1Char('.'))) return false;
    if (name.endsWith(QLatin1String(" - Quarantine"))) return false;
    // With nothing to skip, the cost of normalizing and folding each folder's path is saved.
    if (skip_folded.isEmpty()) return true;
    return !skip_folded.contains(paths::fold(paths::normalize(path, rules.style), rules.style));
}

bool same_file(const Known& known, std::int64_t size, double mtime) {
    return known.size == size && std::fabs(known.mtime - mtime) < kSameTime;
}

// A row that is not ok is never unchanged, so problem files are checked in every run. A deep run
// also takes in zips without a deep time: an ok zip that a plain run skips is checked by a deep
// one.
bool unchanged(const Known& known, std::int64_t size, double mtime, bool deep, bool zip) {
    return same_file(known, size, mtime) && known.ok && (!deep || known.has_deep_at || !zip);
}

// In Posix style the path is its own key, because names that differ only in case are different
// files there.
QString PathTable::fold(const QString& path) const {
    return style_ == paths::Style::Posix ? path : paths::fold(path, style_);
}

// In Posix style keys_ stays empty and the row's own path serves; otherwise keys_ runs parallel to
// rows_, with the same index.
const QString& PathTable::key_of(std::size_t row) const {
    return style_ == paths::Style::Posix ? rows_[row].path : keys_[row];
}

// Keeps the slots at a power of two and at least twice the rows, so 1000 rows get 2048 slots.
// Probing relies on both: the mask needs the power of two, and the free slots end each search. The
// table never shrinks.
void PathTable::reserve(std::size_t rows) {
    rows_.reserve(rows);
    if (style_ != paths::Style::Posix) keys_.reserve(rows);
    std::size_t capacity = 16;
    while (capacity < rows * 2) capacity *= 2;
    if (capacity <= slots_.size()) return;
    slots_.assign(capacity, Slot{});
    // assign has emptied the slots, so every row is placed again, in its old order, so that the
    // later of two equal paths still wins.
    for (std::size_t i = 0; i < rows_.size(); ++i) place(i, text::hash(key_of(i)));
}

// Probes one slot after another from the hash, wrapping at the end: with 16 slots, 0 follows 15. A
// slot stores row + 1 because 0 means free. The upper half of the hash is kept as a check, so that
// paths are compared only when it matches.
void PathTable::place(std::size_t row, std::uint64_t hash) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = std::size_t(hash) & mask;; i = (i + 1) & mask) {
        Slot& slot = slots_[i];
        if (slot.index == 0) {
            slot.index = std::uint32_t(row + 1);
            slot.check = std::uint32_t(hash >> 32);
            return;
        }
        if (slot.check == std::uint32_t(hash >> 32) && key_of(slot.index - 1) == key_of(row)) {
            slot.index = std::uint32_t(row + 1);  // the same path stored twice: the later wins
            return;
        }
    }
}

// Grows before the row is added, once more than half the slots would be used: the first row gives
// 128 slots, the 65th gives 256. Key and row must both be in place before place() reads them.
// Growth can move the rows, so pointers from find() do not outlast this call.
void PathTable::add_stored(Known known) {
    if ((rows_.size() + 1) * 2 > slots_.size())
        reserve(std::max<std::size_t>(64, rows_.size() * 2));
    if (style_ != paths::Style::Posix) keys_.push_back(fold(known.path));
    rows_.push_back(std::move(known));
    place(rows_.size() - 1, text::hash(key_of(rows_.size() - 1)));
}

const Known* PathTable::find(const QString& listed) const {
    // Without slots the mask would wrap round to the largest value and the first probe would read
    // outside the vector.
    if (slots_.empty()) return nullptr;
    const QString key = fold(listed);
    const std::uint64_t hash = text::hash(key);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = std::size_t(hash) & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.index == 0) return nullptr;
        if (slot.check == std::uint32_t(hash >> 32) && key_of(slot.index - 1) == key) {
            return &rows_[slot.index - 1];
        }
    }
}

// Gives a file one spelling for the whole run: the stored one, or else the first one listed. Where
// case is folded, "C:\M\a.zip" and later "c:\m\A.zip" both give the first, so overlapping roots
// don't make two rows of one file.
QString PathTable::key_for(const QString& listed) {
    if (style_ == paths::Style::Posix) return listed;
    if (const Known* k = find(listed)) return k->path;
    QString key = fold(listed);
    if (const auto it = listed_.constFind(key); it != listed_.cend()) return it.value();
    listed_.insert(key, listed);
    return listed;
}

// A stored spelling wins over one used earlier in this run, and that wins over the one given.
QString walk_spelling(const QString& root, const QStringList& stored_roots,
                      const QStringList& earlier, paths::Style style) {
    for (const QString& s : stored_roots) {
        if (paths::same(s, root, style)) return s;
    }
    for (const QString& e : earlier) {
        if (paths::same(e, root, style)) return e;
    }
    return root;
}

// The given spelling comes first, even if no row uses it, and is not repeated when it is stored
// too.
QStringList root_spellings(const QString& root, const QStringList& stored_roots,
                           paths::Style style) {
    QStringList out{root};
    for (const QString& s : stored_roots) {
        if (s != root && paths::same(s, root, style)) out.push_back(s);
    }
    return out;
}

bool under_unlisted(const QString& folder, const QStringList& unlisted, paths::Style style) {
    for (const QString& u : unlisted) {
        if (paths::is_under(folder, u, style)) return true;
    }
    return false;
}

bool code_point_less(const QString& a, const QString& b) {
    // UTF-16 order differs from code-point order only where a surrogate meets U+E000..U+FFFF.
    const auto key = [](char16_t c) -> std::uint32_t {
        // Surrogates move up to F800..FFFF and the units from E000 on move down to D800..F7FF. So
        // U+FF5E (F75E) sorts before U+1F600, whose first unit D83D becomes F83D, although the raw
        // units compare the other way.
        if (c >= 0xD800 && c <= 0xDFFF) return std::uint32_t(c) + 0x2000;
        if (c >= 0xE000) return std::uint32_t(c) - 0x800;
        return c;
    };
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t ca = a[i].unicode();
        const char16_t cb = b[i].unicode();
        if (ca != cb) return key(ca) < key(cb);
    }
    // When one text begins with the other, the shorter comes first; equal texts give false, as
    // std::sort requires.
    return a.size() < b.size();
}

// The kind "std::bad_alloc" gives "Couldn't check it (std::bad_alloc) - worth a test play". The
// scan stores this text as the reason of a row with status warn.
QString could_not_check(const QString& kind) {
    return QStringLiteral("Couldn't check it (") + kind + QStringLiteral(") - worth a test play");
}

}  // namespace scanner
