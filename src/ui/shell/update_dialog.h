#pragma once

#include <QString>

#include <functional>

#include "core/base/config.h"

namespace app {
class MainWindow;
}

// What the user sees of program updates: the answer to a check, the offer of a new version and
// the download dialog that fetches, verifies and starts its installer, then quits the program.
// Only one update is under way at a time. UI thread only.
namespace update_dialog {

// Asks the update service for a newer version and returns at once. A quiet check speaks only to
// offer an update, and while `is_busy` says music plays it asks again ten minutes later; a check
// the user asked for always answers. Nothing is asked outside the installed build.
void check(app::MainWindow& win, bool quiet, std::function<bool()> is_busy = {});

// Shows the offer of `feed`'s version; "Update now" opens the download dialog.
void offer(app::MainWindow& win, const config::Json& feed);

// Opens the download dialog for `feed`'s installer and starts the download in a job; returns at
// once. When the verified installer has arrived and no other job runs, it is started and the
// program quits.
void download(app::MainWindow& win, const config::Json& feed);

// Any value made safe inside rich text: "&", "<" and ">" escaped; null, false, 0, "" and empty
// lists or maps give "".
QString esc(const config::Json& value);

// True while an offer box or a download dialog is open.
bool under_way();

// What tests replace: the retry delay of a quiet check that found music playing, the offer box
// (true for "Update now"), the installer's start (throws with the reason when it cannot start)
// and the quit that follows it.
struct Seams {
    int retry_ms = 600000;
    std::function<bool(app::MainWindow& win, const QString& text, const QString& informative)>
        offer_box;
    std::function<void(const QString& path, const config::Json& info)> start_installer;
    std::function<void()> quit;
};
Seams& seams();

}  // namespace update_dialog
