/*
 * Converts a fixed list of media files one after another on a job's thread, then puts the outcome
 * into words for the page. work() makes sure the converter is there, opens a journal batch if old
 * files are to be retired, and sorts each file it finishes into made, failed or kept. told() reads
 * the finished Result, while bar_label() reads the step numbers work() reports. Both count 1000
 * steps a file, so that scale must change in both at once.
 */
#include "ui/tools/convert/batch.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <iostream>

#include "core/base/fsops.h"
#include "core/base/numbers.h"
#include "core/base/paths.h"
#include "core/library/db.h"
#include "core/moves/journal.h"
#include "core/moves/quarantine.h"
#include "core/songs/convert.h"
#include "platform/listing.h"
#include "ui/look/style.h"
#include "ui/pages/helpers.h"
#include "ui/shell/activity.h"
#include "ui/shell/services.h"
#include "ui/shell/shell.h"
#include "ui/shell/worker.h"
#include "ui/tools/convert/parts.h"
#include "ui/tools/player_link.h"
#include "ui/tools/tools_page.h"
#include "ui/widgets/dialogs.h"

namespace convert_page {

namespace {

const QString kGetting = QStringLiteral("Getting the converter (one time, about 40 MB)\u2026");
const QString kNoConverter =
    QStringLiteral("Couldn't download the converter. Check the internet connection and try again.");

}  // namespace

std::optional<QString> root_of(const QString& p, const QStringList& folders, paths::Style style) {
    const QChar sep = paths::separator(style);
    const QString where = paths::fold(paths::normalize(p, style), style);
    for (const QString& r : folders) {
        QString key = paths::fold(paths::absolute(r, style), style);
        // A whole drive keeps its separator and so gets a second one: it holds nothing.
        key += sep;
        // The added separator makes the match end at a folder's edge: a folder "C:\Music" holds
        // "C:\Music\a.avi" but not "C:\Music2\a.avi". The caller gets the folder as it was passed
        // in, not the folded key.
        if (where.startsWith(key)) return r;
    }
    return std::nullopt;
}

// With n = 2480 and t = 4000 this is file 2480 / 1000 + 1 = 3 of 4, and 248000 / 4000 = 62%. At n
// = 4000 the sum would name a fifth file, so min() holds it at 4; max() keeps a total of 0 from
// dividing by zero.
QString bar_label(qint64 n, qint64 t) {
    const qint64 files = t / 1000;
    return QStringLiteral("File ") + QString::number(std::min(n / 1000 + 1, files)) +
           QStringLiteral(" of ") + QString::number(files) + QStringLiteral("   \u00b7   ") +
           QString::number(n * 100 / std::max<qint64>(t, 1)) + QStringLiteral("% overall");
}

// A stop decides the heading even when files were converted. Only failures clear ok: a run that
// was stopped, or that left old files in place, still counts as having gone well.
Told told(const Result& r) {
    Told out;
    if (r.stopped) {
        out.head = QStringLiteral("Stopped. Converted ") + numbers::thousands(r.done) +
                   QStringLiteral(" of ") + numbers::thousands(r.total);
    } else if (r.done > 0) {
        out.head = QStringLiteral("Done: converted ") + with_s(r.done, QStringLiteral("file"));
    } else {
        out.head = QStringLiteral("Nothing was converted");
    }
    QStringList parts;
    if (!r.failed.empty()) {
        parts << numbers::thousands(static_cast<std::int64_t>(r.failed.size())) +
                     QStringLiteral(" couldn't be converted (e.g. ") + r.failed.front().first +
                     QStringLiteral(": ") + r.failed.front().second + QLatin1Char(')');
    }
    if (!r.kept.empty()) {
        const auto n = static_cast<std::int64_t>(r.kept.size());
        parts << with_s(n, QStringLiteral("old file")) +
                     (n == 1 ? QStringLiteral(" stays") : QStringLiteral(" stay")) +
                     QStringLiteral(" where it was (e.g. ") + r.kept.front().name +
                     QStringLiteral(": ") + r.kept.front().why + QLatin1Char(')');
        if (n != 1)
            parts.back().replace(QStringLiteral(" where it was"),
                                 QStringLiteral(" where they were"));
    }
    if (r.done > 0) {
        parts << (r.moved > 0
                      ? QStringLiteral("The old files are in Quarantine, so you can undo this from "
                                       "History")
                      : QStringLiteral("The new files are beside the old ones"));
    }
    // The parts are joined as sentences, so none of them may bring its own full stop.
    out.detail = parts.join(QStringLiteral(". "));
    if (!parts.isEmpty()) out.detail += QLatin1Char('.');
    out.ok = r.failed.empty();
    return out;
}

Result work(const Snapshot& s, const std::function<void(int, int, const QString&)>& tick,
            const core::ShouldStop& should_stop) {
    std::optional<QString> ff = convert::ffmpeg_path();
    if (!ff) {
        // Reported before install(), which holds this thread until it returns, so the page can say
        // what the wait is for.
        tick(0, 1, kGetting);
        ff = convert::install();
        if (!ff) throw core::Error(0, kNoConverter);
    }
    db::Connection& con = db::connect(s.db_path);
    Result r;
    r.total = static_cast<int>(s.jobs.size());
    // With the box clear r.batch stays empty. That empty text is what later turns off retiring
    // here and the undo button on the page.
    if (s.retire) {
        r.batch = journal::start_batch(con, QStringLiteral("quarantine"),
                                       QStringLiteral("Old files replaced by converted copies"));
    }
    journal::BatchGuard guard(r.batch);
    const int steps = r.total * 1000;
    for (int i = 0; i < r.total; ++i) {
        if (core::stop_asked(should_stop)) break;
        const QString& src = s.jobs[i];
        const QString name = file_name(src);
        const QString dst = convert::out_path(src, s.fmt);
        // roots runs parallel to jobs, one entry for each file in the same order; none means the
        // file lies outside the library folders.
        const std::optional<QString>& root = s.roots[static_cast<std::size_t>(i)];
        const bool in_library = root && !root->isEmpty();
        std::optional<convert::Retire> retire;
        // Left unset for a file outside the library or a run without a batch. Such a source stays
        // in place and isn't reported as kept.
        if (in_library && !r.batch.isEmpty()) retire = convert::Retire{r.batch, s.settings, *root};
        convert::Made made;
        try {
            made = convert::convert(
                con, *ff, src, dst, s.fmt, s.quality,
                [&](double f) {
                    // Scaling by 999 keeps a finished file short of the next one's first step: the
                    // third file (i = 2) at f = 1.0 gives 2999, where 3000 would already read as
                    // file 4.
                    tick(i * 1000 + static_cast<int>(f * 999), steps,
                         name + QStringLiteral("  \u00b7  ") +
                             QString::number(static_cast<int>(f * 100)) + QLatin1Char('%'));
                },
                should_stop, retire, in_library ? *root : QString());
        } catch (const convert::Stopped&) {
            // The interrupted file counts neither as done nor as failed, so it stays in the page's
            // list.
            break;
        } catch (const quarantine::Error&) {
            throw;  // no Quarantine folder for the library folder: the run ends
        } catch (const std::exception& e) {
            // One bad file doesn't end the run: its reason is noted, and it stays out of
            // r.converted, so its row remains for another try.
            r.failed.emplace_back(name, QString::fromUtf8(e.what()));
            continue;
        }
        r.made << made.path;
        r.converted << src;
        ++r.done;
        if (made.aside) {
            ++r.moved;
        } else if (retire) {
            r.kept.push_back({name, made.kept});
        }
        tick((i + 1) * 1000, steps, name + QStringLiteral("  \u00b7  done \u2713"));
    }
    // Asked once more here so that both ways out of the loop are covered by one line.
    r.stopped = core::stop_asked(should_stop);
    return r;
}

}  // namespace convert_page
