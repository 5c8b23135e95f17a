// ConvertTemplateFile from a file on disk to the file rewritten, in each
// encoding; the failures and the line breaks have their own tables (the
// reliability suite's fault table and engine_test).
#include "native_names.h"
#include "scratch.h"
#include "template_conversion.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace std::string_literals;

namespace {

// One file before and after: `input` and `output` are whole files as raw bytes, with any
// byte-order mark. Rows that hold NUL bytes need the s suffix or ConvertedBytes, because a plain
// literal would end at its first NUL.
struct Conversion {
    const char *name;
    std::string input;
    bool people;
    std::string output;
};

class ConvertTemplateFileTest : public testing::TestWithParam<Conversion>
{
protected:
    // Converts in place and reads the result back. A file that can't be read gives a text that
    // matches no expected output, so the comparison fails instead of an empty optional being used.
    std::string convert(const std::filesystem::path &path, bool people) const
    {
        ConvertTemplateFile(path, people);
        return ReadFileBytes(path).value_or("<unreadable>");
    }

    ScratchFolder dir;
};

// Converts twice: the first pass must give the expected bytes, and the second, which now reads
// UTF-16 with its mark, must change nothing.
TEST_P(ConvertTemplateFileTest, WritesUtf16WithCrLfAndNamedTags)
{
    const Conversion &c = GetParam();
    const std::filesystem::path file = dir / "t.ptm";
    ASSERT_TRUE(WriteFileBytes(file, c.input));
    const std::string once = convert(file, c.people);
    EXPECT_EQ(once, c.output);
    EXPECT_EQ(convert(file, c.people), once) << "a second pass changed the file";
}

// In "Windows1252" number 2 becomes title, 18 vanishes because its name is empty, year stays, and
// byte 0x80 becomes the euro sign. In "People" the last line is just a tag with an empty name: the
// line still gets its CR LF while the tag goes, options and all, hence two breaks in a row. An
// empty file becomes the mark alone, without a line break.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertTemplateFileTest,
    testing::Values(Conversion{"Empty", "", false, "\xFF\xFE"},
                    Conversion{"OneCharacter", "A", false,
                               "\xFF\xFE"
                               "A\0\r\0\n\0"s},
                    Conversion{"Windows1252", "{%value=2}{%value=18}{%value=year}\n\x80", false,
                               ConvertedBytes(u"{%value=title}{%value=year}\r\n\u20AC\r\n")},
                    Conversion{"People", "<b>{%value=3}</b>\r\n{%value=12 x}", true,
                               ConvertedBytes(u"<b>{%value=altnames}</b>\r\n\r\n")},
                    Conversion{"Utf16Be", "\xFE\xFF\0A\0\n\xD8\x3D\xDE\0"s, false,
                               ConvertedBytes(u"A\r\n\U0001F600\r\n")},
                    Conversion{"Utf8", "\xEF\xBB\xBF\xC3\xA9{%value=3}\r\n", false,
                               ConvertedBytes(u"\u00E9{%value=origtitle}\r\n")},
                    Conversion{"Utf16Le", ConvertedBytes(u"a{%value=5}\r\n"), false,
                               ConvertedBytes(u"a{%value=year}\r\n")},
                    Conversion{"LoneSurrogate", ConvertedBytes(u"\xDC00\r\n"), false,
                               ConvertedBytes(u"\xDC00\r\n")}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(ConvertTemplateFile, InvalidUtf8FailsAndKeepsTheFile)
{
    const ScratchFolder dir;
    const std::filesystem::path file = dir / "t.ptm";
    // The mark takes bytes 0 to 2 and "ok" with its line feed 3 to 5, so the lead byte C3, cut off
    // by the end of the file, is at 6.
    const std::string bad = "\xEF\xBB\xBF"
                            "ok\n\xC3";
    ASSERT_TRUE(WriteFileBytes(file, bad));
    try {
        ConvertTemplateFile(file, false);
        ADD_FAILURE() << "converted";
    } catch (const FileError &error) {
        EXPECT_EQ(error.message(),
                  u"Invalid UTF-8 text in file \"" + PathText(file) + u"\" at byte 6.");
        EXPECT_EQ(error.offset(), 6);
        // what() carries the same sentence in narrow characters, with the file name passed through
        // NativeFileName.
        EXPECT_STREQ(
            error.what(),
            ("Invalid UTF-8 text in file \"" + NativeFileName(PathText(file)) + "\" at byte 6.")
                .c_str());
    }
    EXPECT_EQ(ReadFileBytes(file), bad);
}

// A file whose text holds a NUL character is not a template.
struct NotTemplate {
    const char *name;
    std::string bytes;
    // Counted in bytes from the start of the file, a byte-order mark included.
    std::int64_t nulAt;
    bool linked = false; // so that the conversion would write in place
};

std::string LargeWithNulAtTheEnd()
{
    std::string bytes;
    while (bytes.size() < (std::size_t(5) << 20)) // read ahead and written on threads
        bytes += "{%value=3} lorem {%value=18 x}\r\n";
    // The repeated line is 32 bytes long, so the loop stops at exactly 5 MiB. The cut keeps the
    // NUL at byte 5 << 20, as the row expects, even if that line's length changes.
    bytes.resize(std::size_t(5) << 20);
    return bytes + '\0';
}

class NotTemplateTest : public testing::TestWithParam<NotTemplate>
{};

// Refused, converted or checked, and left as it was: the same bytes and
// times, and nothing beside it (no temporary file, no copy for an undo).
TEST_P(NotTemplateTest, RefusedAndLeftAsItIs)
{
    const NotTemplate &c = GetParam();
    const ScratchFolder dir;
    const std::filesystem::path file = dir / "t.ptm";
    ASSERT_TRUE(WriteFileBytes(file, c.bytes));
    if (c.linked)
        std::filesystem::create_hard_link(file, dir / "u.ptm");
    const auto modified = std::filesystem::last_write_time(file);
    const std::string at = std::to_string(c.nulAt);
    const std::u16string message = u"File \"" + PathText(file)
        + u"\" is not a text template: it holds a NUL character at byte "
        + std::u16string(at.begin(), at.end())
        + u" (a UTF-16 file without its byte-order mark reads so); it was left as it is.";
    // The check-only run comes first and on the same file, so the conversion that follows starts
    // from whatever the check left.
    for (const bool checkOnly : {true, false}) {
        try {
            ConvertTemplateFile(file, {.checkOnly = checkOnly, .keepOldContentAs = dir / "old"});
            ADD_FAILURE() << "converted, check only: " << checkOnly;
        } catch (const FileError &error) {
            EXPECT_EQ(error.kind(), FileError::Kind::NotText);
            EXPECT_EQ(error.offset(), c.nulAt);
            EXPECT_EQ(error.message(), message);
        }
        // Compared inside EXPECT_TRUE, so that a mismatch in the 5 MiB row does not print both
        // contents.
        EXPECT_TRUE(ReadFileBytes(file) == c.bytes) << "check only: " << checkOnly;
        EXPECT_EQ(std::filesystem::last_write_time(file), modified);
        std::set<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
            names.insert(entry.path().filename().string());
        const std::set<std::string> expected
            = c.linked ? std::set<std::string>{"t.ptm", "u.ptm"} : std::set<std::string>{"t.ptm"};
        EXPECT_EQ(names, expected);
    }
}

// In "ConvertedThenANul" the mark takes 2 bytes and the 16 characters up to the line feed take 32,
// so the NUL is at 34. Without its mark, UTF-16 is read byte by byte, and the high byte of "{" is
// already a NUL, at 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotTemplateTest,
    testing::Values(NotTemplate{"EightBit", "{%value=3}\0"s, 10},
                    NotTemplate{"Utf16LeWithoutItsMark", "{\0%\0"s, 1},
                    NotTemplate{"ConvertedThenANul", ConvertedBytes(u"{%value=title}\r\n\0"s), 34},
                    NotTemplate{"Utf8", "\xEF\xBB\xBF\xC3\xA9\0"s, 5},
                    NotTemplate{"LargeWithANulAtTheEnd", LargeWithNulAtTheEnd(), 5 << 20},
                    NotTemplate{"LinkedWithANulAtTheEnd", "{%value=3}\r\n\0"s, 12, true}),
    [](const auto &row) { return std::string(row.param.name); });

} // namespace
