/*
 * Loads libraries through LoadLibraryW and looks up names with GetProcAddress. A failed load
 * throws with the path and the system's own message, converted to UTF-8.
 */
#include "platform/library.h"

#include "platform/win32.h"

#include <stdexcept>

namespace platform {
namespace {

std::wstring wide(const std::string& utf8) {
    // MultiByteToWideChar treats a zero length as an error, so empty text is answered here.
    if (utf8.empty()) return {};
    // The first call only measures and the second fills. With the length passed explicitly, no
    // terminator is counted.
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string system_text(DWORD code) {
    wchar_t* text = nullptr;
    // FormatMessageW allocates the buffer itself and stores its address in `text`, hence the cast;
    // LocalFree releases it below.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out;
    if (n > 0 && text) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0,
                                             nullptr, nullptr);
        out.assign(static_cast<std::size_t>(size), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), out.data(), size, nullptr,
                            nullptr);
        // System messages usually end in a line break, which would spoil the exception's text.
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
            out.pop_back();
    }
    if (text) LocalFree(text);
    // A code without a system text still yields a reason: 12345 would give "error 12345".
    if (out.empty()) out = "error " + std::to_string(code);
    return out;
}

}  // namespace

Library::Library(const std::string& file) : file_(file) {
    const std::string path = file_to_load(file);
    handle_ = LoadLibraryW(wide(path).c_str());
    if (!handle_) throw std::runtime_error(path + ": " + system_text(GetLastError()));
}

void* Library::find(const char* name) const {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace platform
