/*
 * Owns one descriptor and closes it when the owner goes or takes over another; a move leaves -1
 * behind, so that only one object closes it.
 */
#pragma once
// An open descriptor, closed on every way out.

#include "system/system_calls.h"

#include <utility>

class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    Descriptor(Descriptor &&other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        // Without this check a self-move would close the very descriptor it should keep.
        if (this != &other) {
            close();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    ~Descriptor() { close(); }

    int get() const { return fd; }
    bool isOpen() const { return fd >= 0; }

private:
    void close()
    {
        if (fd >= 0)
            sys::close(fd);
        fd = -1;
    }

    int fd = -1;
};
