#include "core/base/stacktrace.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <typeinfo>

#include <cxxabi.h>

#include "platform/platform.h"

// The call stack of an error is recorded where it is thrown: every `throw` of the program goes
// through the C++ runtime's `__cxa_throw`, which is wrapped here to keep the thrower's stack in a
// small per-thread ring before handing over to the runtime. Errors thrown inside the runtime
// itself, and errors carried to another thread, are reported with the stack where the report is
// made instead.

namespace {

constexpr int kMaxFrames = 64;
constexpr int kExtraFrames = 8;  // room for the frames above the caller that are cut off
constexpr int kRingSize = 8;

struct Capture {
    const void* object = nullptr;  // the thrown object, as `dynamic_cast<const void*>` gives it
    const std::type_info* type = nullptr;
    std::array<void*, kMaxFrames> frames{};
    int count = 0;
};

struct Ring {
    std::array<Capture, kRingSize> entries;
    int next = 0;
};

thread_local Ring t_ring;

QString demangle(const char* symbol) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> out(
        abi::__cxa_demangle(symbol, nullptr, nullptr, &status), &std::free);
    return QString::fromUtf8(status == 0 && out ? out.get() : symbol);
}

// The stack of the function that returns to `from`, innermost first, into `out`: the frames
// above it (the capture's own) are cut off. Returns how many were stored.
int capture(void* from, void** out, int max) {
    std::array<void*, kMaxFrames + kExtraFrames> all{};
    const int n = platform::stack_frames(all.data(), int(all.size()));
    int start = 0;
    while (start < n && all[std::size_t(start)] != from) ++start;
    if (start == n) start = 0;  // not found: better too much than nothing
    const int count = std::min(n - start, max);
    std::copy(all.begin() + start, all.begin() + start + count, out);
    return count;
}

// A heading, then one line per frame, outermost first.
QString format(void* const* frames, int count) {
    QString text = QStringLiteral("Stack (most recent call last):\n");
    for (int i = count - 1; i >= 0; --i) {
        text += QStringLiteral("  at ") + platform::describe_frame(frames[i]) + QLatin1Char('\n');
    }
    return text;
}

// The newest capture of this thread for the thrown object (or, with none given, the type).
const Capture* find_capture(const void* object, const std::type_info* type) {
    for (int i = 1; i <= kRingSize; ++i) {
        const Capture& c = t_ring.entries[(t_ring.next - i + kRingSize) % kRingSize];
        if (c.count == 0) continue;
        if (object != nullptr ? c.object == object : (type != nullptr && *c.type == *type)) {
            return &c;
        }
    }
    return nullptr;
}

}  // namespace

namespace {

// Keeps the thrower's stack for `object` in this thread's ring; `from` is the throw site.
void record_throw(void* object, std::type_info* type, void* from) {
    Capture& c = t_ring.entries[t_ring.next];
    t_ring.next = (t_ring.next + 1) % kRingSize;
    c.object = object;
    c.type = type;
    c.count = capture(from, c.frames.data(), kMaxFrames);
}

}  // namespace

// The throw hook, per platform. With g++ on POSIX the program's own `__cxa_throw` hides the
// runtime's (the program exports it, see -rdynamic in the build) and hands over to the next one.
// With g++ on Windows (mingw) the linker sends the program's throws to `__wrap___cxa_throw`
// (-Wl,--wrap=__cxa_throw in the build); throws inside the runtime's own library are not seen
// there. Other compilers get no hook: every report then shows the stack where it is made.
using ThrowFn = void (*)(void*, std::type_info*, void (*)(void*));

#if defined(__GLIBCXX__) && !defined(_WIN32)
namespace __cxxabiv1 {

extern "C" void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
    static const auto real = reinterpret_cast<ThrowFn>(platform::next_symbol("__cxa_throw"));
    record_throw(object, type, __builtin_return_address(0));
    if (real == nullptr) std::abort();
    real(object, type, destroy);
    std::abort();  // the runtime's throw never returns
}

}  // namespace __cxxabiv1
#elif defined(__GLIBCXX__) && defined(__MINGW32__)
extern "C" [[noreturn]] void __real___cxa_throw(void* object, std::type_info* type,
                                                void (*destroy)(void*));

extern "C" [[noreturn]] void __wrap___cxa_throw(void* object, std::type_info* type,
                                                void (*destroy)(void*)) {
    record_throw(object, type, __builtin_return_address(0));
    __real___cxa_throw(object, type, destroy);
}
#endif

namespace stacktrace {

QString current(int skip) {
    std::array<void*, kMaxFrames> frames{};
    const int n = capture(__builtin_return_address(0), frames.data(), kMaxFrames);
    const int drop = std::min(n, std::max(skip, 0));
    return format(frames.data() + drop, n - drop);
}

QString type_name(const std::exception& e) { return demangle(typeid(e).name()); }

QString report(const std::exception& e) {
    const Capture* c = find_capture(dynamic_cast<const void*>(&e), nullptr);
    const QString stack = c != nullptr ? format(c->frames.data(), c->count) : current(1);
    return stack + type_name(e) + QStringLiteral(": ") + QString::fromUtf8(e.what());
}

QString report_unknown() {
    const Capture* c = find_capture(nullptr, abi::__cxa_current_exception_type());
    const QString stack = c != nullptr ? format(c->frames.data(), c->count) : current(1);
    return stack + QStringLiteral("unknown error: (no details)");
}

void log_error(const std::exception& e) { std::cerr << report(e).toStdString() << std::endl; }

void log_unknown() { std::cerr << report_unknown().toStdString() << std::endl; }

}  // namespace stacktrace
