#pragma once

#include <QDialog>
#include <QFrame>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTableWidget>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/paths.h"
#include "core/library/plays.h"
#include "core/moves/space.h"
#include "core/moves/trim.h"
#include "ui/shell/shell.h"

class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace app {
class Shell;
}
namespace services {
class Services;
}
namespace activity {
class Activity;
}
namespace bars {
struct Row;
}
namespace worker {
class Job;
}

// The Disk space tool: where the room on the library's drives goes (four bar charts), the
// "Trim the fat" cards with their finders, a folder drill-down with the biggest files, a review
// dialog, and moves to Quarantine or an archive folder through the undo journal. Every look at
// the index or the disk runs in a job; the page only draws what the jobs hand back. Nothing here
// deletes a file. UI thread only.
namespace space_page {

// The most records the review dialog lists.
inline constexpr int REVIEW_CAP = 3000;

// One listed file: what the finders and the folder view give, with the other half of its MP3+G
// pair (found on the job's thread) so the table never looks at the disk.
struct Record : trim::Item {
    QString partner;  // "" when none sits beside it
};
using Records = std::vector<Record>;

// Looks for each record's MP3+G partner on disk; for job threads. Only the first `limit` get
// looked at (the rest are never listed).
void find_partners(Records& records, std::size_t limit = REVIEW_CAP);
Records records_of(std::vector<trim::Item> items, std::size_t partners = REVIEW_CAP);

// Month and year of a time stamp in English whatever the locale ("Mar 2021"); "" for none or 0.
QString date(std::optional<double> ts);

// What one adding-up hands the page.
struct Loaded {
    space::Report report;
    plays::History hist;
    QStringList sources;
    trim::Stale stale;    // its items moved into `stale_items`
    Records stale_items;  // the stale songs with their partners
    trim::Shrinkable shrink;
};

// What a player tells about the file it holds, so a move can stop it first. The Player page does
// not offer this, so only a double set with `set_player_for_tests` is asked.
class PlayerFiles {
public:
    virtual ~PlayerFiles() = default;
    virtual QString open_path() const = 0;     // the file open in its media player, "" for none
    virtual QString loading_path() const = 0;  // the file being decoded, "" for none
    virtual void stop() = 0;
};

// What the Convert tool offers the trim cards, through the shell: its format box and a way to
// add files to its list. A Convert page that offers this is filled; else nothing.
using ConvertTarget = app::FileConvert;

// Files with a tick box each. Double-click plays; right-click: play, show in folder. Row i is
// record i; the tick state lives only in column 0.
class FileTable : public QTableWidget {
    Q_OBJECT
public:
    // `extra`: the heading of a column showing each record's `why` in place of "Last played"
    // and "Added"; empty for those two.
    explicit FileTable(Records items, bool checked = false, const QString& extra = {});

    const Records& items() const { return items_; }
    void set_all(bool on);
    // The ticked records, in row order.
    Records checked() const;

private:
    void menu(const QPoint& pos);
    Records items_;
};

class SpacePage;

// One way to free space: what it is, how much, and its buttons.
class Card : public QFrame {
    Q_OBJECT
public:
    Card(const QString& icon, const QString& title, const QString& text,
         const QList<QWidget*>& buttons = {});
    // Either may be left empty: what is left out stays.
    void set(const QString& title = {}, const QString& text = {});
    QLabel* title() const { return title_; }
    QLabel* text() const { return text_; }
    QHBoxLayout* btns() const { return btns_; }

private:
    QLabel* title_;
    QLabel* text_;
    QHBoxLayout* btns_;
};

// Lists candidate files with a tick box each; "Move to Quarantine" or "Archive to another
// drive…" checks the choice, closes and hands the ticked records to the page's move. Moves
// nothing itself.
class ReviewDialog : public QDialog {
    Q_OBJECT
public:
    ReviewDialog(SpacePage* page, const QString& title, const QString& intro, const Records& items,
                 bool checked = false, const QString& extra = {},
                 const QString& label = QStringLiteral("Trim the fat"));

    FileTable* table() const { return table_; }
    QLabel* head() const { return head_; }
    QLabel* sum() const { return sum_; }
    QPushButton* arch() const { return arch_; }
    QPushButton* quar() const { return quar_; }

    void count();
    void to_quarantine();
    void to_archive();

private:
    // Hands the records on unless the page refuses (it says why); accepts only when handed.
    void hand_over(const Records& ticked, const QString& dest);

    QPointer<SpacePage> page_;
    QString label_;
    QLabel* head_;
    FileTable* table_;
    QLabel* sum_;
    QPushButton* arch_;
    QPushButton* quar_;
};

// Whether the folder `picked` lies in or is one of `library_folders` (slash direction, letter
// case and trailing separators aside; a whole-drive library folder holds everything on it).
bool inside_library(const QString& picked, const QStringList& library_folders,
                    paths::Style style = paths::host_style());
// The drive part of a path, lower-cased ("d:", "\\server\share").
QString drive_of(const QString& path, paths::Style style = paths::host_style());

// What the panel shows when a move lands: title, detail, whether it went well, and whether
// there is anything to undo.
struct MoveText {
    QString head;
    QString detail;
    bool ok = true;
    bool undo = false;
};
MoveText move_text(const trim::MoveResult& res, const QString& dest);

// The Disk space page.
class SpacePage : public QWidget {
    Q_OBJECT
public:
    explicit SpacePage(services::Services& services, app::Shell& shell, QWidget* parent = nullptr);
    ~SpacePage() override;

    services::Services& services() { return services_; }

    // Adds the library up again in a job; the newest adding-up alone is drawn.
    void load();
    // Opens `folder` inside the page; `push` records the current place for Back.
    void open_folder(const QString& folder, bool push = true);
    void go_back();
    void crumb(const QString& key);
    // Moves `items` to Quarantine (`dest` empty) or into the archive folder `dest`, through the
    // journal in a job. Returns "" when the move started, else the sentence why it did not (one
    // move at a time).
    QString run_move(const Records& items, const QString& dest, const QString& label);
    // The sentence why a move cannot start now, "" when it can.
    QString move_refusal() const;
    void set_years(int years);

    // The finders and hand-offs of the trim cards.
    void find_junk();
    void find_zips();
    void review_stale();
    void convert(const QStringList& paths, const QString& fmt);
    void open_fix(int kind);
    void empty_quarantine();

    // Test seams: `hook` runs on the adding-up's thread before its work, with the years it
    // works for; `player` stands in for the Player page.
    void set_load_hook_for_tests(std::function<void(double years)> hook) {
        load_hook_ = std::move(hook);
    }
    void set_player_for_tests(PlayerFiles* player) { player_ = player; }

    // State tests look at.
    const QString& folder() const { return folder_; }
    const std::vector<QString>& trail() const { return trail_; }
    const std::map<QString, QString>& links() const { return links_; }
    const std::shared_ptr<const Loaded>& report() const { return r_; }
    int years() const { return years_; }
    bool load_pending() const { return pending_gen_ != shown_gen_; }
    QLabel* head() const { return head_; }
    QLabel* where() const { return where_; }
    QPushButton* back_button() const { return back_; }
    QPushButton* explore_button() const { return explore_; }
    activity::Activity* activity_panel() const { return activity_; }
    QVBoxLayout* body() const { return body_; }
    Card* junk_card() const { return junk_card_; }
    Card* zip_card() const { return zip_card_; }
    FileTable* folder_table() const { return folder_table_; }
    const QList<QPointer<worker::Job>>& jobs() const { return jobs_; }

private:
    using Done = std::function<void(const QVariant&)>;
    // Runs `work` as a job whose result goes to `done`; a failure shows in the head line, then
    // goes to `failed` when given.
    void run(std::function<QVariant(worker::Job&)> work, Done done,
             std::function<void()> failed = {});
    void loaded(std::uint64_t gen, const std::shared_ptr<const Loaded>& r);
    void clear();
    void title(const QString& text);
    void section(const QString& title, std::vector<bars::Row> rows,
                 const QString& colour = QStringLiteral("#f2a33a"),
                 std::optional<double> top = std::nullopt, std::function<void(int)> on_click = {});
    QPushButton* btn(const QString& text, std::function<void()> fn);
    void overview();
    void trim_cards(const Loaded& r);
    void crumbs();
    void show_folder(const trim::FolderView& v, const Records& files);
    void swap_btns(Card* card, const QList<QWidget*>& btns);
    void found(bool junk, const trim::List& list, const Records& records);
    void open_review(const QString& title, const QString& intro, const Records& items, bool checked,
                     const QString& extra, const QString& label);
    void moved(const trim::MoveResult& res, const QString& dest);
    void undo(const QString& batch);
    // Indexes again the files an undone batch put back, then adds everything up again.
    void reindex(const QString& batch);
    QStringList library_folders() const;

    services::Services& services_;
    app::Shell& shell_;
    QPushButton* back_;
    QLabel* where_;
    QPushButton* explore_;
    QLabel* head_;
    activity::Activity* activity_;
    QVBoxLayout* body_;

    QString folder_;              // "" while the overview is on show
    std::vector<QString> trail_;  // places left, oldest first; "" for the overview
    std::map<QString, QString> links_;
    std::shared_ptr<const Loaded> r_;
    int years_ = 2;
    std::uint64_t pending_gen_ = 0;  // the newest adding-up started
    std::uint64_t shown_gen_ = 0;    // the adding-up on show
    QList<QPointer<worker::Job>> jobs_;
    QPointer<Card> junk_card_;
    QPointer<Card> zip_card_;
    QPointer<QPushButton> stale_btn_;
    QPointer<FileTable> folder_table_;
    QPointer<worker::Job> move_job_;
    QPointer<worker::Job> undo_job_;
    std::function<void(double years)> load_hook_;
    PlayerFiles* player_ = nullptr;
};

}  // namespace space_page
