/*
 * Turns a library's file name into the address of one of its functions by trying up to two places
 * in order, the program's own folder and then the build folder, and returning from the first copy
 * that loads and has the function.
 */
#include "core/base/modules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <stdexcept>
#include <string>

#include "core/base/config.h"
#include "platform/library.h"
#include "platform/platform.h"

namespace modules {

void* entry(const QString& file, const QString& build_folder, const char* entry) {
    QStringList places;
    const QString program = platform::program_file();
    if (!program.isEmpty()) places << QFileInfo(program).dir().filePath(file);
    if (!build_folder.isEmpty() && !config::FROZEN()) places << QDir(build_folder).filePath(file);
    std::string why = file.toStdString() + " is missing";
    for (const QString& place : places) {
        if (!QFileInfo::exists(place)) continue;
        try {
            const platform::Library lib(QFile::encodeName(place).toStdString());
            return lib.function<void*>(entry);
        } catch (const std::runtime_error& e) {
            // A copy that fails does not end the search: the next place is still tried, and the
            // latest failure's text replaces "is missing".
            why = e.what();
        }
    }
    throw std::runtime_error(why);
}

}  // namespace modules
