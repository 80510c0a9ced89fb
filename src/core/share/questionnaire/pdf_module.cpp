/*
 * Opens a PDF writer through the module's function table, which is loaded from a shared library
 * or, on Windows, taken from a direct call.
 */
#include "core/share/questionnaire/pdf.h"

#include <stdexcept>

#include "core/base/modules.h"

namespace questionnaire::pdf {
namespace {

#ifndef _WIN32
const Module* load() {
    try {
        return modules::table<Module>(QStringLiteral("velmora-pdf.so"),
#ifdef VELMORA_PDF_MODULE_DIR
                                      QStringLiteral(VELMORA_PDF_MODULE_DIR),
#else
                                      QString(),
#endif
                                      "velmora_pdf_module");
    } catch (const std::runtime_error& e) {
        // Loader failures become questionnaire::Error, the type callers of open expect; what() is
        // decoded as text in the system's local encoding.
        throw Error(0, QStringLiteral("The PDF writer could not be loaded (%1).")
                           .arg(QString::fromLocal8Bit(e.what())));
    }
}
#else
const Module* load() { return velmora_pdf_module(); }
#endif

}  // namespace

std::unique_ptr<Writer> open(double width, double height) {
    // A failed load is tried again at the next document.
    static const Module* module = load();
    // The module stays loaded between documents, while each call makes a new writer that the
    // caller owns.
    return module->open(width, height);
}

}  // namespace questionnaire::pdf
