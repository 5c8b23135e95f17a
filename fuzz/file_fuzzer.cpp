// The file side on arbitrary bytes, through the whole durable replacement
// (slow: every input is flushed). The content itself is engine_fuzzer's;
// here the file must hold exactly what the engine makes of its bytes, on the
// rename path or, for a hard-linked file, in place. A conversion fails only
// on invalid UTF-8 behind a UTF-8 mark, naming the byte, or on text that
// holds a NUL, as the engine refuses it, leaving the file as it was; nothing is ever left beside
// the file; a check writes nothing and says whether a conversion would change the file.
//
// The first byte picks the record kind (bit 0) and a hard link (bit 1).

#include "engine/conversion_engine.h"
#include "fuzz_report.h"
#include "native_names.h"
#include "template_conversion.h"
#include "test_support.h"

#include <unicode/ustring.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace {

std::filesystem::path folder; // removed at the exit
std::filesystem::path stateFolder; // the library's state, out of the home folder; removed likewise
std::filesystem::path path; // as passed to the conversion, with a "/./" in it
std::filesystem::path twin; // a second name of the same file, for the in-place path
std::u16string shownPath; // as the messages must name it

void RemoveFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::remove_all(stateFolder, ignored);
}

std::string ReadFile()
{
    const std::optional<std::string> bytes = ReadFileBytes(path);
    if (!bytes)
        Fail("cannot read the converted file", path.native());
    return *bytes;
}

std::string Details(std::string_view input, std::string_view output)
{
    return "input:  " + Escaped(input) + "\noutput: " + Escaped(output);
}

// The engine's new content for these bytes, in memory.
std::string EngineOutput(std::string_view bytes, bool people)
{
    const MemoryFile file(bytes);
    BytesSink sink;
    ConvertTemplateStream(file.fd(), std::int64_t(bytes.size()), path, people, sink);
    return sink.bytes;
}

void CheckNothingLeftBeside(bool linked)
{
    std::string names;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        const std::filesystem::path name = entry.path().filename();
        if (name != "template.ptm" && !(linked && name == "twin.ptm"))
            names += name.native() + ' ';
    }
    if (!names.empty())
        Fail("files left beside the template", names);
}

// By ICU, which the library does not use for UTF-8.
bool ValidUtf8(std::string_view bytes)
{
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, bytes.data(), int32_t(bytes.size()), &status);
    return status == U_ZERO_ERROR || status == U_BUFFER_OVERFLOW_ERROR
        || status == U_STRING_NOT_TERMINATED_WARNING;
}

// The only content that may fail: the error names the file and the byte
// where the first invalid sequence starts, and the file keeps its bytes.
void CheckUtf8Failure(std::string_view input, const FileError &error)
{
    const std::int64_t at = error.offset();
    const bool wellPlaced = input.starts_with("\xEF\xBB\xBF") && at >= 3
        && at < std::int64_t(input.size()) && ValidUtf8(input.substr(3, std::size_t(at) - 3))
        && !ValidUtf8(input.substr(3, std::min(std::size_t(at) + 4, input.size()) - 3));
    const std::u16string expected = u"Invalid UTF-8 text in file \"" + shownPath + u"\" at byte "
        + FileNameFromNative(std::to_string(at)) + u".";
    if (!wellPlaced || error.message() != expected)
        Fail("unexpected FileError",
             "message: " + NativeFileName(error.message()) + "\n" + Details(input, {}));
    const std::string after = ReadFile();
    if (after != input)
        Fail("a failed conversion changed the file", Details(input, after));
}

// Text that holds a NUL character: refused as the engine refuses it.
void CheckNotTextFailure(std::string_view input, const FileError &error)
{
    std::u16string refusal;
    try {
        EngineOutput(input, false);
    } catch (const FileError &engineError) {
        refusal = engineError.message();
    }
    if (error.message() != refusal)
        Fail("unexpected FileError",
             "message: " + NativeFileName(error.message()) + "\n" + Details(input, {}));
    const std::string after = ReadFile();
    if (after != input)
        Fail("a failed conversion changed the file", Details(input, after));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *base = std::getenv("TMPDIR");
    const auto makeFolder = [&](const char *name) {
        std::string pattern = std::string(base && *base ? base : "/tmp") + name;
        if (!::mkdtemp(pattern.data()))
            Fail("cannot create a temporary folder", pattern);
        return std::filesystem::path(pattern).lexically_normal();
    };
    folder = makeFolder("/file-fuzzer-XXXXXX");
    stateFolder = makeFolder("/file-fuzzer-state-XXXXXX");
    std::atexit(RemoveFolder);
    ::setenv("XDG_STATE_HOME", stateFolder.c_str(), 1);
    path = folder / "./template.ptm"; // uncleaned: messages must clean it
    twin = folder / "twin.ptm";
    shownPath = PathText(folder / "template.ptm");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const bool people = data[0] & 1;
    const bool linked = data[0] & 2;
    const std::string_view input(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::error_code ignored;
    std::filesystem::remove(twin, ignored);
    if (!WriteFileBytes(path, input))
        Fail("cannot write the input file", path.native());
    if (linked)
        std::filesystem::create_hard_link(path, twin);

    ConversionSummary summary;
    try {
        summary = ConvertTemplateFile(path, people);
    } catch (const FileError &error) {
        if (error.kind() == FileError::Kind::NotText)
            CheckNotTextFailure(input, error);
        else
            CheckUtf8Failure(input, error);
        CheckNothingLeftBeside(linked);
        return 0;
    }
    const std::string first = ReadFile();
    CheckNothingLeftBeside(linked);
    const std::string expected = EngineOutput(input, people);
    if (first != expected)
        Fail("the file differs from the engine's output",
             Details(input, first) + "\nexpected: " + Escaped(expected));
    if (summary.changed != (first != input) || summary.bytesWritten != std::int64_t(first.size()))
        Fail("the summary does not tell what was written", Details(input, first));
    if (linked && ReadFileBytes(twin) != first)
        Fail("the hard link does not show the new content", Details(input, first));

    // A removed tag may join the text around it into a new one: a second
    // conversion changes the file exactly when the engine changes its bytes.
    const std::string again = EngineOutput(first, people);
    ConversionSummary check;
    try {
        check = ConvertTemplateFile(path, {.people = people, .checkOnly = true});
        if (ReadFile() != first)
            Fail("a check wrote the file", Details(input, first));
        ConvertTemplateFile(path, people);
    } catch (const FileError &error) {
        Fail("converting the output failed",
             NativeFileName(error.message()) + "\n" + Details(input, first));
    }
    if (check.changed != (again != first))
        Fail("a check misjudged whether the file changes", Details(input, first));
    const std::string second = ReadFile();
    if (second != again)
        Fail("a second conversion differs from the engine's output",
             Details(input, first) + "\nsecond: " + Escaped(second));
    return 0;
}
