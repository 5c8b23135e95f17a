/*
 * Turns a field number into its name from the people or the movie table.
 */
#include "field_names.h"

#include <span>

QString FieldNameByNumber(qint32 number, bool people)
{
    using Table = std::span<const QStringView>;
    const Table table = people ? Table(PeopleFieldNames) : Table(MovieFieldNames);
    // Tested for sign first, since the cast would make -1 a huge index.
    if (number >= 0 && std::size_t(number) < table.size())
        return table[std::size_t(number)].toString();
    return QString::number(number);
}
