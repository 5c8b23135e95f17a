// The conversion's calls beyond a plain conversion: checking, leaving an
// already converted file alone, keeping the old bytes and putting them back,
// what an interrupted in-place write leaves, reads and writes that do less
// than asked, the facts a failure carries, and file names that are not UTF-8.
#include "native_names.h"
#include "scratch.h"
#include "system/content_hash.h"
#include "template_conversion.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::string_literals;
using namespace std::string_view_literals;

namespace {

const std::string Old = "{%value=2} {%value=18}{%value=70 x}\n";
const std::string New = ConvertedBytes(u"{%value=title} {%value=70 x}\r\n");

std::string repeated(const std::string &text, std::size_t atLeast)
{
    std::string bytes;
    bytes.reserve(atLeast + text.size());
    while (bytes.size() < atLeast)
        bytes += text;
    return bytes;
}

std::u16string text(const std::filesystem::path &path)
{
    return PathText(path);
}

class ConversionCalls : public testing::Test
{
protected:
    std::filesystem::path path(const std::string &name = "t.ptm") const { return dir / name; }

    std::filesystem::path write(const std::string &bytes, const std::string &name = "t.ptm") const
    {
        return writeTo(bytes, path(name));
    }

    // In place: the file keeps its inode and birth.
    static std::filesystem::path writeTo(const std::string &bytes,
                                         const std::filesystem::path &file)
    {
        EXPECT_TRUE(WriteFileBytes(file, bytes)) << file;
        return file;
    }

    static std::string read(const std::filesystem::path &file)
    {
        return ReadFileBytes(file).value_or("(missing)");
    }

    static struct stat info(const std::filesystem::path &file)
    {
        struct stat result {};
        EXPECT_EQ(::stat(file.c_str(), &result), 0);
        return result;
    }

    // Sets the file's times an hour back, so that a rewrite would show.
    static void age(const std::filesystem::path &file)
    {
        const struct timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
            found.push_back(entry.path().filename().native());
        std::sort(found.begin(), found.end());
        return found;
    }

    static FileError failure(const std::function<void()> &call)
    {
        try {
            call();
        } catch (const FileError &error) {
            return error;
        }
        ADD_FAILURE() << "no failure";
        return FileError::changed("none");
    }

    // Leaves the file as a kill during an in-place write would: its old
    // bytes in a copy beside it, the file itself torn (here: the old bytes
    // and the room reserved for the new ones). Every write after the growth
    // fails, putting the old bytes back too. Returns the copy's path.
    std::filesystem::path interruptInPlaceWrite(const std::filesystem::path &file) const
    {
        const std::filesystem::path twin = path("twin.ptm");
        EXPECT_EQ(::link(file.c_str(), twin.c_str()), 0); // written in place
        std::atomic<bool> grown{false};
        FileError error = FileError::changed("none");
        {
            const FailingCalls failing([&](std::string_view call) {
                if (call == "fallocate")
                    grown = true;
                return grown && (call == "pwrite" || call == "copy_file_range") ? EIO : 0;
            });
            error = failure([&] { ConvertTemplateFile(file, false); });
        }
        EXPECT_EQ(error.kind(), FileError::Kind::RestoreFailed) << NativeFileName(error.message());
        EXPECT_EQ(::unlink(twin.c_str()), 0);
        return error.copyPath();
    }

    ScratchFolder dir;
    ScratchFolder state;
    // Copies of old bytes and their records wait in a state folder of the test's own.
    const StateHomeSet stateHome{state.path()};
};

TEST_F(ConversionCalls, SummarySaysWhatTheConversionDid)
{
    const auto file = write(Old);
    const ConversionSummary summary = ConvertTemplateFile(file, false);
    EXPECT_EQ(summary.encoding, "windows-1252");
    EXPECT_EQ(summary.tagsNamed, 2); // 2 by its name, 70 by its own decimal form
    EXPECT_EQ(summary.tagsRemoved, 1);
    EXPECT_EQ(summary.lineBreaksChanged, 1);
    EXPECT_EQ(summary.bytesWritten, std::int64_t(New.size()));
    EXPECT_TRUE(summary.changed);
    EXPECT_EQ(read(file), New);
    EXPECT_EQ(summary.result.inode, info(file).st_ino);
    EXPECT_EQ(summary.result.size, std::int64_t(New.size()));
}

TEST_F(ConversionCalls, CheckWritesNothing)
{
    const auto file = write(Old);
    age(file);
    const struct stat before = info(file);
    const ConversionSummary summary = ConvertTemplateFile(file, {.checkOnly = true});
    EXPECT_TRUE(summary.changed);
    EXPECT_EQ(summary.bytesWritten, std::int64_t(New.size()));
    EXPECT_EQ(read(file), Old);
    EXPECT_EQ(info(file).st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(names(), std::vector<std::string>{"t.ptm"});

    write(New);
    EXPECT_FALSE(ConvertTemplateFile(file, {.checkOnly = true}).changed);
    // The old bytes cut short are a change too.
    write(New + "\n");
    EXPECT_TRUE(ConvertTemplateFile(file, {.checkOnly = true}).changed);
}

TEST_F(ConversionCalls, CheckListsTheChangesWhenAsked)
{
    const auto file = write(Old);
    EXPECT_TRUE(ConvertTemplateFile(file, {.checkOnly = true}).changes.empty());
    const ConversionSummary all = ConvertTemplateFile(file, {.checkOnly = true, .listChanges = 9});
    ASSERT_EQ(all.changes.size(), 2u); // 70 keeps its text
    EXPECT_TRUE(all.changes[0].before == u"{%value=2}"
                && all.changes[0].after == u"{%value=title}");
    EXPECT_TRUE(all.changes[1].before == u"{%value=18}" && all.changes[1].after.empty());
    EXPECT_FALSE(all.moreChanges);
    const ConversionSummary first
        = ConvertTemplateFile(file, {.checkOnly = true, .listChanges = 1});
    EXPECT_EQ(first.changes.size(), 1u);
    EXPECT_TRUE(first.moreChanges);
    EXPECT_EQ(read(file), Old);
}

TEST_F(ConversionCalls, AlreadyConvertedFileIsLeftUntouched)
{
    const auto file = write(New);
    age(file);
    const struct stat before = info(file);
    const ConversionSummary summary = ConvertTemplateFile(file, false);
    EXPECT_FALSE(summary.changed);
    const struct stat after = info(file);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(read(file), New);
}

// A UTF-16 file with an odd final byte: the new content is the old bytes
// cut short, which no write ever differs from.
TEST_F(ConversionCalls, NewContentThatIsTheOldCutShortIsWritten)
{
    const auto file = write(New + "x");
    EXPECT_TRUE(ConvertTemplateFile(file, false).changed);
    EXPECT_EQ(read(file), New);
    EXPECT_EQ(names(), std::vector<std::string>{"t.ptm"});
}

// A large file is flushed while it is still being written. Such a flush's
// failure fails the conversion, although the final flush, which the system
// tells of a failure only once, then succeeds.
TEST_F(ConversionCalls, FailedFlushWhileWritingFailsTheConversion)
{
    const std::string old
        = repeated(Old, 24 << 20); // converted, over 32 MiB: flushed once at least
    const auto file = write(old);
    FileError error = FileError::changed("none");
    {
        const FailingCalls failing(
            [](std::string_view call) { return call == "fdatasync" ? EIO : 0; });
        error = failure([&] { ConvertTemplateFile(file, false); });
    }
    EXPECT_EQ(error.kind(), FileError::Kind::Write);
    EXPECT_EQ(error.message(), u"Stream write error");
    EXPECT_TRUE(read(file) == old);
    EXPECT_EQ(names(), std::vector<std::string>{"t.ptm"});
}

// Converting a file that no one may write is refused, changed or not.
TEST_F(ConversionCalls, AlreadyConvertedFileThatNoOneMayWriteStillFails)
{
    const auto file = write(New);
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    const FileError error = failure([&] { ConvertTemplateFile(file, false); });
    EXPECT_EQ(error.kind(), FileError::Kind::Create);
    EXPECT_EQ(error.message(), u"Cannot create file \"" + text(file) + u"\". Permission denied");
}

TEST_F(ConversionCalls, OldBytesAreKeptAndPutBack)
{
    const auto file = write(Old);
    const auto copy = path("old.copy");
    const ConversionSummary summary = ConvertTemplateFile(file, {.keepOldContentAs = copy});
    EXPECT_EQ(read(copy), Old);
    EXPECT_EQ(read(file), New);

    RestoreTemplateFile(file, copy, summary.result);
    EXPECT_EQ(read(file), Old);
    EXPECT_EQ(names(), (std::vector<std::string>{"old.copy", "t.ptm"}));
}

// Every name of a hard-linked file sees the undo, which writes the one file.
TEST_F(ConversionCalls, UndoOfAHardLinkedFileWritesItInPlace)
{
    const auto file = write(Old);
    const auto twin = path("twin.ptm");
    ASSERT_EQ(::link(file.c_str(), twin.c_str()), 0);
    const auto copy = path("old.copy");
    const ConversionSummary summary = ConvertTemplateFile(file, {.keepOldContentAs = copy});
    EXPECT_EQ(read(twin), New);

    RestoreTemplateFile(twin, copy, summary.result);
    EXPECT_EQ(read(file), Old);
    EXPECT_EQ(read(twin), Old);
    EXPECT_EQ(info(file).st_ino, info(twin).st_ino);
    EXPECT_EQ(info(file).st_nlink, 2u);
    EXPECT_EQ(names(), (std::vector<std::string>{"old.copy", "t.ptm", "twin.ptm"}));
}

TEST_F(ConversionCalls, UnchangedFileKeepsNoCopy)
{
    const auto file = write(New);
    EXPECT_FALSE(ConvertTemplateFile(file, {.keepOldContentAs = path("old.copy")}).changed);
    EXPECT_EQ(names(), std::vector<std::string>{"t.ptm"});
}

TEST_F(ConversionCalls, FileChangedSinceIsNotPutBack)
{
    const auto file = write(Old);
    const auto copy = path("old.copy");
    const ConversionSummary summary = ConvertTemplateFile(file, {.keepOldContentAs = copy});
    write("edited since\r\n");
    const FileError error = failure([&] { RestoreTemplateFile(file, copy, summary.result); });
    EXPECT_EQ(error.kind(), FileError::Kind::Changed);
    EXPECT_EQ(error.message(),
              u"File \"" + text(file)
                  + u"\" was changed by another program while it was "
                    u"converted; it was left as it is.");
    EXPECT_EQ(read(file), "edited since\r\n");

    std::filesystem::remove(file);
    EXPECT_EQ(failure([&] { RestoreTemplateFile(file, copy, summary.result); }).kind(),
              FileError::Kind::Open);
}

TEST_F(ConversionCalls, FailureCarriesItsFacts)
{
    const auto bad = write("\xEF\xBB\xBFok\n\xC3", "bad.ptm");
    const FileError invalid = failure([&] { ConvertTemplateFile(bad, false); });
    EXPECT_EQ(invalid.kind(), FileError::Kind::InvalidText);
    EXPECT_EQ(invalid.offset(), 6);
    EXPECT_EQ(invalid.path(), bad);

    const FileError missing = failure([&] { ConvertTemplateFile(path("a/../none.ptm"), false); });
    EXPECT_EQ(missing.kind(), FileError::Kind::Open);
    EXPECT_EQ(missing.error(), ENOENT);
    EXPECT_EQ(missing.path(), path("none.ptm"));
    EXPECT_EQ(missing.offset(), -1);
}

// Two conversions in one process, each on the rename path and in place:
// neither leaves a name behind or a signal handler of its own standing.
TEST_F(ConversionCalls, TwoConversionsInOneProcess)
{
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &before), 0);
    const auto first = write(Old, "first.ptm");
    const auto second = write(Old, "second.ptm");
    ASSERT_EQ(::link(second.c_str(), path("twin.ptm").c_str()), 0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(ConvertTemplateFile(first, false).changed);
        EXPECT_TRUE(ConvertTemplateFile(second, false).changed);
        EXPECT_EQ(read(first), New);
        EXPECT_EQ(read(path("twin.ptm")), New);
        EXPECT_EQ(names(), (std::vector<std::string>{"first.ptm", "second.ptm", "twin.ptm"}));
        writeTo(Old, first);
        writeTo(Old, second);
    }
    struct sigaction after {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

struct ShortIo {
    const char *name;
    std::set<std::string_view> calls; // shortened
    bool halve; // to half the bytes asked; else to one to seven
    bool inPlace;
    std::size_t oldSize; // the old bytes repeated to this size at least
};

class ShortReadsAndWrites : public ConversionCalls, public testing::WithParamInterface<ShortIo>
{};

// A system may read or write less than asked at any call: every loop goes
// on where the call stopped, and so the file converts as it would in one go.
TEST_P(ShortReadsAndWrites, ConvertAsInOneGo)
{
    const ShortIo &c = GetParam();
    const std::string old = repeated(Old, c.oldSize);
    std::string converted;
    for (std::size_t i = 0; i < old.size() / Old.size(); ++i)
        converted += New.substr(2);
    const auto file = write(old);
    if (c.inPlace) {
        ASSERT_EQ(::link(file.c_str(), path("twin.ptm").c_str()), 0);
    }
    std::atomic<int> shortened{0};
    ConversionSummary summary;
    {
        const ShortCalls shortCalls([&](std::string_view call, size_t size) {
            if (!c.calls.contains(call) || size < 2)
                return size;
            ++shortened;
            return c.halve ? size / 2 : 1 + size % 7;
        });
        summary = ConvertTemplateFile(file, false);
    }
    EXPECT_GT(shortened.load(), 0);
    EXPECT_TRUE(summary.changed);
    EXPECT_TRUE(read(file) == "\xFF\xFE" + converted) << "not converted as in one go";
    EXPECT_EQ(names().size(), c.inPlace ? 2u : 1u);

    // Already converted, read short: still the same bytes, so left alone.
    age(file);
    const struct stat before = info(file);
    {
        const ShortCalls shortCalls([](std::string_view call, size_t size) {
            return call == "pread" ? 1 + size % 7 : size;
        });
        EXPECT_FALSE(ConvertTemplateFile(file, false).changed);
    }
    EXPECT_EQ(info(file).st_mtim.tv_sec, before.st_mtim.tv_sec);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ShortReadsAndWrites,
    testing::Values(
        ShortIo{"Reads", {"pread"}, false, false, 4096},
        ShortIo{"Writes", {"pwrite"}, false, false, 4096},
        ShortIo{"KernelCopies", {"copy_file_range"}, false, true, 4096},
        ShortIo{"AllInPlace", {"pread", "pwrite", "copy_file_range"}, false, true, 4096},
        // Large: read ahead and written on threads of their own.
        ShortIo{"AllLarge", {"pread", "pwrite", "copy_file_range"}, true, false, 5 << 20},
        ShortIo{"AllLargeInPlace", {"pread", "pwrite", "copy_file_range"}, true, true, 5 << 20}),
    [](const auto &row) { return std::string(row.param.name); });

// Anyone who may create a file beside another can give it a copy's name:
// only a private copy made by someone the file trusts is ever used. Anything
// else is said and left alone; it decides nothing. A file the write left as
// it was converts, and a torn one has no copy to go back to.
TEST_F(ConversionCalls, PlantedCopyOfOldBytesIsNeverUsed)
{
    const auto file = write(Old);
    const auto planted = interruptInPlaceWrite(file);
    const std::string torn = read(file);
    writeTo("someone else's text\n", planted);
    ASSERT_EQ(::chmod(planted.c_str(), 0644), 0);
    const FileError error = failure([&] { ConvertTemplateFile(file, false); });
    EXPECT_EQ(error.kind(), FileError::Kind::Open);
    EXPECT_TRUE(NativeFileName(error.message()).find("cannot be reached") != std::string::npos)
        << NativeFileName(error.message());
    EXPECT_EQ(read(file), torn);

    writeTo(Old, file);
    const ConversionSummary summary = ConvertTemplateFile(file, false);
    EXPECT_EQ(read(file), New);
    EXPECT_EQ(summary.ignored, std::vector<std::filesystem::path>{planted});
    EXPECT_EQ(read(planted), "someone else's text\n");
}

// A check changes nothing, not even to put back what a kill left.
TEST_F(ConversionCalls, CheckLeavesAnInterruptedWriteAlone)
{
    const auto file = write(Old);
    const auto copy = interruptInPlaceWrite(file);
    const std::string torn = read(file);
    const FileError error = failure([&] { ConvertTemplateFile(file, {.checkOnly = true}); });
    EXPECT_EQ(error.kind(), FileError::Kind::Open);
    EXPECT_EQ(error.message(),
              u"Cannot open file \"" + text(file)
                  + u"\". An interrupted conversion left it half written; "
                    u"converting it puts its old bytes back first");
    EXPECT_EQ(read(file), torn);
    EXPECT_EQ(read(copy), Old);
}

struct Interrupted {
    const char *name;
    std::string file; // as the user finds it after a kill during an in-place write
    bool putBack;
};

class InterruptedWrite : public ConversionCalls, public testing::WithParamInterface<Interrupted>
{};

// The old bytes go back over what the write left, in whatever state it
// stopped, and only then: a file changed since is refused, and both stay.
TEST_P(InterruptedWrite, PutsBackOnlyWhatTheWriteLeft)
{
    const Interrupted &c = GetParam();
    const auto file = write(Old);
    const auto copy = interruptInPlaceWrite(file);
    ASSERT_EQ(read(copy), Old);
    writeTo(c.file, file);
    if (c.putBack) {
        ConvertTemplateFile(file, false);
        EXPECT_EQ(read(file), New);
        EXPECT_EQ(names(), std::vector<std::string>{"t.ptm"});
        return;
    }
    const FileError error = failure([&] { ConvertTemplateFile(file, false); });
    EXPECT_EQ(error.kind(), FileError::Kind::Open);
    EXPECT_EQ(error.message(),
              u"Cannot open file \"" + text(file)
                  + u"\". It was changed after a conversion was interrupted; "
                    u"the old bytes that conversion kept are in \""
                  + text(copy) + u"\"");
    EXPECT_EQ(read(file), c.file);
    EXPECT_EQ(read(copy), Old);
}

// The new content is longer than the old: the write first reserves its size,
// which reads as zeros behind the old bytes.
const std::string Reserved(New.size() - Old.size(), '\0');

INSTANTIATE_TEST_SUITE_P(
    Shapes, InterruptedWrite,
    testing::Values(
        Interrupted{"NothingWrittenYet", Old, true},
        Interrupted{"SpaceReserved", Old + Reserved, true},
        Interrupted{"PartWritten", New.substr(0, 10) + Old.substr(10) + Reserved, true},
        Interrupted{"WrittenPastTheOldEnd", New.substr(0, Old.size() + 4) + Reserved.substr(4),
                    true},
        Interrupted{"AllWritten", New, true},
        // The record says the write converted movie records: a file converted
        // for people is no state that write passed through.
        Interrupted{"AllWrittenForPeople",
                    ConvertedBytes(u"{%value=transname} {%value=18}{%value=70 x}\r\n"), false},
        // Where the file system reserves no space, the size stays the old one.
        Interrupted{"PartWrittenWithoutReserving", New.substr(0, 10) + Old.substr(10), true},
        Interrupted{"EditedSince", "the user's own words\n", false},
        Interrupted{"OldEndEdited", Old.substr(0, Old.size() - 2) + "!\n", false},
        Interrupted{"PartWrittenThenEdited", New.substr(0, 10) + "!" + Old.substr(11) + Reserved,
                    false},
        Interrupted{"PartWrittenThenCutShort", New.substr(0, 10) + Old.substr(10, 10), false}),
    [](const auto &row) { return std::string(row.param.name); });

struct NativeName {
    const char *name;
    std::string bytes;
};

class NativeNames : public testing::TestWithParam<NativeName>
{};

TEST_P(NativeNames, SurviveTheWayThroughText)
{
    EXPECT_EQ(NativeFileName(FileNameFromNative(GetParam().bytes)), GetParam().bytes);
    EXPECT_EQ(PathFromText(PathText(GetParam().bytes)).native(), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Bytes, NativeNames,
                         testing::Values(NativeName{"Ascii", "plain.ptm"},
                                         NativeName{"Utf8", "caf\xC3\xA9.ptm"},
                                         NativeName{"Latin1Byte", "caf\xE9.ptm"},
                                         NativeName{"ReplacementCharacter", "caf\xEF\xBF\xBD.ptm"},
                                         NativeName{"TruncatedSequence", "a\xE2\x82"},
                                         NativeName{"EncodedSurrogate", "\xED\xA0\x80"},
                                         NativeName{"Overlong", "\xC0\xAF"},
                                         NativeName{"BeyondUnicode", "\xF5\x80\x80\x80"},
                                         NativeName{"Emoji", "\xF0\x9F\x98\x80"}),
                         [](const testing::TestParamInfo<NativeName> &row) {
                             return row.param.name;
                         });

TEST(NativeNamesText, ValidUtf8IsPlainTextAndOtherBytesStandApart)
{
    EXPECT_EQ(FileNameFromNative("caf\xC3\xA9"), u"caf\u00E9");
    EXPECT_EQ(FileNameFromNative("\xF0\x9F\x98\x80"), u"\U0001F600");
    EXPECT_EQ(FileNameFromNative("caf\xE9"), u"caf\xDCE9");
    EXPECT_NE(FileNameFromNative("caf\xE9"), FileNameFromNative("caf\xEF\xBF\xBD"));
}

// A name that is not UTF-8 reaches its own file, not the one whose name a
// lossy decoding would give it.
TEST_F(ConversionCalls, NameThatIsNotUtf8ReachesItsOwnFile)
{
    const auto own = write(Old, "caf\xE9.ptm");
    const auto decoy = write(Old, "caf\xEF\xBF\xBD.ptm");
    ConvertTemplateFile(PathFromText(PathText(own)), false);
    EXPECT_EQ(read(own), New);
    EXPECT_EQ(read(decoy), Old);
}

// The record of an in-place write is found from any name of the file, and
// the facts decide: a torn file reached through its other name gets its
// old bytes back before it is converted; a check through it refuses.
TEST_F(ConversionCalls, TornFileIsFoundThroughItsOtherName)
{
    const auto file = write(Old);
    std::filesystem::create_directory(path("elsewhere"));
    const auto other = path("elsewhere/other.ptm");
    ASSERT_EQ(::link(file.c_str(), other.c_str()), 0);
    const auto copy = interruptInPlaceWrite(file);
    const std::string torn = read(file);
    ASSERT_NE(torn, Old);
    EXPECT_EQ(failure([&] { ConvertTemplateFile(other, {.checkOnly = true}); }).kind(),
              FileError::Kind::Open);
    EXPECT_EQ(read(other), torn);
    EXPECT_TRUE(ConvertTemplateFile(other, false).changed);
    EXPECT_EQ(read(file), New);
    EXPECT_EQ(names(), (std::vector<std::string>{"elsewhere", "t.ptm"}));
    EXPECT_TRUE(std::filesystem::is_empty(state / "template-converter"));
}

// Without its copy a torn file cannot be told from a template: it is refused.
TEST_F(ConversionCalls, TornFileWhoseCopyIsGoneIsRefused)
{
    const auto file = write(Old);
    const auto copy = interruptInPlaceWrite(file);
    const std::string torn = read(file);
    ASSERT_TRUE(std::filesystem::remove(copy));
    const FileError error = failure([&] { ConvertTemplateFile(file, false); });
    EXPECT_EQ(error.kind(), FileError::Kind::Open);
    EXPECT_TRUE(NativeFileName(error.message()).find("cannot be reached") != std::string::npos)
        << NativeFileName(error.message());
    EXPECT_EQ(read(file), torn);
}

// A finished in-place write whose copy cannot be removed says so; the copy
// is never put back over the new content, and a later run removes it.
TEST_F(ConversionCalls, CopyThatCannotBeRemovedIsLeftAndNeverPutBack)
{
    const auto file = write(Old);
    ASSERT_EQ(::link(file.c_str(), path("twin.ptm").c_str()), 0);
    ConversionSummary summary;
    {
        const FailingCalls failing(
            [](std::string_view call) { return call == "unlinkat" ? EPERM : 0; });
        summary = ConvertTemplateFile(file, false);
    }
    EXPECT_EQ(read(file), New);
    ASSERT_EQ(summary.copiesLeft.size(), 1u);
    EXPECT_EQ(read(summary.copiesLeft[0]), Old);
    const ConversionSummary again = ConvertTemplateFile(file, false);
    EXPECT_FALSE(again.changed);
    EXPECT_TRUE(again.copiesLeft.empty());
    EXPECT_EQ(read(file), New);
    EXPECT_EQ(names(), (std::vector<std::string>{"t.ptm", "twin.ptm"}));
}

// Another program writes the file between the read and the exchange, and
// puts its size and times back: the bytes tell, the exchange is undone.
TEST_F(ConversionCalls, WriteThatKeepsSizeAndTimesIsSeenAfterTheExchange)
{
    const auto file = write(Old);
    age(file);
    const struct stat before = info(file);
    std::string edited = Old;
    edited[0] = '[';
    bool done = false;
    FileError error = FileError::changed("none");
    {
        const FailingCalls failing([&](std::string_view call) {
            if (call == "renameat2" && !done) {
                done = true;
                writeTo(edited, file);
                const struct timespec times[2] = {before.st_atim, before.st_mtim};
                EXPECT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
            }
            return 0;
        });
        error = failure([&] { ConvertTemplateFile(file, false); });
    }
    EXPECT_EQ(error.kind(), FileError::Kind::Changed);
    EXPECT_EQ(read(file), edited);
    EXPECT_EQ(info(file).st_ino, before.st_ino);
    EXPECT_EQ(names(), std::vector<std::string>{"t.ptm"});
}

// Every call that a signal can interrupt is interrupted once: the seam's
// retry runs it again, on both paths.
TEST_F(ConversionCalls, CallsInterruptedOnceAreRetried)
{
    static std::atomic<int> interrupted{0};
    interrupted = 0;
    sys::SetInterruptHook([](const char *) {
        ++interrupted;
        return true;
    });
    const auto first = write(Old, "first.ptm");
    const auto second = write(Old, "second.ptm");
    ASSERT_EQ(::link(second.c_str(), path("twin.ptm").c_str()), 0);
    bool converted = false;
    try {
        converted = ConvertTemplateFile(first, false).changed
            && ConvertTemplateFile(second, false).changed;
    } catch (const FileError &error) {
        ADD_FAILURE() << NativeFileName(error.message());
    }
    sys::SetInterruptHook(nullptr);
    EXPECT_TRUE(converted);
    EXPECT_GT(interrupted.load(), 20);
    EXPECT_EQ(read(first), New);
    EXPECT_EQ(read(path("twin.ptm")), New);
    EXPECT_EQ(names(), (std::vector<std::string>{"first.ptm", "second.ptm", "twin.ptm"}));
}

// The records' hash: XXH64's published values, and the same in any pieces.
TEST(ContentHashes, MatchXxh64InAnyPieces)
{
    const auto of = [](std::string_view bytes) {
        ContentHash hash;
        hash.add(bytes);
        return hash.value();
    };
    EXPECT_EQ(of(""), 0xEF46DB3751D8E999ULL);
    EXPECT_EQ(of("a"), 0xD24EC4F1A98C6E5BULL);
    EXPECT_EQ(of("abc"), 0x44BC2CF5AD770999ULL);
    const std::string long_ = repeated("0123456789abcdefghij", 1000);
    for (const std::size_t step : {1u, 7u, 31u, 32u, 33u, 1000u}) {
        ContentHash pieces;
        for (std::size_t at = 0; at < long_.size(); at += step)
            pieces.add(std::string_view(long_).substr(at, step));
        EXPECT_EQ(pieces.value(), of(long_)) << step;
    }
}

} // namespace
