#pragma once

#include <QByteArray>

#include <memory>

#include "core/share/questionnaire.h"

// The PDF canvas of the questionnaire: the one place that talks to the PDF library, so its
// types stay out of every other file.
namespace questionnaire::pdf {

class Writer : public Canvas {
public:
    // The whole document as PDF bytes; the canvas is spent afterwards. Throws
    // questionnaire::Error when the library cannot write it.
    virtual QByteArray finish() = 0;
};

// A new document with one page of `width` x `height` points.
std::unique_ptr<Writer> open(double width, double height);

}  // namespace questionnaire::pdf
