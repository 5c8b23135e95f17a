/*
 * Checks the steps that turn a template's bytes into text with uniform line breaks: the choice of
 * an 8-bit code page from a locale name, the decoding by byte-order mark, and the joining of lines
 * with CR LF. Text without a mark is decoded in the 8-bit code page, where unassigned bytes are
 * kept, while text with the UTF-8 mark is decoded strictly and fails with a FileError that names
 * the file and the byte. Most checks are tables of input and expected result, so a new case is
 * usually one more row.
 */
#include "template_conversion.h"
#include "template_text.h"
#include "test_printing.h"

#include <gtest/gtest.h>

#include <unicode/ucnv.h>

namespace {

struct Locale {
    const char *name;
    const char *codePage;
};

class AnsiCodePageTest : public testing::TestWithParam<Locale> {};

// The encoding and the modifier after the name do not count: "ja_JP.eucJP" still gives windows-932
// and "sr_RS@latin" the Cyrillic windows-1251. For Chinese the country decides, 950 for TW, HK and
// MO but 936 for CN and SG. The language is matched whole, so "rue_UA" is not taken for "ru" and
// gets windows-1252.
TEST_P(AnsiCodePageTest, FollowsTheLocalesLanguageAndCountry)
{
    const Locale &c = GetParam();
    const QByteArray codePage = AnsiCodePageForLocale(c.name);
    EXPECT_EQ(codePage, QByteArray(c.codePage));

    // ICU functions do nothing when the status they are given already holds a failure, so it must
    // start at zero.
    UErrorCode status = U_ZERO_ERROR;
    UConverter *converter = ucnv_open(codePage.constData(), &status);
    EXPECT_TRUE(U_SUCCESS(status)) << "ICU has no converter " << codePage.constData();
    // ucnv_close accepts the null pointer that a failed ucnv_open returns.
    ucnv_close(converter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnsiCodePageTest,
    testing::Values(Locale{"", "windows-1252"}, Locale{"C", "windows-1252"},
                    Locale{"POSIX", "windows-1252"}, Locale{"C.UTF-8", "windows-1252"},
                    Locale{"en_US.UTF-8", "windows-1252"}, Locale{"de_DE@euro", "windows-1252"},
                    Locale{"th_TH", "windows-874"}, Locale{"ja_JP.eucJP", "windows-932"},
                    Locale{"zh_CN.UTF-8", "windows-936"}, Locale{"zh_TW.UTF-8", "windows-950"},
                    Locale{"zh_HK", "windows-950"}, Locale{"zh_MO.UTF-8", "windows-950"},
                    Locale{"zh_SG", "windows-936"}, Locale{"ko_KR.UTF-8", "windows-949"},
                    Locale{"pl_PL.ISO-8859-2", "windows-1250"}, Locale{"bs_BA", "windows-1250"},
                    Locale{"ru_RU.UTF-8", "windows-1251"}, Locale{"sr_RS@latin", "windows-1251"},
                    Locale{"mn_MN", "windows-1251"}, Locale{"el_GR.UTF-8", "windows-1253"},
                    Locale{"uz_UZ", "windows-1254"}, Locale{"yi_US", "windows-1255"},
                    Locale{"ur_PK", "windows-1256"}, Locale{"lt_LT", "windows-1257"},
                    Locale{"vi_VN", "windows-1258"}, Locale{"ru", "windows-1251"},
                    Locale{"rue_UA", "windows-1252"}));

struct Decoding {
    // A QByteArray made from a plain literal ends at the first NUL, so rows that hold one give
    // their length.
    QByteArray bytes;
    QString text;
};

class DecodeTemplateBytesTest : public testing::TestWithParam<Decoding> {};

// A mark counts only when complete: FF alone and EF BB are 8-bit text. An odd last byte in UTF-16
// is dropped, so FF FE 41 gives an empty text, and a lone surrogate is kept. Only the first mark
// is removed; a second one stays as U+FEFF.
TEST_P(DecodeTemplateBytesTest, DecodesByTheByteOrderMark)
{
    EXPECT_EQ(DecodeTemplateBytes(GetParam().bytes, u"t.ptm"_qs), GetParam().text);
}

// The tests run with LC_ALL=C, so 8-bit text is windows-1252.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTemplateBytesTest,
    testing::Values(Decoding{"", u""_qs}, Decoding{"A", u"A"_qs},
                    Decoding{"\xFF", u"\u00FF"_qs}, Decoding{"\x80\x81\xE9", u"\u20AC\u0081\u00E9"_qs},
                    Decoding{"\xEF\xBB", u"\u00EF\u00BB"_qs},
                    Decoding{QByteArray("a\0b", 3), QStringView(u"a\0b", 3).toString()},
                    Decoding{"\xFF\xFE", u""_qs}, Decoding{"\xFF\xFE" "A", u""_qs},
                    Decoding{QByteArray("\xFF\xFE" "A\0B", 5), u"A"_qs},
                    Decoding{QByteArray("\xFF\xFE\x00\xD8\x3D\xD8\x00\xDE", 8), QStringView(u"\xD800\U0001F600", 3).toString()},
                    Decoding{QByteArray("\xFE\xFF\x00" "A\xD8\x3D\xDE\x00", 8), u"A\U0001F600"_qs},
                    Decoding{"\xEF\xBB\xBF", u""_qs},
                    Decoding{"\xEF\xBB\xBF" "\xC3\xA9\xF0\x9F\x98\x80", u"\u00E9\U0001F600"_qs},
                    Decoding{"\xEF\xBB\xBF\xEF\xBB\xBF", u"\uFEFF"_qs}));

// The same code pages that the locale table above expects; a newly mapped one must be added here
// too, or the ASCII check passes it by.
const char *const AnsiCodePages[] = {
    "windows-874",  "windows-932",  "windows-936",  "windows-949",  "windows-950",
    "windows-1250", "windows-1251", "windows-1252", "windows-1253", "windows-1254",
    "windows-1255", "windows-1256", "windows-1257", "windows-1258",
};

// Tags and line breaks are ASCII, so they must read the same in each code page. This includes
// 0x5C, which some Japanese and Korean tables turn into a currency sign.
TEST(DecodeAnsiBytes, KeepsEveryByteBelow0x80AsItIs)
{
    QByteArray ascii;
    QString same;
    for (int b = 0; b < 0x80; ++b) {
        ascii += char(b);
        same += QChar(b);
    }
    for (const char *codePage : AnsiCodePages)
        EXPECT_EQ(DecodeAnsiBytes(ascii, codePage), same) << codePage;
}

TEST(DecodeAnsiBytes, KeepsUnassignedBytesAsTheCharacterOfTheSameNumber)
{
    EXPECT_EQ(DecodeAnsiBytes("\xAA\xD2\xFF", "windows-1253"), u"\u00AA\u00D2\u00FF"_qs);
    EXPECT_EQ(DecodeAnsiBytes("\x81", "windows-1252"), u"\u0081"_qs);
    // A lead byte without its second byte, then a control code that stands alone.
    EXPECT_EQ(DecodeAnsiBytes("\x81\x7F\x82\xA0\x1A", "windows-932"), u"\u0081\x7F\u3042\x1A"_qs);
    // An assigned byte goes by the code page's table: E9 is U+0439 here, not U+00E9.
    EXPECT_EQ(DecodeAnsiBytes("\xE9", "windows-1251"), u"\u0439"_qs);
}

struct BadUtf8 {
    QByteArray bytes;
    // Counts from the start of the file, so the three bytes of the mark are included.
    int offset;
};

class InvalidUtf8Test : public testing::TestWithParam<BadUtf8> {};

TEST_P(InvalidUtf8Test, FailsAtTheFirstBadByteOfTheFile)
{
    try {
        DecodeTemplateBytes(GetParam().bytes, u"/t/x.ptm"_qs);
        FAIL() << "decoded";
    } catch (const FileError &error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Invalid UTF-8 text in file \"/t/x.ptm\" at byte %1.")
                      .arg(GetParam().offset));
    }
}

// Each row starts with the UTF-8 mark, since without it the bytes would be read as 8-bit text. A
// sequence cut short is reported at its first byte: in the third row "a" is at 3 and E2 at 4. The
// last three rows are an encoded surrogate, an overlong form and a value above U+10FFFF.
INSTANTIATE_TEST_SUITE_P(Cases, InvalidUtf8Test,
                         testing::Values(BadUtf8{"\xEF\xBB\xBF" "ab\xFF", 5},
                                         BadUtf8{"\xEF\xBB\xBF\x80", 3},
                                         BadUtf8{"\xEF\xBB\xBF" "a\xE2\x82", 4},
                                         BadUtf8{"\xEF\xBB\xBF\xED\xA0\x80", 3},
                                         BadUtf8{"\xEF\xBB\xBF\xC0\xAF", 3},
                                         BadUtf8{"\xEF\xBB\xBF\xF4\x90\x80\x80", 3}));

struct Lines {
    QString text;
    QString joined;
};

class JoinLinesTest : public testing::TestWithParam<Lines> {};

// CR LF, CR and LF each end one line, so "\n\r" is two breaks. A last line without a break gets
// one, a text that already ends in one gets no more, and an empty text stays empty.
TEST_P(JoinLinesTest, EndsEveryLineWithCrLf)
{
    EXPECT_EQ(JoinLinesWithCrLf(GetParam().text), GetParam().joined);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JoinLinesTest,
    testing::Values(Lines{u""_qs, u""_qs}, Lines{u"A"_qs, u"A\r\n"_qs},
                    Lines{u"x\ny"_qs, u"x\r\ny\r\n"_qs}, Lines{u"x\ry"_qs, u"x\r\ny\r\n"_qs},
                    Lines{u"x\r\ny"_qs, u"x\r\ny\r\n"_qs}, Lines{u"x\n\ry"_qs, u"x\r\n\r\ny\r\n"_qs},
                    Lines{u"x\r\n"_qs, u"x\r\n"_qs}, Lines{u"\n"_qs, u"\r\n"_qs},
                    Lines{u"\r"_qs, u"\r\n"_qs}, Lines{u"a\r"_qs, u"a\r\n"_qs},
                    Lines{u"\r\n\r\n"_qs, u"\r\n\r\n"_qs}, Lines{u"\n\n"_qs, u"\r\n\r\n"_qs},
                    Lines{QStringView(u"a\0b", 3).toString(), QStringView(u"a\0b\r\n", 5).toString()}));

} // namespace
