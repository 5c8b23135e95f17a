// The two field tables and the name of a number.
#include "field_names.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

using Table = std::span<const std::u16string_view>;

// Gathers the indexes of the empty entries in ascending order, so a failed comparison shows which
// numbers differ.
std::vector<std::size_t> emptyNumbers(Table table)
{
    std::vector<std::size_t> numbers;
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].empty())
            numbers.push_back(i);
    return numbers;
}

TEST(FieldNames, TablesHoldTheirSizesAndEmptyEntries)
{
    // Checked while compiling: the valid numbers are 0 to 69 for movies and 0 to 17 for people,
    // and the lookup rows below rest on these limits.
    static_assert(MovieFieldNames.size() == 70 && PeopleFieldNames.size() == 18);
    EXPECT_EQ(emptyNumbers(MovieFieldNames),
              (std::vector<std::size_t>{18, 21, 26, 38, 39, 40, 41, 42, 43, 44, 49, 68}));
    EXPECT_EQ(emptyNumbers(PeopleFieldNames), (std::vector<std::size_t>{12}));
}

TEST(FieldNames, NamesAreLowerCaseAsciiWords)
{
    // The tables differ in length, so each becomes a span to give the list one element type. An
    // empty name passes, since all_of is true for an empty range.
    for (const Table table : {Table(MovieFieldNames), Table(PeopleFieldNames)})
        for (const std::u16string_view name : table)
            EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](char16_t c) {
                return c >= u'a' && c <= u'z';
            })) << Escaped(name);
}

struct Lookup {
    const char *name;
    std::int32_t number;
    bool people;
    // An empty text stands for an empty entry; a number outside the table comes back in decimal
    // instead.
    const char16_t *field;
};

class FieldNameByNumberTest : public testing::TestWithParam<Lookup>
{};

TEST_P(FieldNameByNumberTest, GivesTheTableEntryOrTheDecimalNumber)
{
    const Lookup &c = GetParam();
    EXPECT_EQ(FieldNameByNumber(c.number, c.people), c.field);
}

// 18 is an empty entry for movies but the first number past the people table, so it gives "" for
// one and "18" for the other.
INSTANTIATE_TEST_SUITE_P(
    Cases, FieldNameByNumberTest,
    testing::Values(
        Lookup{"MovieFirst", 0, false, u"mid"}, Lookup{"PeopleFirst", 0, true, u"pid"},
        Lookup{"Movie3", 3, false, u"origtitle"}, Lookup{"People3", 3, true, u"altnames"},
        Lookup{"Movie12", 12, false, u"orname"}, Lookup{"PeopleEmpty12", 12, true, u""},
        Lookup{"MovieEmpty18", 18, false, u""}, Lookup{"PeopleBeyond18", 18, true, u"18"},
        Lookup{"PeopleLast", 17, true, u"photo"}, Lookup{"Movie66", 66, false, u"froncover"},
        Lookup{"MovieLast", 69, false, u"episodes"}, Lookup{"MovieBeyond", 70, false, u"70"},
        Lookup{"MinusOne", -1, false, u"-1"}, Lookup{"PeopleNegative", -5, true, u"-5"},
        Lookup{"Largest", 2147483647, false, u"2147483647"},
        Lookup{"Smallest", -2147483647 - 1, true, u"-2147483648"}),
    [](const auto &row) { return std::string(row.param.name); });
