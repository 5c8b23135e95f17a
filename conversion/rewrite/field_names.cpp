// The field names that the numbers of old templates stand for.
#include "field_names.h"

#include <span>

QStringView FieldNameView(qint32 number, bool people, std::array<char16_t, 11> &decimal)
{
    using Table = std::span<const QStringView>;
    const Table table = people ? Table(PeopleFieldNames) : Table(MovieFieldNames);
    if (number >= 0 && std::size_t(number) < table.size())
        return table[std::size_t(number)];
    // By hand: QString::number would allocate for every tag beyond the table.
    quint32 magnitude = number < 0 ? 0u - quint32(number) : quint32(number);
    std::size_t at = decimal.size();
    do {
        decimal[--at] = char16_t(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (number < 0)
        decimal[--at] = u'-';
    return QStringView(decimal.data() + at, qsizetype(decimal.size() - at));
}

QString FieldNameByNumber(qint32 number, bool people)
{
    std::array<char16_t, 11> decimal;
    return FieldNameView(number, people, decimal).toString();
}
