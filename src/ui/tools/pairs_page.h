#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/config.h"
#include "core/base/paths.h"
#include "core/moves/pairs.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTableView;

namespace app {
class Shell;
}
namespace services {
class Services;
}
namespace activity {
class Activity;
}
namespace preview {
class Preview;
}
namespace worker {
class Job;
}

// The MP3+G pair check: lyrics (CDG) files without music, MP3s without lyrics in karaoke folders,
// loose pairs that could be zipped and zips that could be unzipped, one kind at a time. The fix
// for the chosen rows runs in one job and one journal batch of kind "quarantine": nothing is
// deleted, and every file it retires can be put back from History. UI thread only.
namespace pairs_page {

struct Kind {
    QString key;          // "no_mp3", "no_cdg", "loose", "zips"
    QString title;        // the chooser's label
    QString explanation;  // every row's "What's up"
    QString button;       // the go button's text, "{}" for the count
    QString question;     // the question before a fix, "{}" for the count
    QString label;        // the journal batch's label
    QString phrase;       // the result's phrase, "{}" for the number fixed
};
// The four kinds in chooser order.
const std::vector<Kind>& KINDS();
const Kind* kind_of(const QString& key);

// The most rows the table shows; counts always cover the whole list.
inline constexpr int kMaxRows = 20000;

// One entry: a single path, or a loose pair (music, CDG).
using Entry = std::variant<QString, std::pair<QString, QString>>;
// The entry's first path: the path itself, or the pair's music file.
QString first_path(const Entry& e);

// A search's result by kind key, and the lyrics files of "no_mp3" whose music lies beside them
// but is marked broken (their "What's up" says so: kMusicBroken).
struct Found : std::map<QString, std::vector<Entry>> {
    QSet<QString> music_broken;
};
inline constexpr const char* kMusicBroken = "Its music file is beside it, but broken. Won't play.";
Found found_of(const pairs::Found& f);

// The library folder (as stored) that holds `path`, else the folder that holds it. A whole-drive
// library folder never matches: its files go to a Quarantine folder beside their own folder.
QString root_of(const QString& path, const QStringList& library_folders,
                paths::Style style = paths::host_style());

// What a fix run hands back.
struct FixResult {
    int ok = 0;
    std::vector<std::pair<QString, QString>> bad;  // (first path, why), in item order
    QString batch;
    bool stopped = false;
};

// Fixes `chosen` of kind `key` in one new journal batch, on the calling (job) thread with its
// own connection, each item through pairs::Fixes (one job: all of it or none). An item counts as
// fixed only when every one of its steps worked, every move to Quarantine included. `roots` maps
// each item's first path to its library folder.
FixResult fix(const QString& db_path, const std::vector<Entry>& chosen, const QString& key,
              const std::map<QString, QString>& roots, const config::Json& settings,
              const std::function<void(int n, int total, const QString& name)>& progress,
              const std::function<bool()>& should_stop);

// The panel's heading and detail for a run of `key`, and whether it went well.
struct ResultText {
    QString head;
    QString detail;
    bool ok = true;
};
ResultText result_text(const FixResult& r, const QString& key);

// The rows of one kind: "File" (the path for people, "  + .cdg" for a loose pair) and "What's
// up".
class EntryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    // Every row's "What's up" is `why`, except that of an entry whose first path is in `other`:
    // `other_why`.
    void set_entries(std::vector<Entry> entries, const QString& why, QSet<QString> other = {},
                     const QString& other_why = {});
    const std::vector<Entry>& entries() const { return entries_; }
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    std::vector<Entry> entries_;
    QString why_;
    QSet<QString> other_;
    QString other_why_;
};

// Draws a path that does not fit its column without its start rather than its middle, so the
// song's own name at its end stays whole; the tooltip holds the whole path.
class PathDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

class PairsPage : public QWidget {
    Q_OBJECT
public:
    explicit PairsPage(services::Services& services, app::Shell& shell, QWidget* parent = nullptr);
    ~PairsPage() override;

    // Searches the index again in a job; only the newest search is shown.
    void load();
    // The fix for the chosen rows (all of the kind when none is selected), after one question.
    void apply();
    // The selected rows' entries in row order, or every entry of the kind when none is selected.
    std::vector<Entry> chosen() const;
    // The file of row `r`, "" outside the list.
    QString path_at(int r) const;

    // The parts tests look at.
    QComboBox* kind() const { return kind_; }
    QTableView* table() const { return table_; }
    EntryModel* model() const { return model_; }
    preview::Preview* preview_panel() const { return preview_; }
    QLabel* info() const { return info_; }
    activity::Activity* activity_panel() const { return activity_; }
    QPushButton* again_button() const { return again_; }
    QPushButton* go_button() const { return go_; }
    const Found& found() const { return found_; }
    bool searching() const { return shown_gen_ != gen_; }

private:
    void landed(std::uint64_t gen, const Found& res);
    void show_kind();
    void relabel();
    void done(const FixResult& r, const QString& key);

    services::Services& services_;
    QComboBox* kind_;
    QTableView* table_;
    EntryModel* model_;
    preview::Preview* preview_;
    QLabel* info_;
    activity::Activity* activity_;
    QPushButton* again_;
    QPushButton* go_;

    Found found_;
    std::vector<Entry> items_;  // every entry of the kind on show
    std::uint64_t gen_ = 0;     // the newest search started
    std::uint64_t shown_gen_ = 0;
    QPointer<worker::Job> job_;
    QPointer<worker::Job> undo_job_;
};

}  // namespace pairs_page
