#pragma once

#include <QLabel>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTextDocument>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/numbers.h"
#include "core/moves/problems.h"
#include "ui/shell/services.h"

// What the parts of the Fix problems page share (model.cpp: its sentences, list picker and
// table model; health.cpp: the layout and the lists; quarantine.cpp: moving files there and
// emptying it). UI thread only.
namespace pages::health_parts {

using Result = std::shared_ptr<const problems::ListResult>;

// One file's outcome during a move, as the job reports it.
struct RowOutcome {
    std::int64_t row = 0;
    problems::Outcome outcome;
};

// The property holding a result's folder button's whole folder name.
inline constexpr const char* kFolderName = "folder_name";

inline const QStringList kNames = {QStringLiteral("Broken files"), QStringLiteral("Extra copies"),
                                   QStringLiteral("Worth a look")};

// What the page keeps on the services, so it lives as long as the run: the last result of each
// list and the last Quarantine size counted. Nothing else reads it.
class Memory : public QObject {
public:
    using QObject::QObject;
    std::map<int, Result> cache;
    std::optional<std::pair<std::int64_t, std::int64_t>> qsize;

    static Memory& of(services::Services& services) {
        const QString name = QStringLiteral("health_memory");
        // Found by its name; the class has no meta-object of its own to find it by.
        QObject* kept = services.findChild<QObject*>(name, Qt::FindDirectChildrenOnly);
        if (auto* m = dynamic_cast<Memory*>(kept)) return *m;
        auto* m = new Memory(&services);
        m->setObjectName(name);
        return *m;
    }
};

// A tooltip that shows its text as it is, whatever characters a file name holds.
inline QString plain_tip(const QString& text) {
    return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap);
}

// The part of `path` a row shows so copies can be told apart: its file name and the folders after
// those it shares with `other`, behind "…" and a separator when any are left out. Without
// `other`, the path inside its library folder `root` behind that folder's name (the whole path
// when `root` does not hold it).
QString apart(const QString& path, const QString& other, const QString& root = {});

inline QString with_s(std::int64_t n, const QString& word) {
    return numbers::thousands(n) + QLatin1Char(' ') + word +
           (n == 1 ? QString() : QStringLiteral("s"));
}

inline const std::vector<problems::Entry>& no_entries() {
    static const std::vector<problems::Entry> none;
    return none;
}

inline QLabel* muted(QWidget* parent, bool wrap) {
    auto* l = new QLabel(parent);
    l->setObjectName(QStringLiteral("muted"));
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(wrap);
    return l;
}

}  // namespace pages::health_parts
