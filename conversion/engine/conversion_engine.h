#pragma once
// The streaming conversion: a template's bytes in, its converted content out,
// in one pass over pieces of the file, in memory that does not grow with it
// (but for a tag's number, whose digits, leading zeros and all, are held
// until the number ends).

#include "template_conversion.h"

#include "rewrite/tag_changes.h"
#include "rewrite/text_output.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// From this size on a file is large: it is read ahead, and its new content
// written, on threads of their own. On smaller files a thread costs more
// than it saves.
inline constexpr std::int64_t LargeFileBytes = std::int64_t(4) << 20;

// What one pass did.
struct EngineResult {
    // What the bytes were read as: "UTF-16LE", "UTF-16BE", "UTF-8", or the
    // ANSI code page's name, such as "windows-1252".
    std::string encoding;
    std::int64_t tagsNamed = 0; // numbers replaced by a name or their own decimal form
    std::int64_t tagsRemoved = 0; // tags dropped because their field has no name
    std::int64_t lineBreaksChanged = 0; // breaks that were not CR LF, and a missing final one
    std::int64_t bytesWritten = 0; // the new content's size, mark included
    std::optional<std::uint64_t> hashOfRead; // ContentHash of all the bytes read, once read whole
};

// Converts the `size` bytes that the descriptor holds from offset 0 (read with
// sys::pread, so the descriptor's position is left alone) and writes the new
// content to the sink. Throws FileError::invalidText naming `path` for a UTF-8
// body that is not UTF-8, FileError::notText for text that holds a NUL
// character (not a template; the sink has then had part of the content),
// FileError::open for a read error, std::runtime_error for a code page that
// ICU cannot open, and whatever the sink throws. With `changes`, the tags
// whose text changes are noted there; `progress` is told of the bytes read
// once every ProgressBytes at most.
EngineResult ConvertTemplateStream(int fd, std::int64_t size, const std::filesystem::path &path,
                                   bool people, OutputSink &sink, TagChanges *changes = nullptr,
                                   const ReadProgress &progress = {});
inline constexpr std::int64_t ProgressBytes = std::int64_t(256) * 1024;

// The same pass with pieces of a chosen size, so that tests can cross every
// boundary, with a chosen code page for text without a mark, and with the
// reading on a thread of its own or not, whatever the size.
EngineResult ConvertTemplateStreamInPieces(int fd, std::int64_t size,
                                           const std::filesystem::path &path, bool people,
                                           OutputSink &sink, std::ptrdiff_t pieceBytes,
                                           const std::string &ansiCodePage, bool readAhead = false,
                                           TagChanges *changes = nullptr,
                                           const ReadProgress &progress = {});
