#pragma once

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;
class QTimer;

namespace player_page {

class PlayerPage;
class Spectrum;

// Where a window of geometry `g` goes so that it can be seen: its own place when some screen
// (of `screens`, whole screen areas) holds its centre, else centred on `primary` (the primary
// screen's area less its task bars), its size kept.
QPoint keep_on_screen(const QRect& g, const std::vector<QRect>& screens, const QRect& primary);

// The small always-on-top window that stands in for the whole program: the song, an analyser,
// Previous, Play / pause and Next, the time, and "Full view". It holds no playback state: four
// times a second it copies what it shows from the page, and its buttons call the page's
// transport. Closing it in any way stores its geometry, saves the settings (a failed save is
// logged and the close goes on), brings the main window back and deletes the window. UI thread.
class MiniPlayer : public QWidget {
public:
    static constexpr int kSyncMs = 250;

    explicit MiniPlayer(PlayerPage& page);

    // Copies the song line (elided to the title's width, at least 80 px; "Nothing playing"
    // when the page shows none), the time, the play button's look and the analyser style.
    void sync();
    // Moves the window to the primary screen when no screen holds its centre.
    void keep_on_screen();
    // "Full view": closes the window.
    void back_to_full();

    QLabel* title() const { return title_; }
    QLabel* time() const { return time_; }
    Spectrum* spec() const { return spec_; }
    QPushButton* b_prev() const { return b_prev_; }
    QPushButton* b_play() const { return b_play_; }
    QPushButton* b_next() const { return b_next_; }
    QPushButton* full() const { return full_; }
    QTimer* timer() const { return t_; }

protected:
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    QPointer<PlayerPage> page_;
    QLabel* title_;
    Spectrum* spec_;
    QPushButton* b_prev_;
    QPushButton* b_play_;
    QPushButton* b_next_;
    QLabel* time_;
    QPushButton* full_;
    QTimer* t_;
};

}  // namespace player_page
