#include "core/share/questionnaire/pdf.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>
#include <string>

#include "core/base/config.h"
#include "platform/library.h"
#include "platform/platform.h"

namespace questionnaire::pdf {
namespace {

#ifndef _WIN32
constexpr const char* kModuleFile = "velmora-pdf.so";

// Where the writer's module is looked for: beside the program; in a development build also in
// the build tree's folder of the program, where test and bench programs find it.
QStringList module_paths() {
    QStringList paths;
    const QString program = platform::program_file();
    if (!program.isEmpty())
        paths << QFileInfo(program).dir().filePath(QString::fromLatin1(kModuleFile));
#ifdef VELMORA_PDF_MODULE_DIR
    if (!config::FROZEN())
        paths << QDir(QStringLiteral(VELMORA_PDF_MODULE_DIR))
                     .filePath(QString::fromLatin1(kModuleFile));
#endif
    return paths;
}

const Module* load() {
    QString why = QStringLiteral("%1 is missing").arg(QString::fromLatin1(kModuleFile));
    for (const QString& path : module_paths()) {
        if (!QFileInfo::exists(path)) continue;
        try {
            const platform::Library lib(QFile::encodeName(path).toStdString());
            return lib.function<const Module* (*)()>("velmora_pdf_module")();
        } catch (const std::runtime_error& e) {
            why = QString::fromLocal8Bit(e.what());
        }
    }
    throw Error(0, QStringLiteral("The PDF writer could not be loaded (%1).").arg(why));
}
#else
const Module* load() { return velmora_pdf_module(); }
#endif

}  // namespace

std::unique_ptr<Writer> open(double width, double height) {
    // A failed load is tried again at the next document.
    static const Module* module = load();
    return module->open(width, height);
}

}  // namespace questionnaire::pdf
