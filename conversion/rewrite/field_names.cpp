// The field names that the numbers of old templates stand for.
#include "field_names.h"

#include <span>

std::u16string_view FieldNameView(std::int32_t number, bool people,
                                  std::array<char16_t, 11> &decimal)
{
    using Table = std::span<const std::u16string_view>;
    const Table table = people ? Table(PeopleFieldNames) : Table(MovieFieldNames);
    if (number >= 0 && std::size_t(number) < table.size())
        return table[std::size_t(number)];
    // By hand: std::to_chars has no char16_t form, and a string per tag
    // beyond the table would allocate.
    std::uint32_t magnitude = number < 0 ? 0u - std::uint32_t(number) : std::uint32_t(number);
    std::size_t at = decimal.size();
    do {
        decimal[--at] = char16_t(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (number < 0)
        decimal[--at] = u'-';
    return std::u16string_view(decimal.data() + at, decimal.size() - at);
}

std::u16string FieldNameByNumber(std::int32_t number, bool people)
{
    std::array<char16_t, 11> decimal;
    return std::u16string(FieldNameView(number, people, decimal));
}
