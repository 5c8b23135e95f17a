#pragma once
// The new content as the engine makes it. While it equals the old bytes
// nothing is written; from the first difference on it goes to a temporary
// file, beside the old one where the folder allows.

#include "replace/background_writer.h"
#include "replace/prefix_match.h"
#include "replace/source_file.h"
#include "replace/temporary_files.h"
#include "rewrite/text_output.h"
#include "system/content_hash.h"

#include <cstdint>
#include <memory>
#include <span>

// The whole new content, written and waiting to take the old one's place.
struct WrittenContent {
    TemporaryFile file;
    std::int64_t size = 0;
    std::uint64_t hash = 0; // ContentHash of the whole new content
    // Not beside the old file (its folder allows no new one): only an
    // in-place write can put it there.
    bool elsewhere = false;
};

class NewContent : public OutputSink
{
public:
    explicit NewContent(SourceFile &source);

    // Throw FileError when the temporary file cannot be made or written.
    void write(std::span<const char> bytes) override;
    void take(OutputBuffer &buffer) override;

    // After the last write: whether the new content differs from the old bytes.
    bool differs() const { return !match.whole(); }
    // After the last write, when it differs: the new content whole in its
    // temporary file (started now if it is the old bytes cut short), every
    // write done. Throws FileError.
    WrittenContent finish();

private:
    bool stillMatching(std::span<const char> bytes);
    void startTemporaryFile();
    void append(std::span<const char> bytes, OutputBuffer *whole);

    SourceFile &source;
    PrefixMatch match;
    std::int64_t written = 0; // placed: the equal beginning, then what was appended
    std::int64_t flushedTo = 0; // where writeback was last started
    bool started = false;
    WrittenContent content;
    ContentHash hash;
    std::unique_ptr<BackgroundWriter> writer; // for large files; goes before the file
};
