#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/library/kinds.h"
#include "core/library/search.h"
#include "ui/pages/player/finder_logic.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace worker {
class Job;
}

namespace player {

struct Context;
class SongList;
class UpNext;

// What one background job works out per search index, so nothing proportional to the library
// runs on the UI thread: the catalog by kind (for the overrides it was given), the case-folded
// CD+G stems, the first 2,000 songs A to Z and the song of every indexed file.
struct Warm {
    std::shared_ptr<const search::Index> index;  // the index it was made for
    kinds::Catalog catalog;
    int overrides = 0;  // entries of the override map it was built with
    int gen = 0;        // override generation it was built at
    QSet<QString> cdg_stems;
    std::vector<search::SongRef> az;
    search::FileSongs files;  // indexed path -> its song
};
using WarmPtr = std::shared_ptr<Warm>;

// What a new warm state may share with the one in hand: copies of its lists, which share their
// texts and stay as they are while the page changes its own.
struct Lent {
    QList<kinds::Row> all;
    QSet<QString> cdg_stems;
};

// Builds the warm state for `index` from the database at `db_path`. Job thread. `previous`,
// the lists in hand (their own copies), lends the new lists the texts that did not change.
WarmPtr build_warm(const QString& db_path, std::shared_ptr<const search::Index> index,
                   const QHash<QString, QString>& overrides, int gen,
                   paths::Style style = paths::host_style(), const Lent& previous = {});

// Re-files the catalog rows of `paths` (case-folded keys) after an override change, in place:
// each row's karaoke flag is `karaoke(path)` and the kind lists are made again from `all`, in
// its order.
void patch(kinds::Catalog& catalog, const QSet<QString>& folded,
           const std::function<bool(const kinds::Row&)>& karaoke,
           paths::Style style = paths::host_style());

// The Library tab: the kind buttons, the search box, the count note and the results, searched
// on every keystroke. The widgets are the page's; this object fills and reads them.
class Finder : public QObject {
    Q_OBJECT
public:
    struct Widgets {
        QLineEdit* q = nullptr;
        QLabel* count = nullptr;
        SongList* results = nullptr;
        std::map<QString, QPushButton*> kinds;  // by kind key
    };
    Finder(Context& ctx, UpNext& up, Widgets widgets, QObject* parent = nullptr);

    // The chosen kind ("all" when the stored one is none of the four).
    const QString& kind() const { return kind_; }

    // Refills the results and the note for `text`.
    void search(const QString& text);
    // Enter (row 0) and "▶ Play" (none: the picked rows) replace Up next with the results.
    void play_results(std::optional<int> row);
    // "+ Up next": the picked results go to the end of Up next.
    void queue_results();
    // A kind button: checks it alone, stores the kind in the settings map and searches again.
    void set_kind(const QString& key);
    // Files `paths` under `kind` ("karaoke", "video", "audio"; none: automatic), saves the
    // settings, re-files the catalog and searches again.
    void set_override(const QStringList& paths, const std::optional<QString>& kind);
    // The selected results' paths, or the first row's when none is selected.
    QStringList selected_paths() const;

    // Starts the background build when the library is ready and the warm state is stale (one
    // build at a time; one landing stale starts the next).
    void warm();
    // The warm state in hand: the current index's, or an older one while the new one is built
    // (null before the first lands). Starts the build when stale.
    const Warm* state();
    // Whether `w` was made for the current index and overrides.
    bool fresh(const Warm* w) const;
    // The karaoke test for the current index.
    KaraokeTest karaoke_test();
    // The live override map of the settings.
    QHash<QString, QString> overrides() const;
    // The song the index holds for `path`, or a null record.
    search::SongRef song_of(const QString& path);

private:
    void fill(const Found& found);

    Context& ctx_;
    UpNext& up_;
    Widgets w_;
    QString kind_;
    int ov_gen_ = 0;
    WarmPtr warm_;
    QPointer<worker::Job> job_;
    bool research_ = false;  // a search ran on stale lists: run it again when fresh ones land
};

}  // namespace player
