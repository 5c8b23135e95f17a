#pragma once
// A code page's decoding as the system knows it: ICU on Linux
// (icu_code_pages.cpp), MultiByteToWideChar on Windows
// (windows_code_pages.cpp), so that a user's templates read as their other
// programs read them. Either way a byte that the code page leaves
// unassigned becomes the character of the same number.

#include <cstddef>
#include <memory>
#include <string>

// The characters of a single-byte code page's 256 bytes, or null for a code
// page with longer characters. Built once per code page, kept for the
// process. Throws std::runtime_error when the system has no such code page.
const char16_t *SingleByteTable(const std::string &codePage);

// Bytes of a single-byte code page decoded by its table, one unit each.
void DecodeSingleBytes(const unsigned char *in, std::ptrdiff_t count, char16_t *out,
                       const char16_t *table);

// A code page whose characters take one or two bytes, decoded piece by
// piece: a character cut by a piece's end waits for the next piece.
class MultiByteDecoder
{
public:
    // Throws std::runtime_error when the system has no such code page.
    explicit MultiByteDecoder(const std::string &codePage);
    ~MultiByteDecoder();
    MultiByteDecoder(const MultiByteDecoder &) = delete;
    MultiByteDecoder &operator=(const MultiByteDecoder &) = delete;

    // Decodes `count` bytes into `units` (grown, its capacity with it, when
    // the characters need more room than one unit a byte); `flush` at the
    // end of the text, for what is still held back. Returns the units made.
    std::ptrdiff_t decode(const char *from, std::ptrdiff_t count, bool flush,
                          std::unique_ptr<char16_t[]> &units, std::ptrdiff_t &capacity);
    // The bytes of an unfinished character that the last call held back.
    // The code pages hold no other state, so a new decoder started at the
    // first of them decodes the rest as this one goes on to.
    std::ptrdiff_t pending() const;

private:
    struct State;
    std::unique_ptr<State> state;
};
