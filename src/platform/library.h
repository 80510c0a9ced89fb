#pragma once

#include <string>

// Shared libraries loaded while the program runs, on the first use of what they serve, rather
// than by the system at start-up: a library that only later work needs costs nothing before the
// window is up.
namespace platform {

// One loaded shared library. It stays loaded until the process ends, whatever becomes of this
// object: functions found in it, and callbacks or threads it started, stay valid.
class Library {
public:
    // Loads `file`: a bare name is looked for where the system looks for libraries, a path is
    // taken as it is. Throws std::runtime_error with the file and the system's reason when it
    // cannot be loaded.
    explicit Library(const std::string& file);

    // The address of `name` in the library (or in what it loads itself); null when it has none.
    void* find(const char* name) const;

    // The function `name` as a pointer of type F. Throws std::runtime_error naming it when the
    // library has none.
    template <typename F>
    F function(const char* name) const {
        return reinterpret_cast<F>(required(name));
    }

    const std::string& file() const { return file_; }

private:
    // The file `file` is loaded from: itself, unless a test named another (set_library_file).
    static std::string file_to_load(const std::string& file);
    void* required(const char* name) const;
    std::string file_;
    void* handle_ = nullptr;
};

// Test seam: from now on a library asked for as `file` is loaded from `instead` (a missing file
// shows what a machine without the library sees); an empty `instead` undoes it.
void set_library_file(const std::string& file, const std::string& instead);

}  // namespace platform
