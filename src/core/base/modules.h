#pragma once

#include <QString>

// The program's own modules: parts built as shared libraries of their own (velmora-pdf.so,
// velmora-media.so) so that the libraries they stand on load at their first use, not at the
// program's start. Each has one entry function returning its table.
namespace modules {

// The entry `entry` of the module `file`, looked for beside the program and, in a development
// build, in `build_folder` (the build tree's folder of the module, where test and bench programs
// find it). Loading and finding the entry once is the caller's to keep. Throws
// std::runtime_error with the reason ("velmora-media.so is missing", or the system's) when no
// copy can be loaded.
void* entry(const QString& file, const QString& build_folder, const char* entry);

// What the entry `entry` of the module `file` returns: the module's table of type `Table`.
template <typename Table>
const Table* table(const QString& file, const QString& build_folder, const char* entry) {
    return reinterpret_cast<const Table* (*)()>(modules::entry(file, build_folder, entry))();
}

}  // namespace modules
