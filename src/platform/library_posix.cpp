#include "platform/library.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <stdexcept>

namespace platform {
namespace {

std::mutex g_files_mutex;
std::map<std::string, std::string> g_files;  // set only by tests; guarded by g_files_mutex

std::string file_to_load(const std::string& file) {
    std::lock_guard lock(g_files_mutex);
    const auto it = g_files.find(file);
    return it == g_files.end() ? file : it->second;
}

}  // namespace

Library::Library(const std::string& file) : file_(file) {
    const std::string path = file_to_load(file);
    // Local: the names it defines never stand in for the program's own or another library's.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = dlerror();
        throw std::runtime_error(why ? std::string(why) : path + ": it could not be loaded");
    }
}

void* Library::find(const char* name) const { return dlsym(handle_, name); }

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
