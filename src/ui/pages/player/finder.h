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
class Searcher;
struct TimedListing;
class SongList;
class UpNext;

// What one background job works out per search index, so nothing proportional to the library
// runs on the UI thread: the catalog by kind (for the overrides it was given), the case-folded
// CD+G stems, the first 2,000 songs A to Z, the song of every indexed file and which indexed
// files are karaoke by their names.
struct Warm {
    std::shared_ptr<const search::Index> index;  // the index it was made for
    kinds::Catalog catalog;
    int overrides = 0;               // entries of the override map it was built with
    QHash<QString, QString> chosen;  // that map with its choices carried along the renames
    int gen = 0;                     // override generation it was built at
    QSet<QString> cdg_stems;
    std::vector<search::SongRef> az;
    search::FileSongs files;  // indexed path -> its song
    // The karaoke test of every indexed file by its name and its lyrics partner, the user's
    // choices left out (see KaraokeTest::automatic).
    std::shared_ptr<const std::vector<bool>> automatic;
    std::shared_ptr<const FileFacts> facts;  // of every indexed file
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
// on every keystroke. The widgets are the page's; this object fills and reads them. A search is
// worked out on the finder's own search thread, one at a time: the list shows the answer to the
// latest text, a text typed over before its search began is never searched, and an answer to
// text typed over meanwhile is dropped.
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
    ~Finder() override;  // waits for a search under way to end

    // The chosen kind ("all" when the stored one is none of the four).
    const QString& kind() const { return kind_; }

    // Refills the results and the note for `text` once its search lands (the loading note at
    // once while the library loads).
    void search(const QString& text);
    // A search that adds letters to the text whose index answer is listed is answered on this
    // thread while the answers before it took at most `ms` (8 unless set).
    void set_at_once_ms(double ms) { at_once_ms_ = ms; }
    // Whether the list does not show the latest search's answer yet.
    bool pending() const { return shown_ != asked_; }
    // Enter (row 0) and "▶ Play" (none: the picked rows) replace Up next with the results. Row
    // 0, or the first row when none is picked, is that of the text as typed: a search still on
    // its way is worked out at once.
    void play_results(std::optional<int> row);
    // "+ Up next": the picked results (or the first, as for `play_results`) go to the end of Up
    // next.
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
    void fill(const Listing& listing);
    void fill(Listing&& listing);
    // What the search for `text` reads, or none when the loading note (shown here) answers it.
    std::optional<Ask> ask_for(const QString& text);
    // Hands `ask`, search number `asked`, to the search thread.
    void start(Ask ask, int asked);
    // Whether the search thread has a search of this finder to answer.
    bool finding() const { return on_way_ != 0; }
    // Takes in the search thread's answer to search number `asked` (none: it failed).
    void landed(int asked, std::optional<TimedListing> answer);
    // Searches `text` and lists the answer now, on this thread.
    void search_now(const QString& text);
    // Lists the latest search's answer now when it has not landed yet.
    void catch_up();
    // Takes in how long an answer took to work out.
    void took_ms(double ms);
    // Notes that the list shows the answer to `ask`, asked for `text`.
    void listed(const QString& text, const Ask& ask);
    // Whether no result row is selected.
    bool nothing_picked() const;
    // What an answer to a one-letter search depends on besides the letter, as it is now.
    struct KeptFor {
        std::weak_ptr<const search::Index> index;
        int gen = 0;
        QString kind;
        std::map<QString, int> picks;  // the index's picks, which rank its answers
        // Whether an answer made for this holds for `now` (its index still alive).
        bool holds(const KeptFor& now) const;
    };
    KeptFor kept_for() const;
    // The answer kept for the one-letter search `ask`, or null (the kept answers of another
    // index, choices, kind or picks are let go of).
    const Listing* kept(const Ask& ask);
    // Keeps `listing`, the answer to the one-letter search `words` made for `made_for`.
    void keep(const QString& words, const KeptFor& made_for, const Listing& listing);

    Context& ctx_;
    UpNext& up_;
    Widgets w_;
    QString kind_;
    int ov_gen_ = 0;
    WarmPtr warm_;
    QPointer<worker::Job> job_;
    bool research_ = false;  // a search ran on stale lists: run it again when fresh ones land
    QString text_;           // the latest search's text
    int asked_ = 0;          // number of the latest search
    int shown_ = 0;          // number of the search the list shows
    std::unique_ptr<Searcher> searcher_;  // made at the first search it answers
    int on_way_ = 0;       // number of the latest search handed to it, until its answer lands
    QString handed_text_;  // the text of that search
    Ask handed_;           // what it asks for, without the lists
    // The text the list shows the index's answer for; none when it shows the A-Z list, a
    // catalog or the loading note, whose cost says nothing of a search's.
    std::optional<QString> listed_words_;
    // The time the answers took, the latest and the slower ones before it fading by half at
    // each answer: a narrowing search is worked out on this thread only while it is short.
    double answer_ms_ = 0;
    double at_once_ms_ = 8;
    // The answers to one-letter searches of the index, which most searches begin with and
    // which read the most songs; kept while what they were made for holds.
    static constexpr size_t kKeptMost = 64;
    KeptFor kept_for_;
    std::map<QString, Listing> kept_;     // by the letter
    std::optional<KeptFor> handed_keep_;  // what the search handed over is kept for, if kept
};

}  // namespace player
