// ConvertTemplateFile from a file on disk to the file rewritten, in each
// encoding; the failures and the line breaks have their own tables (the
// reliability suite's fault table and engine_test).
#include "reference_model.h"
#include "template_conversion.h"
#include "test_printing.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

struct Conversion {
    const char *name;
    QByteArray input;
    bool people;
    QByteArray output;
};

class ConvertTemplateFileTest : public testing::TestWithParam<Conversion>
{
protected:
    QByteArray convert(const QString &path, bool people) const
    {
        ConvertTemplateFile(path, people);
        return ReadFileBytes(path).value_or("<unreadable>");
    }

    QTemporaryDir dir;
};

TEST_P(ConvertTemplateFileTest, WritesUtf16WithCrLfAndNamedTags)
{
    const Conversion &c = GetParam();
    const QString file = dir.filePath(u"t.ptm"_qs);
    ASSERT_TRUE(WriteFileBytes(file, c.input));
    const QByteArray once = convert(file, c.people);
    EXPECT_EQ(once, c.output);
    EXPECT_EQ(convert(file, c.people), once) << "a second pass changed the file";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertTemplateFileTest,
    testing::Values(
        Conversion{"Empty", "", false, "\xFF\xFE"},
        Conversion{"OneCharacter", "A", false, QByteArray("\xFF\xFE" "A\0\r\0\n\0", 8)},
        Conversion{"Windows1252", "{%value=2}{%value=18}{%value=year}\n\x80", false,
                   ConvertedBytes(u"{%value=title}{%value=year}\r\n\u20AC\r\n")},
        Conversion{"People", "<b>{%value=3}</b>\r\n{%value=12 x}", true,
                   ConvertedBytes(u"<b>{%value=altnames}</b>\r\n\r\n")},
        Conversion{"Utf16Be", QByteArray("\xFE\xFF\0A\0\n\xD8\x3D\xDE\0", 10), false,
                   ConvertedBytes(u"A\r\n\U0001F600\r\n")},
        Conversion{"Utf8", "\xEF\xBB\xBF\xC3\xA9{%value=3}\r\n", false,
                   ConvertedBytes(u"\u00E9{%value=origtitle}\r\n")},
        Conversion{"Utf16Le", ConvertedBytes(u"a{%value=5}\r\n"), false,
                   ConvertedBytes(u"a{%value=year}\r\n")},
        Conversion{"LoneSurrogateAndNul", ConvertedBytes(QStringView(u"\xDC00\0\r\n", 4)), false,
                   ConvertedBytes(QStringView(u"\xDC00\0\r\n", 4))},
        Conversion{"NulIn8Bit", QByteArray("a\0b", 3), false,
                   ConvertedBytes(QStringView(u"a\0b\r\n", 5))}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ConvertTemplateFile, InvalidUtf8FailsAndKeepsTheFile)
{
    const QTemporaryDir dir;
    const QString file = dir.filePath(u"t.ptm"_qs);
    const QByteArray bad("\xEF\xBB\xBF" "ok\n\xC3");
    ASSERT_TRUE(WriteFileBytes(file, bad));
    try {
        ConvertTemplateFile(file, false);
        ADD_FAILURE() << "converted";
    } catch (const FileError &error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Invalid UTF-8 text in file \"%1\" at byte 6.").arg(file));
        EXPECT_EQ(error.offset(), 6);
    }
    EXPECT_EQ(ReadFileBytes(file), bad);
}

} // namespace
