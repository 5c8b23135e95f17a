// Fixed slots of lock-free atomics and plain bytes: the handler, which may
// run on any thread, touches nothing else and takes no lock.
#include "replace/pending_names.h"

#include "system/system_calls.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <mutex>

namespace pending {
namespace {

constexpr int Signals[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction previous[std::size(Signals)];
std::atomic<bool> installed[std::size(Signals)] = {};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// A name is written while its slot is free and published by `folder`
// turning from -1 to the folder, with release order; the handler reads it
// after an acquiring load.
struct Slot {
    std::atomic<int> folder{-1};
    char name[64] = {};
};
// Conversions on several threads, each with a few names at once (an
// in-place write's new content, old bytes and record).
Slot waiting[32];

// Notes and clears from several threads; the handler never takes it.
std::mutex bookkeeping;

void onSignal(int signal)
{
    const int error = errno;
    for (Slot &slot : waiting) {
        const int folder = slot.folder.load(std::memory_order_acquire);
        if (folder >= 0)
            sys::unhooked::unlinkat(folder, slot.name, 0);
    }
    for (std::size_t i = 0; i < std::size(Signals); ++i) {
        if (Signals[i] == signal && installed[i].exchange(false))
            sys::unhooked::sigaction(signal, &previous[i], nullptr);
    }
    errno = error;
    sys::unhooked::raise(signal);
}

} // namespace

bool note(int folder, std::string_view name)
{
    const std::lock_guard lock(bookkeeping);
    Slot *free = nullptr;
    for (Slot &slot : waiting) {
        if (slot.folder.load(std::memory_order_relaxed) < 0) {
            free = &slot;
            break;
        }
    }
    if (!free || name.size() >= sizeof free->name || folder < 0) {
        errno = free ? ENAMETOOLONG : EMFILE;
        return false;
    }
    std::memcpy(free->name, name.data(), name.size());
    free->name[name.size()] = '\0';
    free->folder.store(folder, std::memory_order_release);
    for (std::size_t i = 0; i < std::size(Signals); ++i) {
        if (installed[i].load())
            continue; // the handler stands; `previous` keeps what came before it
        struct sigaction handler {};
        handler.sa_handler = onSignal;
        sigemptyset(&handler.sa_mask);
        // A signal the process ignores stays ignored.
        if (sys::sigaction(Signals[i], nullptr, &previous[i]) == 0
            && previous[i].sa_handler != SIG_IGN)
            installed[i].store(sys::sigaction(Signals[i], &handler, nullptr) == 0);
    }
    return true;
}

void clear(std::string_view name)
{
    const std::lock_guard lock(bookkeeping);
    bool any = false;
    for (Slot &slot : waiting) {
        if (slot.folder.load(std::memory_order_relaxed) >= 0 && name == slot.name)
            slot.folder.store(-1, std::memory_order_release);
        any = any || slot.folder.load(std::memory_order_relaxed) >= 0;
    }
    if (any)
        return;
    for (std::size_t i = 0; i < std::size(Signals); ++i) {
        if (installed[i].exchange(false))
            sys::sigaction(Signals[i], &previous[i], nullptr);
    }
}

} // namespace pending
