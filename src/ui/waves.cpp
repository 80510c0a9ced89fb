/*
 * Holds the look in force and the count of running jobs as state shared by the whole program, and
 * sets up the header strip.
 */
#include "ui/waves.h"

#include <QPainter>

namespace waves {
namespace {
QString current = DEFAULT;
int jobs = 0;
}  // namespace

const std::vector<Style>& STYLES() {
    static const std::vector<Style> rows = {
        {QStringLiteral("eq"), QStringLiteral("Equalizer bars"),
         QStringLiteral("Gold level meters along the bottom")},
    };
    return rows;
}

QString style() { return current; }

void set_style(const QString& key) { current = key.isEmpty() ? DEFAULT : key; }

// An end reported at zero is dropped, so the next start still counts as one.
void job(int delta) { jobs = std::max(0, jobs + delta); }

void draw(QPainter&, const QRectF&, const QString&, double, double) {}

WaveHeader::WaveHeader(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("waveheader"));
    // Without this attribute a QWidget subclass does not paint a style sheet's background.
    setAttribute(Qt::WA_StyledBackground, true);
}

WaveHeader::~WaveHeader() = default;

void WaveHeader::busy(bool on) { busy_ = on; }

}  // namespace waves
