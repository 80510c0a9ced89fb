// What both twins of platform::Thread share: the body's run, and a thread's ownership, which
// moves and is joined when let go of.

#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "platform/thread_handle.h"

namespace platform {

void run_thread_body(void* body) {
    const std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(body));
    try {
        (*owned)();
    } catch (...) {
        std::terminate();  // as a std::thread does
    }
}

Thread::Thread() noexcept = default;
Thread::Thread(Thread&& other) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        join();
        handle_ = std::move(other.handle_);
    }
    return *this;
}

Thread::~Thread() { join(); }

}  // namespace platform
