// The field number reading agrees with a literal model of its rules, read
// form by form with 64-bit arithmetic, for any text.

#include "fuzz_report.h"
#include "reference_model.h"
#include "value_tags.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace {

// Digits, signs and letters that other scripts count as such.
constexpr char16_t LookAlikes[8] = {
    u'\u0660', u'\uFF10', u'\uFF21', u'\uFF58', u'\u00B2', u'\u2212', u'\uFF0B', u'\u0131',
};

// ASCII bytes stand for themselves; the others pick a look-alike.
std::u16string TextFromBytes(const uint8_t *data, size_t size)
{
    std::u16string text(size, u'\0');
    for (size_t i = 0; i < size; ++i)
        text[i] = data[i] < 0x80 ? char16_t(data[i]) : LookAlikes[data[i] & 7];
    return text;
}

std::string Shown(std::optional<std::int32_t> number)
{
    return number ? std::to_string(*number) : "not a number";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::u16string text = TextFromBytes(data, size);
    const std::optional<std::int32_t> actual = ReadFieldNumber(text);
    const std::optional<std::int32_t> expected = ModelReadFieldNumber(text);
    if (actual != expected)
        Fail("ReadFieldNumber differs from the model",
             "text:     " + Escaped(text) + "\nexpected: " + Shown(expected)
                 + "\nactual:   " + Shown(actual));
    return 0;
}
