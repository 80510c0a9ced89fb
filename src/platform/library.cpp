#include "platform/library.h"

#include <map>
#include <mutex>
#include <stdexcept>

// What both twins share: the files tests load instead, and the look-up that must find a name.
namespace platform {
namespace {

std::mutex g_files_mutex;
std::map<std::string, std::string> g_files;  // set only by tests; guarded by g_files_mutex

}  // namespace

std::string Library::file_to_load(const std::string& file) {
    std::lock_guard lock(g_files_mutex);
    const auto it = g_files.find(file);
    return it == g_files.end() ? file : it->second;
}

void* Library::required(const char* name) const {
    void* address = find(name);
    if (!address) throw std::runtime_error(file_ + " has no " + name);
    return address;
}

void set_library_file(const std::string& file, const std::string& instead) {
    std::lock_guard lock(g_files_mutex);
    if (instead.empty())
        g_files.erase(file);
    else
        g_files[file] = instead;
}

}  // namespace platform
