#pragma once

#include <QString>
#include <QWidget>

#include <vector>

class QPainter;
class QRectF;

// The animated page headers: six looks drawn by `draw`, one look in force for the whole
// program, and the header strip pages put their titles on. UI thread only.
namespace waves {

struct Style {
    QString key;
    QString label;
    QString description;
};

// The six looks in the order the Themes page shows them.
const std::vector<Style>& STYLES();
inline const QString DEFAULT = QStringLiteral("eq");

// The look in force; `set_style` takes an unknown key as DEFAULT and repaints every header.
QString style();
void set_style(const QString& key);

// Running background jobs anywhere in the program (+1 on start, -1 on end); never below 0.
void job(int delta);

// Paints one frame of look `key` into `r`; keeps no state.
void draw(QPainter& p, const QRectF& r, const QString& key, double phase, double energy);

// The animated strip at the top of a page (object name "waveheader"); the page installs its
// own layout of labels on it.
class WaveHeader : public QWidget {
    Q_OBJECT
public:
    explicit WaveHeader(QWidget* parent = nullptr);
    ~WaveHeader() override;

    // Livelier while its own page works.
    void busy(bool on);

private:
    bool busy_ = false;
};

}  // namespace waves
