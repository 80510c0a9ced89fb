#pragma once

// The system's handle of a platform::Thread, for the thread's code in this folder only.

#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace platform {

struct Thread::Handle {
#ifdef _WIN32
    HANDLE thread = nullptr;
#else
    pthread_t id{};
#endif
};

// Runs and then frees the body a twin's start handed its new thread (a std::function<void()>
// made with new); a body that throws ends the program, as with a std::thread.
void run_thread_body(void* body);

}  // namespace platform
