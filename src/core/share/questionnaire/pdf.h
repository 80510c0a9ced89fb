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

// A new document with one page of `width` x `height` points. Throws questionnaire::Error when
// the PDF writer cannot be loaded.
std::unique_ptr<Writer> open(double width, double height);

// What the PDF writer hands the program. Outside Windows the writer is a module of its own,
// beside the program, loaded at the first document: the PDF library it stands on is then no
// part of the program's start.
struct Module {
    std::unique_ptr<Writer> (*open)(double width, double height);
};

}  // namespace questionnaire::pdf

// The PDF writer's one entry, found by this name in its module.
extern "C" const questionnaire::pdf::Module* velmora_pdf_module();
