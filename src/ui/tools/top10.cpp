/*
 * Draws the whole picture in one pass onto an opaque gradient: heading, period line, up to ten row
 * cards, then a rule and the footer. All text goes through one local lambda that sets font and pen
 * before measuring, so cutting and drawing always agree. Later calls paint over earlier ones, so
 * each card is filled before its texts.
 */
#include "ui/tools/top10.h"

#include <QFont>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QRectF>

namespace top10 {

QString footer() {
    return QStringLiteral("Made with Velmora Library  \u2022  velmora-library.example");
}

QString period_text(const QString& label) {
    QString t = label;
    t.replace(QStringLiteral("Last"), QStringLiteral("The last"));
    return t;
}

QImage picture(const showstats::Top<showstats::SongLabel>& songs, const QString& period_label,
               const QColor& gold) {
    QImage img(W, H, QImage::Format_ARGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient bg(0, 0, 0, H);
    bg.setColorAt(0, QColor(0x17, 0x18, 0x1f));
    bg.setColorAt(1, QColor(0x0d, 0x0e, 0x12));
    // A new QImage holds undefined pixels, so this fill has to cover all of it before the
    // translucent cards are blended on top.
    p.fillRect(QRect(0, 0, W, H), bg);
    const QColor text(0xf1, 0xf1, 0xf4);
    const QColor muted(0xa2, 0xa4, 0xb0);

    // One text in its box, vertically centred, cut with an ellipsis when too wide. The picture
    // asks for Segoe UI and falls back to Liberation Sans, so it looks alike where Segoe UI is
    // missing; colour emoji come from the system's emoji font.
    const auto line = [&p](int y, int h, const QString& s, const QColor& color, int px,
                           bool bold = true, Qt::Alignment align = Qt::AlignHCenter, int x = 70,
                           int w = 940) {
        QFont f;
        f.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Liberation Sans"),
                       QStringLiteral("Noto Color Emoji")});
        // Sized in pixels, not points, so the text keeps its proportion to the fixed-size picture
        // whatever the screen's DPI.
        f.setPixelSize(px);
        f.setBold(bold);
        p.setFont(f);
        p.setPen(color);
        const QString shown = p.fontMetrics().elidedText(s, Qt::ElideRight, w);
        p.drawText(QRectF(x, y, w, h), static_cast<int>(align | Qt::AlignVCenter), shown);
    };

    line(70, 90, QStringLiteral("TOP 10 KARAOKE SONGS"), gold, 72);
    line(165, 50, period_text(period_label), muted, 34, false);
    int rank = 0;
    for (const auto& [song, n] : songs) {
        // Counting before the test makes an eleventh song end the loop; with fewer than ten, the
        // lower rows simply stay empty.
        if (++rank > 10) break;
        // Rank 1 starts at 260 and rank 10 at 1160, whose card ends at 1248, ten pixels above the
        // rule at 1258.
        const int y = row_y(rank);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, rank % 2 == 1 ? 16 : 8));
        p.drawRoundedRect(QRectF(70, y, 940, 88), 18, 18);
        line(y, 88, QString::number(rank), gold, 46, true, Qt::AlignLeft, 90, 70);
        // Title and artist boxes run from x 170 to 870, exactly where the count's box begins, so a
        // long title is cut before it reaches the count.
        line(y + 8, 44, song.title, text, 38, true, Qt::AlignLeft, 170, 700);
        line(y + 46, 34, song.artist, muted, 28, false, Qt::AlignLeft, 170, 700);
        line(y, 88, QString::number(n) + QChar(0x00d7), gold, 36, true, Qt::AlignRight, 870, 120);
    }
    p.fillRect(QRect(70, 1258, 940, 2), QColor(255, 255, 255, 50));
    line(1268, 60, footer(), QColor(255, 255, 255, 150), 26, false);
    p.end();
    return img;
}

}  // namespace top10
