#include "platform/library.h"

#include <dlfcn.h>

#include <stdexcept>

namespace platform {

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

}  // namespace platform
