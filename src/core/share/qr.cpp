#include "core/share/qr.h"

#include <QByteArray>
#include <QColor>
#include <QPainter>

#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace qr {

namespace {
constexpr int kBorder = 2;
}

Matrix encode(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::unique_ptr<QRinput, decltype(&QRinput_free)> input(QRinput_new2(0, QR_ECLEVEL_M),
                                                            &QRinput_free);
    // Readers guess the character set of plain bytes (often as Shift JIS); a link with letters
    // beyond ASCII says it is UTF-8 (ECI 26), so it reads back exactly.
    bool ascii = true;
    for (const char c : bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(nullptr, &QRcode_free);
    if (input && (ascii || QRinput_appendECIheader(input.get(), 26) == 0) &&
        QRinput_append(input.get(), QR_MODE_8, static_cast<int>(bytes.size()),
                       reinterpret_cast<const unsigned char*>(bytes.constData())) == 0) {
        code.reset(QRcode_encodeInput(input.get()));
    }
    if (!code) {
        const int cause = errno;
        throw Error(
            cause,
            cause == ERANGE
                ? QStringLiteral("The link is too long for a QR code (%1 bytes).").arg(bytes.size())
                : QStringLiteral("The QR code couldn't be made."));
    }
    Matrix m;
    const int w = code->width;
    m.side = w + 2 * kBorder;
    m.dark.assign(std::size_t(m.side) * std::size_t(m.side), false);
    for (int y = 0; y < w; ++y) {
        for (int x = 0; x < w; ++x) {
            if (code->data[std::size_t(y) * std::size_t(w) + std::size_t(x)] & 1)
                m.dark[std::size_t(y + kBorder) * std::size_t(m.side) + std::size_t(x + kBorder)] =
                    true;
        }
    }
    return m;
}

void paint(QPainter& p, const QString& text, const QRectF& rect) {
    const Matrix m = encode(text);
    const double cell = std::min(rect.width(), rect.height()) / m.side;
    p.fillRect(rect, QColor(QStringLiteral("#ffffff")));
    const QColor black(QStringLiteral("#000000"));
    const int size = static_cast<int>(cell + 1);
    for (int y = 0; y < m.side; ++y) {
        for (int x = 0; x < m.side; ++x) {
            if (!m.at(x, y)) continue;
            p.fillRect(QRectF(static_cast<int>(rect.left() + x * cell),
                              static_cast<int>(rect.top() + y * cell), size, size),
                       black);
        }
    }
}

}  // namespace qr
