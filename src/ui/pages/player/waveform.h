#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace player_page {

// The seek strip under the screen: the whole song's outline as thin bars, the played part in
// the accent colour, the rest dim, and a light line at the play position. A click, or a drag
// with the left button held, seeks there. It knows nothing of songs: the page feeds it the
// outline and the position and hands its seeks on. UI thread only.
class Waveform : public QWidget {
public:
    // Called with the fraction of the song (0 to 1) the user picked.
    explicit Waveform(std::function<void(double)> on_seek, QWidget* parent = nullptr);

    // The song's outline (heights 0 to 1 from start to end), or none; repaints.
    void set_peaks(std::optional<std::vector<double>> peaks);
    const std::optional<std::vector<double>>& peaks() const { return peaks_; }
    // Stores the played fraction when it moved by more than 0.0005 (then repaints); a smaller
    // move changes nothing.
    void set_pos(double f);
    double pos() const { return pos_; }

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void jump(const QMouseEvent* e);

    std::function<void(double)> on_seek_;
    std::optional<std::vector<double>> peaks_;
    double pos_ = 0.0;
};

}  // namespace player_page
