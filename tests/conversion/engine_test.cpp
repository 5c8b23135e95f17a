// The streaming engine and its sources against the literal models and ICU's
// whole-buffer conversion, with pieces of every size, so that every
// boundary falls everywhere once.
#include "file_error.h"
#include "native_names.h"
#include "reference_model.h"
#include "test_support.h"
#include "value_tags.h"

#include "decode/template_source.h"
#include "engine/conversion_engine.h"
#include "system/content_hash.h"
#include "system/system_calls.h"

#include <gtest/gtest.h>

#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

const auto RowName = [](const auto &row) { return std::string(row.param.name); };
const std::filesystem::path Path = "/t/x.ptm";

std::u16string Repeated(std::u16string_view text, int times)
{
    std::u16string out;
    out.reserve(text.size() * std::size_t(times));
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// A number in [0, bound).
int Below(std::mt19937 &random, int bound)
{
    return std::uniform_int_distribution<int>(0, bound - 1)(random);
}

// Installs a seam hook for one scope, so that a failed assertion leaves no
// hook behind for the next test.
template <class Hook, void (*Set)(Hook)> class ScopedHook
{
public:
    explicit ScopedHook(Hook hook) { Set(hook); }
    ~ScopedHook() { Set(nullptr); }
    ScopedHook(const ScopedHook &) = delete;
    ScopedHook &operator=(const ScopedHook &) = delete;
};
using ScopedFailure = ScopedHook<sys::FailureHook, sys::SetFailureHook>;
using ScopedShortening = ScopedHook<sys::ShortenHook, sys::SetShortenHook>;

// The engine's output, or the message of the error it threw, with the
// reading on the caller's thread or on one of its own.
std::string convertOnce(std::string_view file, std::ptrdiff_t piece, const std::string &codePage,
                        bool people, EngineResult *result, bool readAhead)
{
    const MemoryFile input(file);
    BytesSink sink;
    try {
        const EngineResult done = ConvertTemplateStreamInPieces(
            input.fd(), std::int64_t(file.size()), Path, people, sink, piece, codePage, readAhead);
        if (result)
            *result = done;
    } catch (const FileError &error) {
        return NativeFileName(error.message());
    }
    return sink.bytes;
}

// The same both ways, which must agree in every byte and count.
std::string convert(std::string_view file, std::ptrdiff_t piece, const std::string &codePage,
                    bool people = false, EngineResult *result = nullptr)
{
    EngineResult direct, ahead;
    const std::string bytes = convertOnce(file, piece, codePage, people, &direct, false);
    EXPECT_EQ(convertOnce(file, piece, codePage, people, &ahead, true), bytes)
        << "read ahead, in pieces of " << piece;
    EXPECT_EQ(std::tie(ahead.encoding, ahead.tagsNamed, ahead.tagsRemoved, ahead.lineBreaksChanged,
                       ahead.bytesWritten),
              std::tie(direct.encoding, direct.tagsNamed, direct.tagsRemoved,
                       direct.lineBreaksChanged, direct.bytesWritten))
        << "read ahead, in pieces of " << piece;
    if (result)
        *result = direct;
    return bytes;
}

std::string notTextMessage(std::int64_t nulAt)
{
    return "File \"" + Path.string()
        + "\" is not a text template: it holds a NUL character at byte " + std::to_string(nulAt)
        + " (a UTF-16 file without its byte-order mark reads so); it was left as it is.";
}

// Who rewrites the tags for modelConversion: the literal model, which is
// quadratic, or for texts too large for it the whole-text rewrite (checked
// against the model on small texts in value_tags_test).
enum class Rewriting { Model, WholeText };

// What the models make of the file: ICU's decoding, then the joining and the
// rewriting as the README's tables describe them.
std::string modelConversion(std::string_view file, const std::string &codePage, bool people = false,
                            Rewriting rewriting = Rewriting::Model)
{
    const ModelDecoded decoded = ModelDecodeTemplateBytes(file, codePage);
    if (decoded.invalidAt >= 0)
        return "Invalid UTF-8 text in file \"" + Path.string() + "\" at byte "
            + std::to_string(decoded.invalidAt) + ".";
    if (decoded.nulAt >= 0)
        return notTextMessage(decoded.nulAt);
    const std::u16string joined = ModelJoinLines(decoded.text);
    return ConvertedBytes(rewriting == Rewriting::Model ? ModelRewriteValueTags(joined, people)
                                                        : RewriteValueTags(joined, people));
}

// The source's pieces put together, or where it found invalid UTF-8 or a NUL.
ModelDecoded decode(std::string_view file, std::ptrdiff_t piece, const std::string &codePage)
{
    const MemoryFile input(file);
    ModelDecoded decoded;
    try {
        TemplateSource source(input.fd(), std::int64_t(file.size()), Path, piece, codePage);
        for (std::u16string_view part; source.next(part);)
            decoded.text += part;
        // Every byte hashed once, in order, whatever the pieces: what an undo keeps.
        ContentHash whole;
        whole.add(std::span<const char>(file.data(), file.size()));
        EXPECT_EQ(source.hashOfAll(), whole.value());
    } catch (const FileError &error) {
        if (error.kind() == FileError::Kind::NotText)
            decoded.nulAt = error.offset();
        else if (error.kind() == FileError::Kind::InvalidText)
            decoded.invalidAt = error.offset();
        else
            ADD_FAILURE() << NativeFileName(error.message());
    }
    return decoded;
}

void expectDecodesLikeIcu(std::string_view file, const std::string &codePage)
{
    const ModelDecoded expected = ModelDecodeTemplateBytes(file, codePage);
    for (std::ptrdiff_t piece = 1; piece <= std::ptrdiff_t(file.size()) + 1; ++piece) {
        const ModelDecoded actual = decode(file, piece, codePage);
        ASSERT_EQ(actual.invalidAt, expected.invalidAt)
            << codePage << ", pieces of " << piece << ": " << Escaped(file);
        ASSERT_EQ(actual.nulAt, expected.nulAt)
            << codePage << ", pieces of " << piece << ": " << Escaped(file);
        if (!expected.refused()) {
            ASSERT_EQ(actual.text, expected.text)
                << codePage << ", pieces of " << piece << ": " << Escaped(file);
        }
    }
}

const char *const AnsiCodePages[] = {
    "windows-874",  "windows-932",  "windows-936",  "windows-949",  "windows-950",
    "windows-1250", "windows-1251", "windows-1252", "windows-1253", "windows-1254",
    "windows-1255", "windows-1256", "windows-1257", "windows-1258",
};

// --- Decoding ---------------------------------------------------------------

struct Decoding {
    const char *name;
    std::string bytes;
    std::u16string text; // when valid
    std::int64_t invalidAt; // else the first invalid byte
    const char *codePage = "windows-1252";
};

class TemplateSourceTest : public testing::TestWithParam<Decoding>
{};

TEST_P(TemplateSourceTest, DecodesByTheMarkInPiecesOfEverySize)
{
    const Decoding &c = GetParam();
    for (std::ptrdiff_t piece = 1; piece <= std::ptrdiff_t(c.bytes.size()) + 1; ++piece) {
        const ModelDecoded actual = decode(c.bytes, piece, c.codePage);
        EXPECT_EQ(actual.invalidAt, c.invalidAt) << "pieces of " << piece;
        if (c.invalidAt < 0) {
            EXPECT_EQ(actual.text, c.text) << "pieces of " << piece;
        }
    }
    const ModelDecoded model = ModelDecodeTemplateBytes(c.bytes, c.codePage);
    EXPECT_EQ(model.invalidAt, c.invalidAt) << "ICU disagrees";
    if (c.invalidAt < 0) {
        EXPECT_EQ(model.text, c.text) << "ICU disagrees";
    }
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Cases, TemplateSourceTest,
    testing::Values(Decoding{"Empty", "", u"", -1}, Decoding{"OneAsciiByte", "A", u"A", -1},
                    Decoding{"HighByte", "\xFF", u"\u00FF", -1},
                    Decoding{"Windows1252", "\x80\x81\xE9", u"\u20AC\u0081\u00E9", -1},
                    Decoding{"HalfAUtf8Mark", "\xEF\xBB", u"\u00EF\u00BB", -1},
                    Decoding{"Utf16LeMarkOnly", "\xFF\xFE", u"", -1},
                    Decoding{"Utf16LeOddByte",
                             "\xFF\xFE"
                             "A",
                             u"", -1},
                    Decoding{"Utf16LeFinalOddByteDropped",
                             "\xFF\xFE"
                             "A\0B"s,
                             u"A", -1},
                    Decoding{"Utf16LeLoneSurrogateKept", "\xFF\xFE\x00\xD8\x3D\xD8\x00\xDE"s,
                             u"\xD800\U0001F600", -1},
                    Decoding{"Utf16Be",
                             "\xFE\xFF\x00"
                             "A\xD8\x3D\xDE\x00"s,
                             u"A\U0001F600", -1},
                    // Past the vector path's eight units, which swap the bytes in blocks.
                    Decoding{"Utf16BeLong",
                             "\xFE\xFF\x00"
                             "a\x00"
                             "b\x00"
                             "c\x00"
                             "d\x00"
                             "e\x00"
                             "f\x00"
                             "g\x00"
                             "h\x00"
                             "i\x20\xAC"s,
                             u"abcdefghi\u20AC", -1},
                    Decoding{"Utf8MarkOnly", "\xEF\xBB\xBF", u"", -1},
                    Decoding{"Utf8",
                             "\xEF\xBB\xBF"
                             "\xC3\xA9\xF0\x9F\x98\x80",
                             u"\u00E9\U0001F600", -1},
                    Decoding{"Utf8SecondMarkKept", "\xEF\xBB\xBF\xEF\xBB\xBF", u"\uFEFF", -1},
                    Decoding{"Utf8LongestForms", "\xEF\xBB\xBF\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
                             u"\u07FF\uFFFF\U0010FFFF", -1},
                    Decoding{"Utf8InvalidByte",
                             "\xEF\xBB\xBF"
                             "ab\xFF",
                             {},
                             5},
                    Decoding{"Utf8LoneContinuation", "\xEF\xBB\xBF\x80", {}, 3},
                    Decoding{"Utf8Truncated",
                             "\xEF\xBB\xBF"
                             "a\xE2\x82",
                             {},
                             4},
                    Decoding{"Utf8Surrogate", "\xEF\xBB\xBF\xED\xA0\x80", {}, 3},
                    Decoding{"Utf8Overlong", "\xEF\xBB\xBF\xC0\xAF", {}, 3},
                    Decoding{"Utf8OverlongThreeBytes",
                             "\xEF\xBB\xBF"
                             "ab\xE0\x9F\xBF",
                             {},
                             5},
                    Decoding{"Utf8BeyondUnicode", "\xEF\xBB\xBF\xF4\x90\x80\x80", {}, 3},
                    Decoding{"Utf8BrokenAfterTwoBytes",
                             "\xEF\xBB\xBF"
                             "a\xF0\x9F"
                             "b",
                             {},
                             4},
                    Decoding{"Utf8FiveByteLead", "\xEF\xBB\xBF\xF8\x88\x80\x80\x80", {}, 3},
                    Decoding{"UnassignedBytesKept1253", "\xAA\xD2\xFF", u"\u00AA\u00D2\u00FF", -1,
                             "windows-1253"},
                    Decoding{"Cyrillic1251", "\xE9", u"\u0439", -1, "windows-1251"},
                    // A lead byte without its second byte, then a control code that stands alone.
                    Decoding{"ShiftJisControlCodes", "\x81\x7F\x82\xA0\x1A",
                             u"\u0081\x7F\u3042\x1A", -1, "windows-932"},
                    Decoding{"ShiftJisMovedControlCodes",
                             "\x1A\x1C\x7F"
                             "a",
                             u"\x1A\x1C\x7F"
                             "a",
                             -1, "windows-932"},
                    Decoding{"ShiftJisSecondByteLooksLikeClosingMark", "\x81\x7D", u"\u00B1", -1,
                             "windows-932"}),
    RowName);

// All but 0x00, which is refused (NotTextTest).
TEST(TemplateSource, KeepsEveryByteBelow0x80InEveryCodePage)
{
    std::string ascii;
    std::u16string same;
    for (int b = 1; b < 0x80; ++b) {
        ascii += char(b);
        same += char16_t(b);
    }
    for (const char *codePage : AnsiCodePages)
        EXPECT_EQ(decode(ascii, 1 << 17, codePage).text, same) << codePage;
}

TEST(TemplateSource, CodePagesDecodeLikeIcuOnRandomBytes)
{
    std::mt19937 random(932);
    for (const char *codePage : AnsiCodePages) {
        for (int i = 0; i < 30; ++i) {
            std::string bytes(std::size_t(Below(random, 48)), '\0');
            for (char &b : bytes) // high bytes often, to make double-byte characters
                b = char(Below(random, 2) ? 0x80 + Below(random, 0x80) : Below(random, 0x80));
            expectDecodesLikeIcu(bytes, codePage);
        }
    }
}

// Bytes that make well-formed and ill-formed UTF-8 alike: every kind of lead,
// continuation bytes in and out of each lead's range, the edges of the ranges.
std::string randomUtf8(std::mt19937 &random)
{
    static const unsigned char kinds[] = {
        'a',  '{',  '}',  '\r', 0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
        0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF,
    };
    std::string bytes = "\xEF\xBB\xBF";
    const int count = Below(random, 24);
    for (int i = 0; i < count; ++i) {
        if (Below(random, 3) == 0) { // a well-formed character
            const auto code = std::uint32_t(Below(random, 0x110000));
            if (code < 0xD800 || code > 0xDFFF) {
                uint8_t encoded[4];
                int32_t length = 0;
                U8_APPEND_UNSAFE(encoded, length, code);
                bytes.append(reinterpret_cast<const char *>(encoded), std::size_t(length));
            }
        } else {
            bytes += char(kinds[Below(random, int(std::size(kinds)))]);
        }
    }
    return bytes;
}

TEST(TemplateSource, Utf8DecodesAndFailsLikeIcu)
{
    std::mt19937 random(8);
    for (int i = 0; i < 3000; ++i)
        expectDecodesLikeIcu(randomUtf8(random), "windows-1252");
}

// Without a mark: UTF-8 where it is UTF-8 throughout and goes beyond ASCII,
// else the code page, whatever the pieces.
TEST(TemplateSource, MarklessUtf8DecodesLikeIcu)
{
    std::mt19937 random(9);
    for (int i = 0; i < 3000; ++i)
        expectDecodesLikeIcu(randomUtf8(random).substr(3), "windows-1252");
}

// Past the fast path's sixteen-byte blocks: the error inside a long ASCII run.
TEST(TemplateSource, Utf8FailsAtTheRightByteAfterLongAsciiRuns)
{
    for (const int run : {15, 16, 17, 31, 32, 33, 1000}) {
        const std::string file
            = "\xEF\xBB\xBF" + std::string(std::size_t(run), 'a') + "\xC3(" + std::string(40, 'b');
        for (const std::ptrdiff_t piece : {1, 7, 16, 17, 1 << 17})
            EXPECT_EQ(decode(file, piece, "windows-1252").invalidAt, std::int64_t(3 + run))
                << "run " << run << ", pieces of " << piece;
    }
}

int failPread(const char *call)
{
    return std::strcmp(call, "pread") == 0 ? EIO : 0;
}

TEST(TemplateSource, ReadErrorFailsWithTheOpenMessage)
{
    const MemoryFile input("abc");
    BytesSink sink;
    const ScopedFailure failing(failPread);
    try {
        ConvertTemplateStream(input.fd(), 3, Path, false, sink);
        ADD_FAILURE() << "converted";
    } catch (const FileError &error) {
        EXPECT_EQ(error.kind(), FileError::Kind::Open);
        EXPECT_EQ(error.message(), u"Cannot open file \"/t/x.ptm\". Input/output error");
    }
}

// A system that reads less than asked: one to three bytes a call, so that
// every piece is put together from several reads, the search for the last
// closing mark's too.
std::size_t shortReads(const char *call, std::size_t size)
{
    static std::atomic<std::size_t> calls = 0; // the reading thread's and the rewriter's
    return std::strcmp(call, "pread") == 0 ? std::min(size, 1 + calls++ % 3) : size;
}

TEST(TemplateSource, ShortReadsReadOn)
{
    const std::u16string text = u"{%value=3 x}\r\n{%value=18}caf\u00E9 {%value=5 y\n}";
    const std::pair<std::string, const char *> files[] = {
        {ConvertedBytes(text), "windows-1252"},
        {"\xEF\xBB\xBF" + Utf8Bytes(text), "windows-1252"},
        {Latin1Bytes(text), "windows-1252"},
        {Latin1Bytes(text), "windows-932"},
    };
    for (const auto &[file, codePage] : files) {
        const std::string expected = modelConversion(file, codePage);
        const ScopedShortening shortening(shortReads);
        for (const std::ptrdiff_t piece : {1, 5, 1 << 17})
            EXPECT_EQ(convert(file, piece, codePage), expected)
                << codePage << ", pieces of " << piece;
    }
}

TEST(TemplateSource, MissingConverterThrows)
{
    const MemoryFile input("abc");
    EXPECT_THROW(TemplateSource(input.fd(), 3, Path, 16, "no-such-code-page"), std::runtime_error);
}

// --- The whole engine -------------------------------------------------------

struct Conversion {
    const char *name;
    std::u16string text; // as UTF-16LE with a mark
    std::u16string converted;
    std::int64_t tagsNamed;
    std::int64_t tagsRemoved;
    std::int64_t lineBreaksChanged;
};

class EngineTest : public testing::TestWithParam<Conversion>
{};

TEST_P(EngineTest, JoinsThenRewritesAndCountsInPiecesOfEverySize)
{
    const Conversion &c = GetParam();
    const std::string file = ConvertedBytes(c.text);
    EXPECT_EQ(modelConversion(file, "windows-1252"), ConvertedBytes(c.converted))
        << "the models disagree";
    for (std::ptrdiff_t piece = 1; piece <= std::ptrdiff_t(file.size()) + 1; ++piece) {
        EngineResult result;
        EXPECT_EQ(convert(file, piece, "windows-1252", false, &result), ConvertedBytes(c.converted))
            << "pieces of " << piece;
        EXPECT_EQ(result.encoding, "UTF-16LE");
        EXPECT_EQ(result.tagsNamed, c.tagsNamed);
        EXPECT_EQ(result.tagsRemoved, c.tagsRemoved);
        EXPECT_EQ(result.lineBreaksChanged, c.lineBreaksChanged);
        EXPECT_EQ(result.bytesWritten, std::int64_t(2 + 2 * c.converted.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineTest,
    testing::Values(
        Conversion{"Empty", u"", u"", 0, 0, 0},
        Conversion{"OneLineWithoutBreak", u"A", u"A\r\n", 0, 0, 1},
        Conversion{"Lf", u"x\ny", u"x\r\ny\r\n", 0, 0, 2},
        Conversion{"Cr", u"x\ry", u"x\r\ny\r\n", 0, 0, 2},
        Conversion{"CrLf", u"x\r\ny", u"x\r\ny\r\n", 0, 0, 1},
        Conversion{"LfCr", u"x\n\ry", u"x\r\n\r\ny\r\n", 0, 0, 3},
        Conversion{"Joined", u"x\r\n", u"x\r\n", 0, 0, 0},
        Conversion{"LfAlone", u"\n", u"\r\n", 0, 0, 1},
        Conversion{"CrAlone", u"\r", u"\r\n", 0, 0, 1},
        Conversion{"FinalCr", u"a\r", u"a\r\n", 0, 0, 1},
        Conversion{"EmptyLinesJoined", u"\r\n\r\n", u"\r\n\r\n", 0, 0, 0},
        Conversion{"EmptyLinesLf", u"\n\n", u"\r\n\r\n", 0, 0, 2},
        Conversion{"CrCrLf", u"\r\r\n", u"\r\n\r\n", 0, 0, 1},
        Conversion{"NamedRemovedKept", u"{%value=2}{%value=18}{%value=year}\n",
                   u"{%value=title}{%value=year}\r\n", 1, 1, 1},
        Conversion{"BeyondTheTableCountsAsNamed", u"{%value=0x50}\r\n", u"{%value=80}\r\n", 1, 0,
                   0},
        // Joined first: the removal then leaves both breaks.
        Conversion{"JoinedBeforeRewriting", u"a\r{%value=18}\nb", u"a\r\n\r\nb\r\n", 0, 1, 3},
        Conversion{"BreakInNumber", u"{%value=3\r}", u"{%value=3\r\n}\r\n", 0, 0, 2},
        Conversion{"RemovedAcrossLines", u"a{%value=18 x\ny}b", u"ab\r\n", 0, 1, 2},
        Conversion{"LoneSurrogateKept", u"\xDC00{%value=5}", u"\xDC00{%value=year}\r\n", 1, 0, 1}),
    RowName);

// --- Text that holds a NUL character ----------------------------------------

struct NotText {
    const char *name;
    std::string bytes;
    std::int64_t nulAt; // -1: not refused for a NUL
    const char *codePage = "windows-1252";
};

class NotTextTest : public testing::TestWithParam<NotText>
{};

// Refused at the first NUL character's bytes, as the models refuse it,
// whatever the pieces and both ways; a zero byte of another character is
// none, and invalid UTF-8 before it is reported instead.
TEST_P(NotTextTest, RefusedAtTheFirstNulInPiecesOfEverySize)
{
    const NotText &c = GetParam();
    ASSERT_EQ(ModelDecodeTemplateBytes(c.bytes, c.codePage).nulAt, c.nulAt) << "ICU disagrees";
    const std::string expected = modelConversion(c.bytes, c.codePage);
    const auto size = std::ptrdiff_t(c.bytes.size());
    std::vector<std::ptrdiff_t> pieces = {1 << 17, 4097, 65536 + 3};
    for (std::ptrdiff_t piece = 1; size < 100 && piece <= size + 1; ++piece)
        pieces.push_back(piece);
    for (const std::ptrdiff_t piece : pieces)
        EXPECT_TRUE(convert(c.bytes, piece, c.codePage) == expected) << "pieces of " << piece;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotTextTest,
    testing::Values(
        NotText{"AtTheStart", "\0{%value=3}"s, 0}, NotText{"InTheMiddle", "{%value=3}\0x\0"s, 10},
        NotText{"AtTheLastByte", "{%value=3}\r\n\0"s, 12},
        NotText{"FarIntoTheFile", std::string(300000, 'a') + "\0"s, 300000},
        NotText{"Windows1251", "\xE9\0"s, 1, "windows-1251"},
        // After a whole character, and where a second byte would be.
        NotText{"ShiftJis", "\x82\xA0\0"s, 2, "windows-932"},
        NotText{"ShiftJisAfterALeadByte", "\x82\0"s, 1, "windows-932"},
        NotText{"GbkAfterALeadByte", "\x81\0"s, 1, "windows-936"},
        NotText{"UhcAfterALeadByte", "\x81\0"s, 1, "windows-949"},
        NotText{"Big5AfterALeadByte", "\xA4\0"s, 1, "windows-950"},
        NotText{"Utf8AtTheStart", "\xEF\xBB\xBF\0"s, 3},
        NotText{"Utf8AfterACharacter", "\xEF\xBB\xBF\xC3\xA9\0"s, 5},
        NotText{"Utf8BeforeAnInvalidByte",
                "\xEF\xBB\xBF"
                "a\0\xFF"s,
                4},
        NotText{"Utf8AfterAnInvalidByte",
                "\xEF\xBB\xBF"
                "a\xFF\0"s,
                -1},
        NotText{"Utf8CuttingASequence", "\xEF\xBB\xBF\xE2\x82\0"s, -1},
        NotText{"Utf16LeAtTheStart", "\xFF\xFE\0\0"s, 2},
        NotText{"Utf16LeInTheMiddle",
                "\xFF\xFE"
                "a\0\0\0b\0"s,
                4},
        NotText{"Utf16LeLastUnit",
                "\xFF\xFE"
                "a\0b\0\0\0"s,
                6},
        // Past the vector path's blocks of sixteen units.
        NotText{"Utf16LeSeventeenthUnit", ConvertedBytes(u"abcdefghijklmnopq\0r"s), 36},
        NotText{"Utf16LeThirtyThirdUnit", ConvertedBytes(std::u16string(32, u'a') + u'\0'), 66},
        NotText{"Utf16LeZeroBytesOfOtherUnits", "\xFF\xFE\x00\x41\x41\x00\x00\x01"s, -1},
        NotText{"Utf16LeFinalOddZeroByteDropped",
                "\xFF\xFE"
                "a\0\0"s,
                -1},
        NotText{"Utf16Be", "\xFE\xFF\0a\0\0"s, 4},
        NotText{"Utf16BeZeroBytesOfOtherUnits", "\xFE\xFF\x00\x41\x41\x00"s, -1},
        // The usual case: UTF-16 without its mark, read as the code page.
        NotText{"Utf16LeWithoutItsMark", "a\0b\0"s, 1},
        NotText{"Utf16BeWithoutItsMark", "\0a\0b"s, 0},
        NotText{"Utf16LeWithoutItsMarkAsShiftJis", "a\0b\0"s, 1, "windows-932"}),
    RowName);

TEST(Engine, ReportsTheEncodingRead)
{
    EngineResult result;
    const std::pair<std::string, std::string> files[] = {
        {"\xFF\xFE", "UTF-16LE"}, {"\xFE\xFF", "UTF-16BE"}, {"\xEF\xBB\xBF", "UTF-8"},
        {"", "windows-1251"},     {"\xFE", "windows-1251"},
    };
    for (const auto &[file, encoding] : files) {
        convert(file, 4, "windows-1251", false, &result);
        EXPECT_EQ(result.encoding, encoding) << Escaped(file);
    }
}

// Text without a mark is UTF-8 when its bytes say so beyond doubt; every other
// such file is read in the code page as before, however far in the byte that
// rules UTF-8 out lies.
TEST(Engine, MarklessTextIsUtf8OnlyWhenItsBytesSaySo)
{
    const std::string film = "\xD0\xA4\xD0\xB8\xD0\xBB\xD1\x8C\xD0\xBC \xE2\x80\x94 {%value=3}\n";
    const std::string ascii(5 << 20, 'a');
    const std::string utf8 = "UTF-8 (no byte-order mark)", ansi = "windows-1252";
    const std::pair<std::string, std::string> files[] = {
        {film, utf8},
        {"{%value=3} ascii alone\n", ansi},
        {"Caf\xC3\xA9 and caf\xE9\n", ansi}, // 8-bit text that is partly valid UTF-8
        {"\xE9" + film, ansi},
        {ascii + film + "\xC3(" + ascii, ansi}, // invalid in the middle of 10 MiB
        {film + ascii + "\xC3", ansi}, // cut at the last byte
        {ascii + film + ascii, utf8},
    };
    for (const auto &[file, encoding] : files) {
        EngineResult result;
        const std::string converted = convert(file, 1 << 16, ansi, false, &result);
        EXPECT_EQ(result.encoding, encoding) << file.size() << " bytes";
        EXPECT_TRUE(converted == modelConversion(file, ansi, false, Rewriting::WholeText))
            << file.size() << " bytes, " << encoding;
    }
    EXPECT_EQ(convert(film, 5, ansi),
              ConvertedBytes(u"\u0424\u0438\u043B\u044C\u043C \u2014 {%value=origtitle}\r\n"));
}

// Generated templates in every encoding, against the models, in every piece size.
TEST(Engine, AgreesWithTheModelsOnGeneratedFilesInEveryPieceSize)
{
    std::mt19937 random(2026);
    for (int i = 0; i < 150; ++i) {
        const std::u16string text = RandomTemplate(random, 24);
        const bool people = i % 2;
        std::string latin1 = Latin1Bytes(text);
        latin1.insert(std::size_t(Below(random, int(latin1.size()) + 1)),
                      "\x81\x7D\x82"); // a 0x7D second byte
        const std::pair<std::string, const char *> files[] = {
            {ConvertedBytes(text), "windows-1252"},
            {"\xFE\xFF" + ConvertedBytes(text).substr(2), "windows-1252"}, // read big-endian
            {"\xEF\xBB\xBF" + Utf8Bytes(text), "windows-1252"},
            {latin1, "windows-1252"},
            {latin1, "windows-932"},
        };
        for (const auto &[file, codePage] : files) {
            const std::string expected = modelConversion(file, codePage, people);
            for (std::ptrdiff_t piece = 1; piece <= std::ptrdiff_t(file.size()) + 1; ++piece)
                ASSERT_EQ(convert(file, piece, codePage, people), expected)
                    << codePage << ", pieces of " << piece << ": " << Escaped(file);
        }
    }
}

// Keeps the buffers it is handed, as the writer thread does, and may fail
// on its n-th one.
class KeepingSink : public OutputSink
{
public:
    void write(std::span<const char> part) override
    {
        count();
        bytes.append(part.data(), part.size());
    }
    void take(OutputBuffer &buffer) override
    {
        count();
        bytes.append(buffer.data(), buffer.size());
        kept.push_back(std::exchange(buffer, OutputBuffer()));
    }
    void count()
    {
        if (++calls == failAt)
            throw std::runtime_error("sink failed");
    }
    std::string bytes;
    std::vector<OutputBuffer> kept;
    int calls = 0;
    int failAt = 0;
};

// Output of several buffers, in many pieces: the buffers taken away, or the
// sink failing while the reading thread is ahead or waiting.
TEST(Engine, SinkKeepsTheBuffersOrFailsMidStream)
{
    const std::u16string text = Repeated(u"ab{%value=3}cd{%value=18 x}\r\n", 40000);
    const std::string file = ConvertedBytes(text);
    const std::string expected = convert(file, 4096, "windows-1252");
    for (const bool readAhead : {false, true}) {
        const MemoryFile input(file);
        KeepingSink sink;
        ConvertTemplateStreamInPieces(input.fd(), std::int64_t(file.size()), Path, false, sink,
                                      4096, "windows-1252", readAhead);
        EXPECT_GT(sink.calls, 1);
        EXPECT_TRUE(sink.bytes == expected) << "read ahead " << readAhead;
        for (const int failAt : {1, 2}) {
            KeepingSink failing;
            failing.failAt = failAt;
            EXPECT_THROW(ConvertTemplateStreamInPieces(input.fd(), std::int64_t(file.size()), Path,
                                                       false, failing, 4096, "windows-1252",
                                                       readAhead),
                         std::runtime_error)
                << "read ahead " << readAhead << ", failing at " << failAt;
        }
    }
}

// A window shows how far a large file has come from the bytes read: told
// a few times per MiB at most, in order, never past the end.
TEST(Engine, TellsTheBytesReadOnceEveryProgressBytesAtMost)
{
    const std::string file = Latin1Bytes(Repeated(u"{%value=2} text\n", 70000)); // 1.07 MiB
    const auto size = std::int64_t(file.size());
    const MemoryFile input(file);
    for (const bool readAhead : {false, true}) {
        for (const std::ptrdiff_t piece : {4097, 1 << 17}) {
            std::vector<std::int64_t> told;
            BytesSink sink;
            ConvertTemplateStreamInPieces(input.fd(), size, Path, false, sink, piece,
                                          "windows-1252", readAhead, nullptr,
                                          [&](std::int64_t read, std::int64_t of) {
                                              EXPECT_EQ(of, size);
                                              told.push_back(read);
                                          });
            ASSERT_GE(told.size(), std::size_t(size / ProgressBytes - 1)) << piece;
            EXPECT_LE(told.size(), std::size_t(size / ProgressBytes)) << piece;
            for (std::size_t i = 0; i < told.size(); ++i)
                EXPECT_GE(told[i] - (i == 0 ? 0 : told[i - 1]), ProgressBytes) << piece;
            EXPECT_LE(told.back(), size);
        }
    }
}

// Text around tags far larger than a piece: what the engine must carry,
// skip or look up ahead. Made by the test that uses it, not at start-up.
struct Far {
    const char *name;
    std::u16string (*text)();
};

std::u16string filler(std::size_t size)
{
    std::u16string text;
    while (text.size() < size)
        text += u"lorem ipsum {%val\u00E9 12\n";
    return text;
}

class FarTest : public testing::TestWithParam<Far>
{};

TEST_P(FarTest, AgreesWithTheModelsInEveryEncoding)
{
    const std::u16string text = GetParam().text();
    const std::pair<std::string, const char *> files[] = {
        {ConvertedBytes(text), "windows-1252"},
        {"\xEF\xBB\xBF" + Utf8Bytes(text), "windows-1252"},
        {Latin1Bytes(text), "windows-1252"},
        {Latin1Bytes(text), "windows-932"},
    };
    for (const auto &[file, codePage] : files) {
        const std::string expected = modelConversion(file, codePage, false, Rewriting::WholeText);
        for (const std::ptrdiff_t piece : {1 << 17, 4097, 65536 + 3})
            EXPECT_TRUE(convert(file, piece, codePage) == expected)
                << codePage << ", pieces of " << piece << ", " << file.size() << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FarTest,
    testing::Values(
        Far{"RemovedTagClosedFarAhead",
            [] { return u"a{%value=18 x" + filler(600000) + u"}b{%value=3}"; }},
        Far{"NamedTagClosedFarAhead",
            [] { return u"a{%value=3 x" + filler(600000) + u"}{%value=18}"; }},
        Far{"NoClosingMarkAfterTheBlank", [] { return u"}{%value=3 x" + filler(600000); }},
        Far{"LeadingZerosAcrossPieces",
            [] { return u"{%value=" + std::u16string(700000, u'0') + u"5}\r"; }},
        Far{"HexZerosAcrossPieces",
            [] { return u"{%value=$" + std::u16string(700000, u'0') + u"12 }"; }},
        Far{"TagsAcrossEveryBoundary",
            [] { return Repeated(u"{%value=3}\r\n{%value=18 x}\r", 6000); }},
        // In windows-932 "\x81}" is one character whose second byte looks like
        // a closing mark; an odd start puts piece ends between its two bytes.
        Far{"SecondBytesLikeClosingMarks",
            [] { return u"{%value=3 xy" + Repeated(u"\x81}", 300000); }},
        Far{"ClosedAfterSecondBytesLikeClosingMarks",
            [] { return u"{%value=3 xy" + Repeated(u"\x81}", 300000) + u"}{%value=18 z}"; }},
        Far{"ManyTagsWaitingForOneClosingMark",
            [] { return Repeated(u"{%value=3 a\x81}b{%value=18 c", 40000) + u"}{%value=4 d"; }}),
    RowName);

// The tags a check lists, as the rewriter streams them: the same in pieces
// of every size, read ahead or not.
struct Listed {
    const char *name;
    std::string file; // windows-1252
    std::vector<TagChange> changes;
};

class ChangesTest : public testing::TestWithParam<Listed>
{};

std::string Shown(const std::vector<TagChange> &changes)
{
    std::string text;
    for (const TagChange &change : changes)
        text += std::to_string(change.line) + " " + Escaped(change.before) + " -> "
            + Escaped(change.after) + "\n";
    return text;
}

TEST_P(ChangesTest, ListsEachTagThatChangesOnItsLine)
{
    const Listed &c = GetParam();
    const MemoryFile input(c.file);
    for (const bool readAhead : {false, true}) {
        for (const std::ptrdiff_t piece : {1, 2, 3, 5, 8, 13, 1 << 17}) {
            BytesSink sink;
            TagChanges changes(100);
            ConvertTemplateStreamInPieces(input.fd(), std::int64_t(c.file.size()), Path, false,
                                          sink, piece, "windows-1252", readAhead, &changes);
            EXPECT_EQ(Shown(changes.take()), Shown(c.changes))
                << "pieces of " << piece << ", read ahead: " << readAhead;
        }
    }
}

const std::u16string LongZeros
    = u"{%value=" + std::u16string(TagChanges::TextUnits - 8, u'0') + u"…";

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangesTest,
    testing::Values(
        Listed{"Renamed",
               "a {%value=2} {%VALUE=$3 x}",
               {{1, u"{%value=2}", u"{%value=title}"}, {1, u"{%VALUE=$3", u"{%VALUE=origtitle"}}},
        Listed{"Removed", "a{%value=18}b", {{1, u"{%value=18}", u""}}},
        Listed{"RemovedUpToTheClosingMarkOnALaterLine",
               "{%value=18 a\r\nb\rc}{%value=2}",
               {{1, u"{%value=18 a\r\nb\r\nc}", u""}, {3, u"{%value=2}", u"{%value=title}"}}},
        Listed{"LinesEndAtCrLfCrOrLf",
               "\r\n\r\r\n\n{%value=2}\n\r{%value=18}",
               {{5, u"{%value=2}", u"{%value=title}"}, {7, u"{%value=18}", u""}}},
        Listed{"NumbersBeyondTheTableListedOnlyWhenTheirTextChanges",
               "{%value=100}{%value=0100}{%value=$64}",
               {{1, u"{%value=0100}", u"{%value=100}"}, {1, u"{%value=$64}", u"{%value=100}"}}},
        Listed{"NoTags", "{%value=title} {%value=2 no closing mark", {}},
        Listed{"LongTagCut",
               "\n{%value=" + std::string(300, '0') + "2}",
               {{2, LongZeros, u"{%value=title}"}}}),
    RowName);

TEST(Changes, ListStopsAtItsLimitAndSaysSo)
{
    const std::string file = "{%value=2}\n{%value=3}\n{%value=100}";
    const MemoryFile input(file);
    for (const std::size_t limit : {std::size_t(1), std::size_t(2)}) {
        BytesSink sink;
        TagChanges changes(limit);
        ConvertTemplateStreamInPieces(input.fd(), std::int64_t(file.size()), Path, false, sink, 3,
                                      "windows-1252", false, &changes);
        EXPECT_EQ(changes.take().size(), limit);
        // The third tag keeps its text: no change beyond the second.
        EXPECT_EQ(changes.cut(), limit == 1);
    }
}

} // namespace
