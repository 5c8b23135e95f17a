#pragma once
// Threads of the library's own, which never take SIGTERM, SIGINT or SIGHUP:
// those are the caller's threads' to handle (and the temporary files' clean-up).

#include "system/system_calls.h"

#include <csignal>
#include <thread>
#include <utility>

// Started with the three signals blocked, a mask it inherits; the caller's
// mask is as before afterwards. Throws std::system_error as std::thread does.
template <typename Body> std::thread LibraryThread(Body &&body)
{
#ifdef _WIN32
    // Windows sends no such signals: a console's Ctrl-C comes on a thread of its own.
    return std::thread(std::forward<Body>(body));
#else
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGHUP);
    const bool masked = sys::threadSignalMask(SIG_BLOCK, &blocked, &previous) == 0;
    struct Restore {
        bool masked;
        const sigset_t &previous;
        ~Restore()
        {
            if (masked)
                sys::threadSignalMask(SIG_SETMASK, &previous, nullptr);
        }
    } restore{masked, previous};
    return std::thread(std::forward<Body>(body));
#endif
}
