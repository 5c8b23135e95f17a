#include "reference_model.h"
#include "test_printing.h"
#include "value_tags.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

namespace {

struct Search {
    const char16_t *sub;
    const char16_t *text;
    qint32 start;
    qint32 found;
};

class FindTextNoCaseTest : public testing::TestWithParam<Search> {};

TEST_P(FindTextNoCaseTest, FindsTheFirstMatchAtOrAfterStart)
{
    const Search &c = GetParam();
    EXPECT_EQ(FindTextNoCase(c.sub, c.text, c.start), c.found);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindTextNoCaseTest,
    testing::Values(Search{u"}", u"ab}", 3, 3}, Search{u"}", u"ab}", 4, 0},
                    Search{u"", u"abc", 1, 0}, Search{u"a", u"abc", 0, 0},
                    Search{u"a", u"abc", -7, 0}, Search{u"abcd", u"abc", 1, 0},
                    Search{u"{%value=", u"x{%VALUE=1}", 1, 2},
                    Search{u"{%value=", u"{%Value={%vAlUe=", 2, 9},
                    Search{u"straße", u"STRASSE STRAßE", 1, 9},
                    Search{u"\u00e9t\u00e9", u"\u00c9T\u00c9", 1, 1},
                    Search{u"x", u"XxX", 2, 2}));

struct Number {
    const char16_t *text;
    std::optional<qint32> value;
};

class ReadFieldNumberTest : public testing::TestWithParam<Number> {};

TEST_P(ReadFieldNumberTest, ReadsTheFormsAndRangesOfFieldNumbers)
{
    const Number &c = GetParam();
    EXPECT_EQ(ReadFieldNumber(c.text), c.value);
    EXPECT_EQ(ModelReadFieldNumber(QString::fromUtf16(c.text)), c.value) << "the model disagrees";
}

constexpr std::optional<qint32> None;

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadFieldNumberTest,
    testing::Values(Number{u"0", 0}, Number{u"007", 7}, Number{u"+5", 5}, Number{u"-0", 0},
                    Number{u"-1", -1}, Number{u"2147483647", 2147483647},
                    Number{u"2147483648", None}, Number{u"-2147483648", -2147483647 - 1},
                    Number{u"-2147483649", None}, Number{u"000000000000002147483647", 2147483647},
                    Number{u"$FF", 255}, Number{u"x1f", 31}, Number{u"X1F", 31},
                    Number{u"0x50", 80}, Number{u"0X50", 80}, Number{u"$FFFFFFFF", -1},
                    Number{u"$80000000", -2147483647 - 1}, Number{u"$00000000FFFFFFFF", -1},
                    Number{u"$100000000", None}, Number{u"-$1", -1}, Number{u"-$FFFFFFFF", 1},
                    Number{u"+x10", 16}, Number{u"", None}, Number{u"+", None},
                    Number{u"-", None}, Number{u"$", None}, Number{u"0x", None},
                    Number{u"x", None}, Number{u"--1", None}, Number{u"+-1", None},
                    Number{u"1a", None}, Number{u"abc", None}, Number{u"$0x1", None},
                    Number{u"00x1", None}, Number{u"1\r\n", None}, Number{u"1\n", None}, Number{u"\u0663", None},
                    Number{u"\uff11", None}, Number{u"1.0", None}));

struct Rewrite {
    const char16_t *text;
    bool people;
    const char16_t *rewritten;
};

class RewriteValueTagsTest : public testing::TestWithParam<Rewrite> {};

TEST_P(RewriteValueTagsTest, NamesRemovesOrKeepsEachTag)
{
    const Rewrite &c = GetParam();
    const QString text = QString::fromUtf16(c.text);
    EXPECT_EQ(RewriteValueTags(text, c.people), QString::fromUtf16(c.rewritten));
    EXPECT_EQ(ModelRewriteValueTags(text, c.people), QString::fromUtf16(c.rewritten))
        << "the model disagrees";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RewriteValueTagsTest,
    testing::Values(
        Rewrite{u"{%value=3}", false, u"{%value=origtitle}"},
        Rewrite{u"{%value=3}", true, u"{%value=altnames}"},
        Rewrite{u"{%value=2 x}", false, u"{%value=title x}"},
        Rewrite{u"{%VALUE=5}", false, u"{%VALUE=year}"},
        Rewrite{u"a{%value=18 x}b", false, u"ab"},
        Rewrite{u"{%value=18}{%value=2}", false, u"{%value=title}"},
        Rewrite{u"{%value=12}", true, u""},
        Rewrite{u"{%value=abc}", false, u"{%value=abc}"},
        Rewrite{u"{%value=}", false, u"{%value=}"},
        Rewrite{u"{%value= 3}", false, u"{%value= 3}"},
        Rewrite{u"{%value=-1}", false, u"{%value=-1}"},
        Rewrite{u"{%value=3", false, u"{%value=3"},
        Rewrite{u"{%value=3 x", false, u"{%value=3 x"},
        Rewrite{u"{%value=70}", false, u"{%value=70}"},
        Rewrite{u"{%value=+5}", false, u"{%value=year}"},
        Rewrite{u"{%value=0x50}", false, u"{%value=80}"},
        Rewrite{u"{%value=0100}", false, u"{%value=100}"},
        Rewrite{u"{%value=3\r\n}", false, u"{%value=3\r\n}"},
        Rewrite{u"{%value=3\n}", false, u"{%value=3\n}"},
        Rewrite{u"no tags here\r\n", false, u"no tags here\r\n"},
        Rewrite{u"{%value=year}", false, u"{%value=year}"},
        // The search after a kept tag starts right behind its prefix.
        Rewrite{u"{%value={%value=3}", false, u"{%value={%value=origtitle}"},
        // A blank anywhere before the first closing mark ends the number there.
        Rewrite{u"{%value=3}x y}", false, u"{%value=origtitle}x y}"},
        Rewrite{u"{%value=3 a}{%value=5}", false, u"{%value=origtitle a}{%value=year}"},
        // A removed tag ends at its first closing mark, options and all.
        Rewrite{u"<{%value=18 a b}>}", false, u"<>}"},
        // Removal can join text into a new prefix, which is not searched again.
        Rewrite{u"{%val{%value=18}ue=3}", false, u"{%value=3}"},
        Rewrite{u"{%value=$12}", false, u""}, Rewrite{u"{%value=$12}", true, u"{%value=18}"}));

// Texts from a small alphabet that makes tags, near-tags, signs, hex
// prefixes, line breaks and awkward letters meet in every order.
QString randomTemplate(QRandomGenerator &random)
{
    static const char16_t *const pieces[] = {
        u"{%value=", u"{%VALUE=", u"{%Value=", u"}", u" ", u"0", u"1", u"2", u"3", u"5", u"7",
        u"8", u"9", u"18", u"12", u"70", u"x", u"X", u"$", u"-", u"+", u"0x", u"F", u"a",
        u"\r", u"\n", u"{", u"%", u"value", u"=",
        // Letters whose case folding leaves ASCII or takes more than one code unit.
        u"\u017F", u"\u212A", u"\u0130", u"\u00E9", u"\uFF5B", u"\U0001F600", u"\xD800",
    };
    QString text;
    const int count = random.bounded(40);
    for (int i = 0; i < count; ++i)
        text += QStringView(pieces[random.bounded(int(std::size(pieces)))]);
    return text;
}

TEST(RewriteValueTags, AgreesWithTheLiteralStepsOnGeneratedTexts)
{
    QRandomGenerator random(20261215);
    for (int i = 0; i < 20000; ++i) {
        const QString text = randomTemplate(random);
        for (const bool people : {false, true})
            ASSERT_EQ(RewriteValueTags(text, people), ModelRewriteValueTags(text, people))
                << "people " << people << ", text " << testing::PrintToString(text);
    }
}

} // namespace
