// The field number reading agrees with a model of its rules built on a
// regular expression and 64-bit arithmetic, for any text.

#include "fuzz_report.h"
#include "reference_model.h"
#include "value_tags.h"

#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

// Digits, signs and letters that other scripts count as such.
constexpr char16_t LookAlikes[8] = {
    u'\u0660', u'\uFF10', u'\uFF21', u'\uFF58', u'\u00B2', u'\u2212', u'\uFF0B', u'\u0131',
};

// ASCII bytes stand for themselves; the others pick a look-alike.
QString TextFromBytes(const uint8_t *data, size_t size)
{
    QString text(qsizetype(size), Qt::Uninitialized);
    for (size_t i = 0; i < size; ++i)
        text[qsizetype(i)] = data[i] < 0x80 ? QChar(data[i]) : QChar(LookAlikes[data[i] & 7]);
    return text;
}

QByteArray Shown(std::optional<qint32> number)
{
    return number ? QByteArray::number(*number) : QByteArray("not a number");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = TextFromBytes(data, size);
    const std::optional<qint32> actual = ReadFieldNumber(text);
    const std::optional<qint32> expected = ModelReadFieldNumber(text);
    if (actual != expected)
        Fail("ReadFieldNumber differs from the model",
             "text:     " + Escaped(text) + "\nexpected: " + Shown(expected)
                 + "\nactual:   " + Shown(actual));
    return 0;
}
