#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "ui/look/visuals.h"

class QMimeData;
class QTimer;

namespace player_page {

// The drag format that carries the exact paths of dragged songs, one per line, UTF-8.
inline const QString PATHS_MIME = QStringLiteral("application/x-velmora-paths");
// The drag format that stands for the playlist being built on the Playlists page.
inline const QString CURRENT_PLAYLIST_MIME =
    QStringLiteral("application/x-velmora-current-playlist");

// The music analyser: 40 bands with falling peak caps, smoothed on a 33 ms timer and painted in
// the chosen visualizer style. With a drop handler it is also a drop target for songs ("Drop to
// play now"). It keeps numbers only; every frame is drawn whole from them. UI thread only.
class Spectrum : public QWidget {
public:
    static constexpr int kBands = 40;
    static constexpr int kTickMs = 33;

    // The current level of each band, low to high, or none for silence.
    using Source = std::function<std::optional<std::vector<double>>()>;
    using OnDrop = std::function<void(const QMimeData& mime)>;
    // The latest block of output samples for the oscilloscope style, or an empty scope.
    using ScopeFn = std::function<visuals::Scope()>;

    // `source` is asked on every tick. Without `on_drop` the widget refuses every drop.
    explicit Spectrum(Source source, OnDrop on_drop = {}, QWidget* parent = nullptr);

    // One step of the timer: a band that gets louder jumps to its new level; a quieter one
    // keeps 82 % of its height; a cap sinks by 0.012 a tick but never below its band. Values
    // past the 40th are ignored; a shorter list leaves the other bands as they are.
    void tick();

    const std::vector<double>& levels() const { return levels_; }
    const std::vector<double>& peaks() const { return peaks_; }
    const QString& style_key() const { return style_key_; }
    void set_style_key(const QString& key) { style_key_ = key; }
    const ScopeFn& scope_fn() const { return scope_fn_; }
    void set_scope_fn(ScopeFn fn) { scope_fn_ = std::move(fn); }
    // True while an accepted drag is over the widget.
    bool hint() const { return hint_; }
    QTimer* timer() const { return timer_; }

protected:
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dragLeaveEvent(QDragLeaveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    Source source_;
    OnDrop on_drop_;
    bool hint_ = false;
    std::vector<double> levels_;
    std::vector<double> peaks_;
    QString style_key_ = visuals::DEFAULT;
    ScopeFn scope_fn_;
    QElapsedTimer t0_;
    QTimer* timer_;
};

}  // namespace player_page
