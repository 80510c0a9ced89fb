#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/config.h"
#include "core/base/paths.h"
#include "core/base/progress.h"

// A batch of the Convert tool: what it works on, its work on a job's thread and what it did.
namespace convert_page {

// The first of `folders`, in order, that holds `p` (letter case and separators aside in the
// Windows style); a whole drive holds nothing. Exactly as the settings spell it, or none.
std::optional<QString> root_of(const QString& p, const QStringList& folders,
                               paths::Style style = paths::host_style());

// The bar's text at step `n` of `t` (1000 steps a file): "File 3 of 4   ·   62% overall".
QString bar_label(qint64 n, qint64 t);

// One source that converted but stays where it is, and why.
struct Kept {
    QString name;
    QString why;
};

// What a batch did.
struct Result {
    int done = 0;
    int total = 0;
    std::vector<std::pair<QString, QString>> failed;  // file name, reason
    QStringList made;                                 // the new files
    QStringList converted;                            // their sources, as listed
    std::vector<Kept> kept;  // sources not retired although the box said so
    int moved = 0;           // sources moved to Quarantine
    QString batch;           // the journal batch, "" when the box was clear
    bool stopped = false;
};

// The result's heading, detail and whether it went well.
struct Told {
    QString head;
    QString detail;
    bool ok = true;
};
Told told(const Result& r);

// What a batch works on: taken whole on the UI thread when it starts and never changed after.
struct Snapshot {
    QStringList jobs;
    QString fmt;
    QString quality;
    bool retire = true;
    config::Json settings;
    std::vector<std::optional<QString>> roots;  // per job
    QString db_path;
};
// Converts the snapshot's files one by one (convert::convert, retiring each source in the
// snapshot's batch when the box was ticked and it lies in a library folder); runs on a job's
// thread.
Result work(const Snapshot& s, const std::function<void(int n, int total, const QString&)>& tick,
            const core::ShouldStop& should_stop);

}  // namespace convert_page
