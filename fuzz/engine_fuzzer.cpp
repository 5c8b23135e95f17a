// The streaming pass alone, at full speed: decoding, joining and rewriting
// into memory give what ICU's decoding of the whole file and the literal
// models of the joining and the rewriting give, in every encoding, in pieces
// of any size, read ahead on a thread or not. Invalid UTF-8 fails at the
// byte where ICU stops, text that holds a NUL at that character's first byte
// (whichever comes first), and a second pass over the output keeps it unless
// a tag was removed. The tags listed as changed are the same whatever the
// pieces, in the order of their lines. (file_fuzzer covers the file side,
// more slowly.)

#include "file_error.h"
#include "fuzz_report.h"
#include "native_names.h"
#include "reference_model.h"

#include "engine/conversion_engine.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

const std::filesystem::path Path = "/t/x.ptm";

// ANSI code pages of one and two bytes, the latter with second bytes that
// look like marks, and one with unassigned bytes.
const char *const CodePages[8] = {
    "windows-1252", "windows-932",  "windows-936",  "windows-949",
    "windows-950",  "windows-1251", "windows-1253", "windows-874",
};

// A mark put in front of the bytes, so that every encoding is a bit away.
const std::string_view Marks[4] = {"", "\xFF\xFE", "\xFE\xFF", "\xEF\xBB\xBF"};

struct Outcome {
    std::string bytes; // the new content, or the failure's message
    EngineResult result;
    std::vector<TagChange> changes;
    bool failed = false;
};

std::string Shown(const std::vector<TagChange> &changes)
{
    std::string text;
    for (const TagChange &change : changes)
        text += "\n  " + std::to_string(change.line) + " " + Escaped(change.before) + " -> "
            + Escaped(change.after);
    return text;
}

Outcome Convert(std::string_view input, bool people, std::ptrdiff_t piece,
                const std::string &codePage, bool readAhead)
{
    const MemoryFile file(input);
    BytesSink sink;
    Outcome outcome;
    TagChanges changes(64);
    try {
        outcome.result
            = ConvertTemplateStreamInPieces(file.fd(), std::int64_t(input.size()), Path, people,
                                            sink, piece, codePage, readAhead, &changes);
        outcome.changes = changes.take();
    } catch (const FileError &error) {
        outcome.failed = true;
        outcome.bytes = NativeFileName(error.message());
        return outcome;
    }
    outcome.bytes = std::move(sink.bytes);
    return outcome;
}

std::string ExpectedEncoding(std::string_view input, const std::string &codePage)
{
    if (input.starts_with(Marks[1]))
        return "UTF-16LE";
    if (input.starts_with(Marks[2]))
        return "UTF-16BE";
    if (input.starts_with(Marks[3]))
        return "UTF-8";
    return ModelMarklessUtf8(input) ? "UTF-8 (no byte-order mark)" : codePage;
}

std::string Details(std::string_view input, const std::string &codePage, std::ptrdiff_t piece,
                    bool readAhead)
{
    return "code page: " + codePage + "\npieces:    " + std::to_string(piece)
        + (readAhead ? ", read ahead" : "") + "\ninput:     " + Escaped(input);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // Two bytes pick the table, the reading, the code page, a mark and the
    // size of the small pieces; the rest is the file.
    const bool people = data[0] & 1;
    const bool readAhead = data[0] & 2;
    const std::string codePage = CodePages[(data[0] >> 2) & 7];
    const std::string input = std::string(Marks[(data[0] >> 5) & 3])
        + std::string(reinterpret_cast<const char *>(data) + 2, size - 2);
    const std::ptrdiff_t small = 1 + data[1];

    const ModelDecoded decoded = ModelDecodeTemplateBytes(input, codePage);
    const std::string expected = decoded.invalidAt >= 0
        ? "Invalid UTF-8 text in file \"/t/x.ptm\" at byte " + std::to_string(decoded.invalidAt)
            + "."
        : decoded.nulAt >= 0
        ? "File \"/t/x.ptm\" is not a text template: it holds a NUL character at byte "
            + std::to_string(decoded.nulAt)
            + " (a UTF-16 file without its byte-order mark reads so); it was left as it is."
        : ConvertedBytes(ModelRewriteValueTags(ModelJoinLines(decoded.text), people));

    // The engine's own piece size, and a small one; each read ahead or not.
    Outcome first;
    for (const auto &[piece, ahead] :
         {std::pair{std::ptrdiff_t(128) << 10, !readAhead}, std::pair{small, readAhead}}) {
        const Outcome outcome = Convert(input, people, piece, codePage, ahead);
        const std::string details = Details(input, codePage, piece, ahead);
        if (outcome.failed != decoded.refused() || outcome.bytes != expected)
            Fail("the engine differs from the models",
                 details + "\noutput:    " + Escaped(outcome.bytes)
                     + "\nexpected:  " + Escaped(expected));
        if (outcome.failed)
            return 0;
        if (outcome.result.encoding != ExpectedEncoding(input, codePage)
            || outcome.result.bytesWritten != std::int64_t(outcome.bytes.size()))
            Fail("the engine reports the wrong encoding or size",
                 details + "\nencoding:  " + outcome.result.encoding
                     + "\nsize:      " + std::to_string(outcome.result.bytesWritten));
        if (piece != small)
            first = outcome;
        else if (outcome.result.tagsNamed != first.result.tagsNamed
                 || outcome.result.tagsRemoved != first.result.tagsRemoved
                 || outcome.result.lineBreaksChanged != first.result.lineBreaksChanged)
            Fail("the counts depend on the pieces", details);
        else if (Shown(outcome.changes) != Shown(first.changes))
            Fail("the changes listed depend on the pieces",
                 details + "\nlisted:   " + Shown(outcome.changes)
                     + "\nbefore:   " + Shown(first.changes));
        for (std::size_t i = 0; i < outcome.changes.size(); ++i) {
            const TagChange &change = outcome.changes[i];
            if (change.before == change.after
                || change.line < (i == 0 ? 1 : outcome.changes[i - 1].line)
                || std::int64_t(outcome.changes.size())
                    > outcome.result.tagsNamed + outcome.result.tagsRemoved)
                Fail("a change listed is no change, or out of order",
                     details + "\nlisted:   " + Shown(outcome.changes));
        }
    }

    // A removed tag may join the text around it into a new one, which a
    // second pass then converts; else the output is converted already.
    const Outcome second = Convert(first.bytes, people, small, codePage, readAhead);
    if (second.failed || (second.bytes != first.bytes && first.result.tagsRemoved == 0)
        || (second.bytes == first.bytes
            && (second.result.tagsRemoved != 0 || second.result.lineBreaksChanged != 0)))
        Fail("a second pass changed the output",
             Details(input, codePage, small, readAhead) + "\nfirst:     " + Escaped(first.bytes)
                 + "\nsecond:    " + Escaped(second.bytes));
    return 0;
}
