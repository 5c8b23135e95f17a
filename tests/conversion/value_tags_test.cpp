// The prefix search, the number reading and the tag rewriting, each against
// the literal models, the rewriting also in pieces of every size.
#include "reference_model.h"
#include "test_support.h"
#include "value_tags.h"

#include "rewrite/rewrite_in_pieces.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unicode/uchar.h>
#endif

#include <cstdint>
#include <optional>
#include <random>
#include <string>

namespace {

const auto RowName = [](const auto &row) { return std::string(row.param.name); };

struct Search {
    const char *name;
    const char16_t *sub;
    const char16_t *text;
    std::int32_t start;
    std::int32_t found;
};

class FindTextNoCaseTest : public testing::TestWithParam<Search>
{};

TEST_P(FindTextNoCaseTest, FindsTheFirstMatchAtOrAfterStart)
{
    const Search &c = GetParam();
    EXPECT_EQ(FindTextNoCase(c.sub, c.text, c.start), c.found);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindTextNoCaseTest,
    testing::Values(Search{"AtStart", u"}", u"ab}", 3, 3}, Search{"PastEnd", u"}", u"ab}", 4, 0},
                    Search{"EmptySub", u"", u"abc", 1, 0}, Search{"StartZero", u"a", u"abc", 0, 0},
                    Search{"StartNegative", u"a", u"abc", -7, 0},
                    Search{"SubLonger", u"abcd", u"abc", 1, 0},
                    Search{"UpperCasePrefix", u"{%value=", u"x{%VALUE=1}", 1, 2},
                    Search{"SecondPrefix", u"{%value=", u"{%Value={%vAlUe=", 2, 9},
                    Search{"SharpS", u"straße", u"STRASSE STRAßE", 1, 9},
                    Search{"Accents", u"\u00e9t\u00e9", u"\u00c9T\u00c9", 1, 1},
                    Search{"LowerAfterUpper", u"x", u"XxX", 2, 2},
                    // Simple folding beyond ASCII: one code point for one.
                    Search{"KelvinSignIsK", u"k", u"a\u212A", 1, 2},
                    Search{"FinalSigma", u"\u03C2", u"\u03A3", 1, 1},
                    Search{"DottedCapitalINotI", u"i", u"\u0130", 1, 0},
                    Search{"Cyrillic", u"\u0434\u0430", u"\u0414\u0410", 1, 1},
                    // A surrogate pair folds as its code point; a lone half stays.
                    Search{"DeseretPair", u"\U00010428", u"x\U00010400", 1, 2},
                    Search{"LoneHighSurrogate", u"\xD801", u"a\U00010400", 1, 2},
                    Search{"LowHalfAfterHighHalfOutside", u"\xDC28", u"\U00010400", 2, 0}),
    RowName);

#ifndef _WIN32
// The model matches the prefix's letters in ASCII alone: right while no
// other character folds to one of them.
TEST(ModelSearch, NoCharacterBeyondAsciiFoldsToThePrefix)
{
    for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
        const UChar32 folded = u_foldCase(c, U_FOLD_CASE_DEFAULT);
        if (folded < 0x80) {
            EXPECT_EQ(ValueTagPrefix.find(char16_t(folded)), std::u16string_view::npos)
                << std::hex << c;
        }
    }
}
#endif

struct Number {
    const char *name;
    const char16_t *text;
    std::optional<std::int32_t> value;
};

class ReadFieldNumberTest : public testing::TestWithParam<Number>
{};

TEST_P(ReadFieldNumberTest, ReadsTheFormsAndRangesOfFieldNumbers)
{
    const Number &c = GetParam();
    EXPECT_EQ(ReadFieldNumber(c.text), c.value);
    EXPECT_EQ(ModelReadFieldNumber(c.text), c.value) << "the model disagrees";
}

constexpr std::optional<std::int32_t> None;

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadFieldNumberTest,
    testing::Values(Number{"Zero", u"0", 0}, Number{"LeadingZeros", u"007", 7},
                    Number{"Plus", u"+5", 5}, Number{"MinusZero", u"-0", 0},
                    Number{"MinusOne", u"-1", -1}, Number{"Largest", u"2147483647", 2147483647},
                    Number{"TooLarge", u"2147483648", None},
                    Number{"Smallest", u"-2147483648", -2147483647 - 1},
                    Number{"TooSmall", u"-2147483649", None},
                    Number{"LargestAfterZeros", u"000000000000002147483647", 2147483647},
                    Number{"Dollar", u"$FF", 255}, Number{"LowerX", u"x1f", 31},
                    Number{"UpperX", u"X1F", 31}, Number{"ZeroLowerX", u"0x50", 80},
                    Number{"ZeroUpperX", u"0X50", 80}, Number{"HexAllOnes", u"$FFFFFFFF", -1},
                    Number{"HexTopBit", u"$80000000", -2147483647 - 1},
                    Number{"HexZerosThenEightDigits", u"$00000000FFFFFFFF", -1},
                    Number{"HexNineDigits", u"$100000000", None}, Number{"MinusHex", u"-$1", -1},
                    Number{"MinusHexAllOnes", u"-$FFFFFFFF", 1}, Number{"PlusHex", u"+x10", 16},
                    Number{"Empty", u"", None}, Number{"PlusAlone", u"+", None},
                    Number{"MinusAlone", u"-", None}, Number{"DollarAlone", u"$", None},
                    Number{"ZeroXAlone", u"0x", None}, Number{"XAlone", u"x", None},
                    Number{"TwoSigns", u"--1", None}, Number{"MixedSigns", u"+-1", None},
                    Number{"HexDigitInDecimal", u"1a", None}, Number{"Letters", u"abc", None},
                    Number{"TwoHexPrefixes", u"$0x1", None}, Number{"ZeroZeroX", u"00x1", None},
                    Number{"WithCrLf", u"1\r\n", None}, Number{"WithLf", u"1\n", None},
                    Number{"ArabicDigit", u"\u0663", None},
                    Number{"FullWidthDigit", u"\uff11", None}, Number{"Decimals", u"1.0", None}),
    RowName);

struct Rewrite {
    const char *name;
    const char16_t *text;
    bool people;
    const char16_t *rewritten;
};

class RewriteValueTagsTest : public testing::TestWithParam<Rewrite>
{};

TEST_P(RewriteValueTagsTest, NamesRemovesOrKeepsEachTag)
{
    const Rewrite &c = GetParam();
    const std::u16string text = c.text;
    EXPECT_EQ(RewriteValueTags(text, c.people), c.rewritten);
    EXPECT_EQ(ModelRewriteValueTags(text, c.people), c.rewritten) << "the model disagrees";
    for (std::ptrdiff_t piece = 1; piece < std::ptrdiff_t(text.size()); ++piece)
        EXPECT_EQ(RewriteValueTagsInPieces(text, c.people, piece), c.rewritten)
            << "in pieces of " << piece;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RewriteValueTagsTest,
    testing::Values(
        Rewrite{"Movie", u"{%value=3}", false, u"{%value=origtitle}"},
        Rewrite{"People", u"{%value=3}", true, u"{%value=altnames}"},
        Rewrite{"WithOptions", u"{%value=2 x}", false, u"{%value=title x}"},
        Rewrite{"UpperCasePrefix", u"{%VALUE=5}", false, u"{%VALUE=year}"},
        Rewrite{"RemovedWithOptions", u"a{%value=18 x}b", false, u"ab"},
        Rewrite{"RemovedThenNamed", u"{%value=18}{%value=2}", false, u"{%value=title}"},
        Rewrite{"RemovedPeople", u"{%value=12}", true, u""},
        Rewrite{"Letters", u"{%value=abc}", false, u"{%value=abc}"},
        Rewrite{"NoNumber", u"{%value=}", false, u"{%value=}"},
        Rewrite{"BlankFirst", u"{%value= 3}", false, u"{%value= 3}"},
        Rewrite{"Negative", u"{%value=-1}", false, u"{%value=-1}"},
        Rewrite{"NoClosingMark", u"{%value=3", false, u"{%value=3"},
        Rewrite{"BlankNoClosingMark", u"{%value=3 x", false, u"{%value=3 x"},
        Rewrite{"BeyondTheTable", u"{%value=70}", false, u"{%value=70}"},
        Rewrite{"PlusSign", u"{%value=+5}", false, u"{%value=year}"},
        Rewrite{"HexBeyondTheTable", u"{%value=0x50}", false, u"{%value=80}"},
        Rewrite{"LeadingZeroBeyondTheTable", u"{%value=0100}", false, u"{%value=100}"},
        Rewrite{"CrLfInNumber", u"{%value=3\r\n}", false, u"{%value=3\r\n}"},
        Rewrite{"LfInNumber", u"{%value=3\n}", false, u"{%value=3\n}"},
        Rewrite{"NoTags", u"no tags here\r\n", false, u"no tags here\r\n"},
        Rewrite{"AlreadyNamed", u"{%value=year}", false, u"{%value=year}"},
        // The search after a kept tag starts right behind its prefix.
        Rewrite{"PrefixInPrefix", u"{%value={%value=3}", false, u"{%value={%value=origtitle}"},
        // A blank anywhere before the first closing mark ends the number there.
        Rewrite{"BlankAfterClosingMark", u"{%value=3}x y}", false, u"{%value=origtitle}x y}"},
        Rewrite{"OptionsThenTag", u"{%value=3 a}{%value=5}", false,
                u"{%value=origtitle a}{%value=year}"},
        // A removed tag ends at its first closing mark, options and all.
        Rewrite{"RemovedUpToFirstClosingMark", u"<{%value=18 a b}>}", false, u"<>}"},
        // Removal can join text into a new prefix, which is not searched again.
        Rewrite{"RemovalJoinsAPrefix", u"{%val{%value=18}ue=3}", false, u"{%value=3}"},
        Rewrite{"HexRemoved", u"{%value=$12}", false, u""},
        Rewrite{"HexBeyondPeople", u"{%value=$12}", true, u"{%value=18}"},
        // Letters whose case folding lands on ASCII are no prefix letters.
        Rewrite{"KelvinSign", u"{%value=\u212A}", false, u"{%value=\u212A}"},
        // The longest numbers read whole at once, and the first ones that are not.
        Rewrite{"NineDigits", u"{%value=123456789}", false, u"{%value=123456789}"},
        Rewrite{"TenDigits", u"{%value=2147483647 x}", false, u"{%value=2147483647 x}"},
        Rewrite{"TooLarge", u"{%value=2147483648}", false, u"{%value=2147483648}"},
        Rewrite{"EightHexDigits", u"{%value=x7fffFFFF}", false, u"{%value=2147483647}"},
        Rewrite{"HexAllOnes", u"{%value=$FFFFFFFF}", false, u"{%value=$FFFFFFFF}"},
        Rewrite{"NineHexDigits", u"{%value=0X123456789}", false, u"{%value=0X123456789}"},
        Rewrite{"HexZerosFirst", u"{%value=$0000000003}", false, u"{%value=origtitle}"},
        Rewrite{"LongZeros", u"{%value=000000000000000000003 x}", false, u"{%value=origtitle x}"}),
    RowName);

// The literal model is quadratic: short texts, many of them, every piece size.
TEST(RewriteValueTags, AgreesWithTheLiteralStepsOnGeneratedTextsInEveryPieceSize)
{
    std::mt19937 random(20261215);
    for (int i = 0; i < 4000; ++i) {
        const std::u16string text = RandomTemplate(random);
        const bool people = i % 2;
        const std::u16string expected = ModelRewriteValueTags(text, people);
        ASSERT_EQ(RewriteValueTags(text, people), expected)
            << "people " << people << ", text " << Escaped(text);
        for (std::ptrdiff_t piece = 1; piece < std::ptrdiff_t(text.size()); ++piece)
            ASSERT_EQ(RewriteValueTagsInPieces(text, people, piece), expected)
                << "pieces of " << piece << ", people " << people << ", text " << Escaped(text);
    }
}

// Leading zeros are all that keeps a tag open for long, so the streaming
// rewriter counts long runs of them rather than hold them: the text must come
// out the same wherever the pieces cut it.
TEST(RewriteValueTags, LongRunsOfLeadingZerosInPiecesOfEverySize)
{
    const std::u16string zeros(200, u'0');
    const std::u16string texts[] = {
        u"{%value=" + zeros + u"5}",           u"{%value=" + zeros,
        u"a{%value=" + zeros + u"x}",          u"{%value=0x" + zeros + u"80000000 }",
        u"{%value=" + zeros + u"21474836480}", u"{%value=-" + zeros + u"1}b",
        u"{%value=$" + zeros + u"12 x}",       u"{%value=0" + zeros + u"0x1}",
    };
    for (const std::u16string &text : texts) {
        const std::u16string expected = ModelRewriteValueTags(text, false);
        ASSERT_EQ(RewriteValueTags(text, false), expected) << Escaped(text);
        for (std::ptrdiff_t piece = 1; piece < std::ptrdiff_t(text.size()); ++piece)
            ASSERT_EQ(RewriteValueTagsInPieces(text, false, piece), expected)
                << "pieces of " << piece << ", text " << Escaped(text);
    }
}

// Why the engine joins only once, before rewriting: a removal spans '{' to
// '}' and so never splits a CR LF, and a number holding a break is no number.
TEST(RewriteValueTags, NeverUnjoinsJoinedText)
{
    std::mt19937 random(8);
    for (int i = 0; i < 20000; ++i) {
        const std::u16string joined = ModelJoinLines(RandomTemplate(random));
        const std::u16string rewritten = RewriteValueTags(joined, i % 2);
        ASSERT_EQ(ModelJoinLines(rewritten), rewritten) << Escaped(joined);
    }
}

} // namespace
