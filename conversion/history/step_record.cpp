/*
 * Writes the lines of a step's list and reads them back into a record, and makes and reads the
 * step names that carry a start time. A file line introduces an original by its number; result and
 * undone lines name that number and amend its entry, so they count only after it. The parser
 * passes over a line it cannot use and goes on with the next, so one bad line does not cost the
 * others.
 */
#include "history/step_record.h"

#include "history/entry_text.h"

#include "native_names.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <random>
#include <sstream>

namespace history_text {

namespace {

// A whole number and nothing else, no leading zero: originals are named by
// these alone.
template <typename Number> std::optional<Number> number(std::string_view text, int base = 10)
{
    Number value{};
    // Twenty characters are enough for the longest 64-bit values, 18446744073709551615 and
    // -9223372036854775808.
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars stops quietly at the first character it cannot use, so "12x" yields 12 with `end`
    // short of the text's end; a value too large for the type sets `error`.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Splits at every single space: "a  b" gives "a", "" and "b". An empty line gives one empty field,
// so a caller may read the first field unchecked. The views point into `line` and own nothing.
std::vector<std::string_view> fieldsOf(std::string_view line)
{
    std::vector<std::string_view> fields;
    for (std::size_t at = 0; at <= line.size();) {
        const std::size_t space = std::min(line.find(' ', at), line.size());
        fields.push_back(line.substr(at, space - at));
        at = space + 1;
    }
    return fields;
}

} // namespace

StepRecord parseEntries(std::string_view text)
{
    StepRecord step;
    std::map<std::uint64_t, std::size_t> byNumber;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        // Text after the last line break is a line not wholly written, and is ignored.
        if (end == std::string_view::npos)
            break;
        const std::vector<std::string_view> f = fieldsOf(text.substr(at, end - at));
        at = end + 1;
        if (f[0] == "program" && f.size() == 2) {
            step.program = unhex(f[1]).value_or("");
        } else if (f[0] == "file" && f.size() == 7) {
            const auto original = number<std::uint64_t>(f[1]);
            const auto oldSize = number<std::int64_t>(f[2]);
            const auto oldHash = number<std::uint64_t>(f[3], 16);
            // A dash stands for no new size and is kept as -1, which fileLine writes as a dash
            // again.
            const auto newSize
                = f[4] == "-" ? std::optional<std::int64_t>(-1) : number<std::int64_t>(f[4]);
            const auto newHash = number<std::uint64_t>(f[5], 16);
            const auto name = unhex(f[6]);
            // The first file line for a number wins; a repeated one is dropped.
            if (!original || !oldSize || !oldHash || !newSize || !newHash || !name
                || byNumber.contains(*original))
                continue;
            Entry entry{*original,
                        *oldSize,
                        *oldHash,
                        {std::nullopt, *newSize, *newHash},
                        PathFromText(FileNameFromNative(*name))};
            if (!entry.file.is_absolute())
                continue;
            // An index rather than a pointer, because the vector may move its entries as it grows.
            byNumber[*original] = step.entries.size();
            step.entries.push_back(std::move(entry));
        } else if ((f[0] == "result" && f.size() == 7) || (f[0] == "undone" && f.size() == 2)) {
            const auto original = number<std::uint64_t>(f[1]);
            const auto found = original ? byNumber.find(*original) : byNumber.end();
            if (found == byNumber.end())
                continue;
            Entry &entry = step.entries[found->second];
            if (f[0] == "undone") {
                entry.undone = true;
                continue;
            }
            const auto device = number<std::uint64_t>(f[2]), inode = number<std::uint64_t>(f[3]);
            const auto size = number<std::int64_t>(f[4]), modified = number<std::int64_t>(f[5]),
                       changed = number<std::int64_t>(f[6]);
            // The identity is set from all five numbers or not at all; a later valid result line
            // replaces an earlier one.
            if (device && inode && size && modified && changed)
                entry.converted.identity
                    = FileIdentity{*device, *inode, *size, *modified, *changed};
        }
    }
    return step;
}

std::string programLine(std::string_view program)
{
    return "program " + hex(program.empty() ? "-" : program) + '\n';
}

std::string fileLine(std::uint64_t original, std::int64_t oldSize, std::uint64_t oldHash,
                     std::int64_t newSize, std::uint64_t newHash, const std::filesystem::path &file)
{
    std::ostringstream line;
    line << "file " << original << ' ' << oldSize << ' ' << hash16(oldHash) << ' '
         << (newSize < 0 ? std::string("-") : std::to_string(newSize)) << ' ' << hash16(newHash)
         << ' ' << hex(NativeFileName(PathText(file))) << '\n';
    return line.str();
}

std::string resultLine(std::uint64_t original, const FileIdentity &id)
{
    std::ostringstream line;
    line << "result " << original << ' ' << id.device << ' ' << id.inode << ' ' << id.size << ' '
         << id.modified << ' ' << id.changed << '\n';
    return line.str();
}

std::string undoneLine(std::uint64_t original)
{
    return "undone " + std::to_string(original) + '\n';
}

// Hex without padding, as number() refuses leading zeros: 10 becomes "a", not "0a".
std::string hash16(std::uint64_t value)
{
    std::ostringstream out;
    out << std::hex << value;
    return out.str();
}

std::string newStepName()
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    std::string time = std::to_string(micros);
    // Padded to 20 digits so that names sort by time as plain text: 1700000000000000 gets four
    // zeros in front.
    time.insert(0, 20 - std::min<std::size_t>(time.size(), 20), '0');
    std::random_device random;
    // The random part tells apart steps begun in the same microsecond.
    return StepPrefix + time + '-' + std::to_string(random() % 1000000);
}

std::optional<std::chrono::system_clock::time_point> beganAt(std::string_view name)
{
    for (const std::string_view prefix : {StepPrefix, UndonePrefix}) {
        if (name.starts_with(prefix))
            name.remove_prefix(prefix.size());
    }
    // Takes the digits before the dash and strips the padding, which number() would refuse:
    // "00001700000000000000-42" is read as 1700000000000000.
    const auto micros
        = number<std::int64_t>(name.substr(0, name.find('-'))
                                   .substr(std::min(name.find_first_not_of('0'), name.size() - 1)));
    if (!micros)
        return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::microseconds(*micros));
}

} // namespace history_text
