#pragma once
// The new content's way out: a reused buffer of UTF-16 little-endian bytes,
// handed to a sink whole whenever it is full.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// Leaves the elements that a resize adds uninitialised. By hand, as the
// standard has no such allocator: std::vector<char> zeroes whatever it
// grows by, a second pass over every megabyte that is about to be written.
template <class T> struct UninitializedAllocator : std::allocator<T> {
    using value_type = T;
    template <class U> struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <class U> UninitializedAllocator(const UninitializedAllocator<U> &) noexcept {}
    template <class U> void construct(U *at) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void *>(at)) U;
    }
    template <class U, class... Args> void construct(U *at, Args &&...args)
    {
        ::new (static_cast<void *>(at)) U(std::forward<Args>(args)...);
    }
};

// A block of the new content's bytes, handed from the output to a sink.
using OutputBuffer = std::vector<char, UninitializedAllocator<char>>;

// Takes the new content as the engine makes it: UTF-16 little-endian bytes,
// the byte-order mark first. The bytes are valid only during the call.
class OutputSink
{
public:
    virtual ~OutputSink() = default;
    virtual void write(std::span<const char> bytes) = 0;
    // The same for a whole buffer, which a sink that keeps the bytes for
    // later may take instead of copying them, leaving in its place an empty
    // buffer that can grow to the same size without allocating.
    virtual void take(OutputBuffer &buffer) { write(buffer); }
};

// The output buffer's size in UTF-16 code units: 1 MiB.
inline constexpr std::ptrdiff_t OutputBufferUnits = std::ptrdiff_t(512) * 1024;

// Collects the new content in one reused buffer and hands it to the sink,
// as UTF-16 little-endian bytes, whenever the buffer is full.
class TextOutput
{
public:
    TextOutput(OutputSink &sink, std::ptrdiff_t capacity);
    // A copy would share the bytes and write through the same raw pointer.
    TextOutput(const TextOutput &) = delete;
    TextOutput &operator=(const TextOutput &) = delete;
    // Inline for the short runs between tags, which are most of the calls.
    void put(std::u16string_view text)
    {
        const auto count = std::ptrdiff_t(text.size());
        if (count > capacity - used) {
            putInParts(text);
        } else if (count > 0) {
            std::memcpy(buffer + used, text.data(), std::size_t(count) * 2);
            used += count;
        }
    }
    // Text of at most ShortUnits units, from where ShortUnits units may be
    // read: copied in one go, whatever its length, since a branch on the
    // length of every short run costs more than the copy.
    static constexpr std::ptrdiff_t ShortUnits = 32;
    void putShort(const char16_t *from, std::ptrdiff_t count)
    {
        if (capacity - used >= ShortUnits) {
            std::memcpy(buffer + used, from, ShortUnits * 2);
            used += count;
        } else {
            put(std::u16string_view(from, std::size_t(count)));
        }
    }
    void flush();
    std::int64_t bytesWritten() const { return written; }

private:
    void putInParts(std::u16string_view text);
    void makeRoom();

    OutputSink &sink;
    OutputBuffer bytes; // handed to the sink whole, so that it may keep them
    char16_t *buffer; // bytes' data, as code units
    std::ptrdiff_t capacity;
    std::ptrdiff_t used = 0;
    std::int64_t written = 0;
};
