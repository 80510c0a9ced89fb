#include "platform/library.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// A library every machine has, with the C library's cosine in it.
#ifdef _WIN32
constexpr const char* kSystemLibrary = "msvcrt.dll";
#else
constexpr const char* kSystemLibrary = "libm.so.6";
#endif

std::string load_error(const std::string& file) {
    try {
        const platform::Library lib(file);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return {};
}

TEST(Library, FindsFunctionsAndNamesWhatIsMissing) {
    const platform::Library lib(kSystemLibrary);
    using Cos = double (*)(double);
    EXPECT_DOUBLE_EQ(lib.function<Cos>("cos")(0.0), 1.0);
    EXPECT_EQ(lib.find("no_such_function_here"), nullptr);
    try {
        lib.function<Cos>("no_such_function_here");
        ADD_FAILURE() << "a missing function was found";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string(kSystemLibrary) + " has no no_such_function_here");
    }
}

TEST(Library, AFileThatCannotBeLoadedSaysWhichAndWhy) {
    const std::string missing = "/nonexistent/velmora/libnothing.so.1";
    const std::string why = load_error(missing);
    EXPECT_NE(why.find(missing), std::string::npos) << why;
#ifndef _WIN32
    EXPECT_NE(why.find("No such file"), std::string::npos) << why;
#endif

    // The test seam stands a missing file in for a real library, and lets go of it again.
    platform::set_library_file(kSystemLibrary, missing);
    EXPECT_NE(load_error(kSystemLibrary).find(missing), std::string::npos);
    platform::set_library_file(kSystemLibrary, "");
    EXPECT_EQ(load_error(kSystemLibrary), "");
}

}  // namespace
