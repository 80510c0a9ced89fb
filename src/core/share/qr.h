#pragma once

#include <QRectF>
#include <QString>

#include <vector>

#include "core/base/error.h"

class QPainter;

// QR codes painted straight onto a page as filled squares: no picture is made in between.
namespace qr {

// A text the largest QR code cannot hold at error correction M.
class Error : public core::Error {
public:
    using core::Error::Error;
};

// The module grid of a QR code, its 2-module light border included: `side` cells a side, row by
// row from the top-left; true for a dark module.
struct Matrix {
    int side = 0;
    std::vector<bool> dark;
    bool at(int x, int y) const {
        return dark[std::size_t(y) * std::size_t(side) + std::size_t(x)];
    }
};

// Encodes the UTF-8 bytes of `text` at error correction M in the smallest version that holds
// them. Throws `Error` when none does.
Matrix encode(const QString& text);

// Paints the code of `text` into `rect` from its top-left corner: the whole of `rect` white,
// then each dark module as a black square placed on whole units and one unit larger than a cell,
// so that neighbours overlap without gaps. The text is encoded before anything is painted, so a
// text that fails paints nothing.
void paint(QPainter& p, const QString& text, const QRectF& rect);

}  // namespace qr
