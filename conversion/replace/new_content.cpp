#include "replace/new_content.h"

#include "engine/conversion_engine.h"
#include "file_error.h"
#include "replace/file_io.h"
#include "replace/state_folder_access.h"
#include "system/system_calls.h"

#include <cerrno>
#include <system_error>

NewContent::NewContent(SourceFile &from) : source(from), match(from.fd(), from.size()) {}

void NewContent::write(std::span<const char> bytes)
{
    hash.add(bytes);
    if (!stillMatching(bytes))
        append(bytes, nullptr);
}

void NewContent::take(OutputBuffer &buffer)
{
    hash.add(buffer);
    if (!stillMatching(buffer))
        append(buffer, &buffer);
}

// Whether the bytes equal the old ones at this place, as all before them
// did; they count as placed then. At the first difference the temporary
// file is started.
bool NewContent::stillMatching(std::span<const char> bytes)
{
    if (!match.matching())
        return false;
    match.write(bytes);
    if (match.matching()) {
        written += std::int64_t(bytes.size());
        return true;
    }
    startTemporaryFile();
    return false;
}

// The equal beginning goes to the temporary file first, then all that follows.
void NewContent::startTemporaryFile()
{
    started = true;
    RemoveStaleTemporaries(source.folderFd());
    content.file = TemporaryFile::create(source.folderFd());
    if (!content.file.isOpen()) {
        if (errno != EACCES && errno != EPERM && errno != EROFS)
            throw FileError::create(source.path(), errno);
        // The folder allows no new file: the content waits elsewhere, to be
        // written in place, and needs no name there.
        content.elsewhere = true;
        Descriptor folder = OpenStateFolder(true);
        if (!folder.isOpen())
            folder = Descriptor(
                sys::open(TemporaryFolderPath().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        content.file = TemporaryFile::create(folder.get());
        const int error = errno;
        content.file.removeName();
        if (!content.file.isOpen())
            throw FileError::create(source.path(), error);
    }
    if (!CopyRange(source.fd(), 0, content.file.fd(), 0, written))
        throw FileError::write(source.path(), errno);
    // On small files the thread would cost more than it saves.
    if (source.size() >= LargeFileBytes) {
        try {
            writer = std::make_unique<BackgroundWriter>(content.file.fd());
        } catch (const std::system_error &) {
            // No thread to be had: written here instead.
        }
    }
}

// `whole`, when the bytes are a whole buffer, goes to the writer thread as
// it is, not copied.
void NewContent::append(std::span<const char> bytes, OutputBuffer *whole)
{
    const auto size = std::int64_t(bytes.size()); // `whole` may be swapped away below
    if (writer) {
        OutputBuffer copy;
        if (!whole)
            copy.assign(bytes.begin(), bytes.end());
        if (const int error = writer->write(whole ? *whole : copy, written))
            throw FileError::write(source.path(), error);
        written += size;
        return;
    }
    if (!WriteAt(content.file.fd(), bytes, written))
        throw FileError::write(source.path(), errno);
    written += size;
    // Writeback starts early, so that the final flush has little left to do.
    if (written - flushedTo >= WritebackStep) {
        sys::syncFileRange(content.file.fd(), off_t(flushedTo), off_t(written - flushedTo),
                           SYNC_FILE_RANGE_WRITE);
        flushedTo = written;
    }
}

WrittenContent NewContent::finish()
{
    if (!started)
        startTemporaryFile();
    if (writer) {
        const int error = writer->finish();
        writer.reset();
        if (error != 0)
            throw FileError::write(source.path(), error);
    }
    content.size = written;
    content.hash = hash.value();
    return std::move(content);
}
