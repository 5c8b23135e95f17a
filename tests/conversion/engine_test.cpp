// The streaming engine and its sources against the literal models and ICU's
// whole-buffer conversion, with pieces of every size, so that every
// boundary falls everywhere once.
#include "conversion_engine.h"
#include "file_error.h"
#include "reference_model.h"
#include "system_calls.h"
#include "test_printing.h"
#include "test_support.h"
#include "text_source.h"
#include "text_stream.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <cerrno>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace {

const auto RowName = [](const auto &info) { return std::string(info.param.name); };
const QString Path = u"/t/x.ptm"_qs;

// The engine's output, or the message of the error it threw, with the
// reading on the caller's thread or on one of its own.
QByteArray convertOnce(QByteArrayView file, qsizetype piece, const QByteArray &codePage, bool people,
                       EngineResult *result, bool readAhead)
{
    const MemoryFile input(file);
    BytesSink sink;
    try {
        const EngineResult done = ConvertTemplateStreamInPieces(input.fd(), file.size(), Path, people,
                                                                sink, piece, codePage, readAhead);
        if (result)
            *result = done;
    } catch (const FileError &error) {
        return error.message().toUtf8();
    }
    return sink.bytes;
}

// The same both ways, which must agree in every byte and count.
QByteArray convert(QByteArrayView file, qsizetype piece, const QByteArray &codePage,
                   bool people = false, EngineResult *result = nullptr)
{
    EngineResult direct, ahead;
    const QByteArray bytes = convertOnce(file, piece, codePage, people, &direct, false);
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

// What the models make of the file: ICU's decoding, then the joining and the
// rewriting as stated.
QByteArray modelConversion(QByteArrayView file, const QByteArray &codePage, bool people = false)
{
    const ModelDecoded decoded = ModelDecodeTemplateBytes(file, codePage);
    if (decoded.invalidAt >= 0)
        return QStringLiteral("Invalid UTF-8 text in file \"%1\" at byte %2.")
            .arg(Path)
            .arg(decoded.invalidAt)
            .toUtf8();
    return ConvertedBytes(ModelRewriteValueTags(ModelJoinLines(decoded.text), people));
}

// The source's pieces put together, or where it found invalid UTF-8.
ModelDecoded decode(QByteArrayView file, qsizetype piece, const QByteArray &codePage)
{
    const MemoryFile input(file);
    ModelDecoded decoded;
    try {
        TemplateSource source(input.fd(), file.size(), Path, piece, codePage);
        for (QStringView part = source.next(); !part.isNull(); part = source.next())
            decoded.text += part;
    } catch (const FileError &error) {
        EXPECT_EQ(error.kind(), FileError::Kind::InvalidText);
        decoded.invalidAt = error.offset();
    }
    return decoded;
}

void expectDecodesLikeIcu(QByteArrayView file, const QByteArray &codePage)
{
    const ModelDecoded expected = ModelDecodeTemplateBytes(file, codePage);
    for (qsizetype piece = 1; piece <= file.size() + 1; ++piece) {
        const ModelDecoded actual = decode(file, piece, codePage);
        ASSERT_EQ(actual.invalidAt, expected.invalidAt)
            << codePage.constData() << ", pieces of " << piece << ": " << Escaped(file).constData();
        if (expected.invalidAt < 0) {
            ASSERT_EQ(actual.text, expected.text)
                << codePage.constData() << ", pieces of " << piece << ": " << Escaped(file).constData();
        }
    }
}

const char *const AnsiCodePages[] = {
    "windows-874",  "windows-932",  "windows-936",  "windows-949",
    "windows-950",  "windows-1250", "windows-1251", "windows-1252", "windows-1253",
    "windows-1254", "windows-1255", "windows-1256", "windows-1257", "windows-1258",
};

// --- Decoding ---------------------------------------------------------------

struct Decoding {
    const char *name;
    QByteArray bytes;
    QString text;        // when valid
    qint64 invalidAt;    // else the first invalid byte
    const char *codePage = "windows-1252";
};

class TemplateSourceTest : public testing::TestWithParam<Decoding> {};

TEST_P(TemplateSourceTest, DecodesByTheMarkInPiecesOfEverySize)
{
    const Decoding &c = GetParam();
    for (qsizetype piece = 1; piece <= c.bytes.size() + 1; ++piece) {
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

INSTANTIATE_TEST_SUITE_P(
    Cases, TemplateSourceTest,
    testing::Values(
        Decoding{"Empty", "", u""_qs, -1}, Decoding{"OneAsciiByte", "A", u"A"_qs, -1},
        Decoding{"HighByte", "\xFF", u"\u00FF"_qs, -1},
        Decoding{"Windows1252", "\x80\x81\xE9", u"\u20AC\u0081\u00E9"_qs, -1},
        Decoding{"HalfAUtf8Mark", "\xEF\xBB", u"\u00EF\u00BB"_qs, -1},
        Decoding{"Nul", QByteArray("a\0b", 3), QStringView(u"a\0b", 3).toString(), -1},
        Decoding{"Utf16LeMarkOnly", "\xFF\xFE", u""_qs, -1},
        Decoding{"Utf16LeOddByte", "\xFF\xFE" "A", u""_qs, -1},
        Decoding{"Utf16LeFinalOddByteDropped", QByteArray("\xFF\xFE" "A\0B", 5), u"A"_qs, -1},
        Decoding{"Utf16LeLoneSurrogateKept", QByteArray("\xFF\xFE\x00\xD8\x3D\xD8\x00\xDE", 8),
                 QStringView(u"\xD800\U0001F600", 3).toString(), -1},
        Decoding{"Utf16Be", QByteArray("\xFE\xFF\x00" "A\xD8\x3D\xDE\x00", 8), u"A\U0001F600"_qs, -1},
        Decoding{"Utf8MarkOnly", "\xEF\xBB\xBF", u""_qs, -1},
        Decoding{"Utf8", "\xEF\xBB\xBF" "\xC3\xA9\xF0\x9F\x98\x80", u"\u00E9\U0001F600"_qs, -1},
        Decoding{"Utf8SecondMarkKept", "\xEF\xBB\xBF\xEF\xBB\xBF", u"\uFEFF"_qs, -1},
        Decoding{"Utf8LongestForms", "\xEF\xBB\xBF\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
                 u"\u07FF\uFFFF\U0010FFFF"_qs, -1},
        Decoding{"Utf8InvalidByte", "\xEF\xBB\xBF" "ab\xFF", {}, 5},
        Decoding{"Utf8LoneContinuation", "\xEF\xBB\xBF\x80", {}, 3},
        Decoding{"Utf8Truncated", "\xEF\xBB\xBF" "a\xE2\x82", {}, 4},
        Decoding{"Utf8Surrogate", "\xEF\xBB\xBF\xED\xA0\x80", {}, 3},
        Decoding{"Utf8Overlong", "\xEF\xBB\xBF\xC0\xAF", {}, 3},
        Decoding{"Utf8OverlongThreeBytes", "\xEF\xBB\xBF" "ab\xE0\x9F\xBF", {}, 5},
        Decoding{"Utf8BeyondUnicode", "\xEF\xBB\xBF\xF4\x90\x80\x80", {}, 3},
        Decoding{"Utf8BrokenAfterTwoBytes", "\xEF\xBB\xBF" "a\xF0\x9F" "b", {}, 4},
        Decoding{"Utf8FiveByteLead", "\xEF\xBB\xBF\xF8\x88\x80\x80\x80", {}, 3},
        Decoding{"UnassignedBytesKept1253", "\xAA\xD2\xFF", u"\u00AA\u00D2\u00FF"_qs, -1,
                 "windows-1253"},
        Decoding{"Cyrillic1251", "\xE9", u"\u0439"_qs, -1, "windows-1251"},
        // A lead byte without its second byte, then a control code that stands alone.
        Decoding{"ShiftJisControlCodes", "\x81\x7F\x82\xA0\x1A", u"\u0081\x7F\u3042\x1A"_qs, -1,
                 "windows-932"},
        Decoding{"ShiftJisMovedControlCodes", "\x1A\x1C\x7F" "a", u"\x1A\x1C\x7F" "a"_qs, -1,
                 "windows-932"},
        Decoding{"ShiftJisSecondByteLooksLikeClosingMark", "\x81\x7D", u"\u00B1"_qs, -1,
                 "windows-932"}),
    RowName);

TEST(TemplateSource, KeepsEveryByteBelow0x80InEveryCodePage)
{
    QByteArray ascii;
    QString same;
    for (int b = 0; b < 0x80; ++b) {
        ascii += char(b);
        same += QChar(b);
    }
    for (const char *codePage : AnsiCodePages)
        EXPECT_EQ(decode(ascii, 1 << 17, codePage).text, same) << codePage;
}

TEST(TemplateSource, CodePagesDecodeLikeIcuOnRandomBytes)
{
    QRandomGenerator random(932);
    for (const char *codePage : AnsiCodePages) {
        for (int i = 0; i < 30; ++i) {
            QByteArray bytes(random.bounded(48), Qt::Uninitialized);
            for (char &b : bytes) // high bytes often, to make double-byte characters
                b = char(random.bounded(2) ? 0x80 + random.bounded(0x80) : random.bounded(0x80));
            expectDecodesLikeIcu(bytes, codePage);
        }
    }
}

// Bytes that make well-formed and ill-formed UTF-8 alike: every kind of lead,
// continuation bytes in and out of each lead's range, the edges of the ranges.
QByteArray randomUtf8(QRandomGenerator &random)
{
    static const unsigned char kinds[] = {
        'a', '{', '}', '\r', 0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
        0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF,
    };
    QByteArray bytes = "\xEF\xBB\xBF";
    const int count = random.bounded(24);
    for (int i = 0; i < count; ++i) {
        if (random.bounded(3) == 0) { // a well-formed character
            const char32_t code = char32_t(random.bounded(0x110000));
            if (code < 0xD800 || code > 0xDFFF)
                bytes += QString::fromUcs4(&code, 1).toUtf8();
        } else {
            bytes += char(kinds[random.bounded(int(std::size(kinds)))]);
        }
    }
    return bytes;
}

TEST(TemplateSource, Utf8DecodesAndFailsLikeIcu)
{
    QRandomGenerator random(8);
    for (int i = 0; i < 3000; ++i)
        expectDecodesLikeIcu(randomUtf8(random), "windows-1252");
}

// Past the fast path's sixteen-byte blocks: the error inside a long ASCII run.
TEST(TemplateSource, Utf8FailsAtTheRightByteAfterLongAsciiRuns)
{
    for (const qsizetype run : {15, 16, 17, 31, 32, 33, 1000}) {
        const QByteArray file = "\xEF\xBB\xBF" + QByteArray(run, 'a') + "\xC3(" + QByteArray(40, 'b');
        for (const qsizetype piece : {1, 7, 16, 17, 1 << 17})
            EXPECT_EQ(decode(file, piece, "windows-1252").invalidAt, 3 + run)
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
    sys::SetFailureHook(failPread);
    try {
        ConvertTemplateStream(input.fd(), 3, Path, false, sink);
        ADD_FAILURE() << "converted";
    } catch (const FileError &error) {
        EXPECT_EQ(error.kind(), FileError::Kind::Open);
        EXPECT_EQ(error.message(), u"Cannot open file \"/t/x.ptm\". Input/output error"_qs);
    }
    sys::SetFailureHook(nullptr);
}

TEST(TemplateSource, MissingConverterThrows)
{
    const MemoryFile input("abc");
    EXPECT_THROW(TemplateSource(input.fd(), 3, Path, 16, "no-such-code-page"), std::runtime_error);
}

// --- The whole engine -------------------------------------------------------

struct Conversion {
    const char *name;
    QString text;             // as UTF-16LE with a mark
    QString converted;
    qint64 tagsNamed;
    qint64 tagsRemoved;
    qint64 lineBreaksChanged;
};

class EngineTest : public testing::TestWithParam<Conversion> {};

TEST_P(EngineTest, JoinsThenRewritesAndCountsInPiecesOfEverySize)
{
    const Conversion &c = GetParam();
    const QByteArray file = ConvertedBytes(c.text);
    EXPECT_EQ(modelConversion(file, "windows-1252"), ConvertedBytes(c.converted)) << "the models disagree";
    for (qsizetype piece = 1; piece <= file.size() + 1; ++piece) {
        EngineResult result;
        EXPECT_EQ(convert(file, piece, "windows-1252", false, &result), ConvertedBytes(c.converted))
            << "pieces of " << piece;
        EXPECT_EQ(result.encoding, u"UTF-16LE"_qs);
        EXPECT_EQ(result.tagsNamed, c.tagsNamed);
        EXPECT_EQ(result.tagsRemoved, c.tagsRemoved);
        EXPECT_EQ(result.lineBreaksChanged, c.lineBreaksChanged);
        EXPECT_EQ(result.bytesWritten, 2 + 2 * c.converted.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineTest,
    testing::Values(
        Conversion{"Empty", u""_qs, u""_qs, 0, 0, 0},
        Conversion{"OneLineWithoutBreak", u"A"_qs, u"A\r\n"_qs, 0, 0, 1},
        Conversion{"Lf", u"x\ny"_qs, u"x\r\ny\r\n"_qs, 0, 0, 2},
        Conversion{"Cr", u"x\ry"_qs, u"x\r\ny\r\n"_qs, 0, 0, 2},
        Conversion{"CrLf", u"x\r\ny"_qs, u"x\r\ny\r\n"_qs, 0, 0, 1},
        Conversion{"LfCr", u"x\n\ry"_qs, u"x\r\n\r\ny\r\n"_qs, 0, 0, 3},
        Conversion{"Joined", u"x\r\n"_qs, u"x\r\n"_qs, 0, 0, 0},
        Conversion{"LfAlone", u"\n"_qs, u"\r\n"_qs, 0, 0, 1},
        Conversion{"CrAlone", u"\r"_qs, u"\r\n"_qs, 0, 0, 1},
        Conversion{"FinalCr", u"a\r"_qs, u"a\r\n"_qs, 0, 0, 1},
        Conversion{"EmptyLinesJoined", u"\r\n\r\n"_qs, u"\r\n\r\n"_qs, 0, 0, 0},
        Conversion{"EmptyLinesLf", u"\n\n"_qs, u"\r\n\r\n"_qs, 0, 0, 2},
        Conversion{"CrCrLf", u"\r\r\n"_qs, u"\r\n\r\n"_qs, 0, 0, 1},
        Conversion{"Nul", QStringView(u"a\0b", 3).toString(), QStringView(u"a\0b\r\n", 5).toString(), 0, 0, 1},
        Conversion{"NamedRemovedKept", u"{%value=2}{%value=18}{%value=year}\n"_qs,
                   u"{%value=title}{%value=year}\r\n"_qs, 1, 1, 1},
        Conversion{"BeyondTheTableCountsAsNamed", u"{%value=0x50}\r\n"_qs, u"{%value=80}\r\n"_qs, 1, 0, 0},
        // Joined first: the removal then leaves both breaks.
        Conversion{"JoinedBeforeRewriting", u"a\r{%value=18}\nb"_qs, u"a\r\n\r\nb\r\n"_qs, 0, 1, 3},
        Conversion{"BreakInNumber", u"{%value=3\r}"_qs, u"{%value=3\r\n}\r\n"_qs, 0, 0, 2},
        Conversion{"RemovedAcrossLines", u"a{%value=18 x\ny}b"_qs, u"ab\r\n"_qs, 0, 1, 2},
        Conversion{"LoneSurrogateKept", QStringView(u"\xDC00{%value=5}", 11).toString(),
                   QStringView(u"\xDC00{%value=year}\r\n", 16).toString(), 1, 0, 1}),
    RowName);

TEST(Engine, ReportsTheEncodingRead)
{
    EngineResult result;
    const std::pair<QByteArray, QString> files[] = {
        {"\xFF\xFE", u"UTF-16LE"_qs}, {"\xFE\xFF", u"UTF-16BE"_qs},
        {"\xEF\xBB\xBF", u"UTF-8"_qs}, {"", u"windows-1251"_qs}, {"\xFE", u"windows-1251"_qs},
    };
    for (const auto &[file, encoding] : files) {
        convert(file, 4, "windows-1251", false, &result);
        EXPECT_EQ(result.encoding, encoding) << Escaped(file).constData();
    }
}

// Generated templates in every encoding, against the models, in every piece size.
TEST(Engine, AgreesWithTheModelsOnGeneratedFilesInEveryPieceSize)
{
    QRandomGenerator random(2026);
    for (int i = 0; i < 150; ++i) {
        const QString text = RandomTemplate(random, 24);
        const bool people = i % 2;
        QByteArray latin1 = text.toLatin1();
        latin1.insert(random.bounded(latin1.size() + 1), "\x81\x7D\x82"); // a 0x7D second byte
        const std::pair<QByteArray, const char *> files[] = {
            {ConvertedBytes(text), "windows-1252"},
            {"\xFE\xFF" + ConvertedBytes(text).sliced(2), "windows-1252"}, // read big-endian
            {"\xEF\xBB\xBF" + text.toUtf8(), "windows-1252"},
            {latin1, "windows-1252"},
            {latin1, "windows-932"},
        };
        for (const auto &[file, codePage] : files) {
            const QByteArray expected = modelConversion(file, codePage, people);
            for (qsizetype piece = 1; piece <= file.size() + 1; ++piece)
                ASSERT_EQ(convert(file, piece, codePage, people), expected)
                    << codePage << ", pieces of " << piece << ": " << Escaped(file).constData();
        }
    }
}

// Keeps the buffers it is handed, as the writer thread does, and may fail
// on its n-th one.
class KeepingSink : public OutputSink
{
public:
    void write(QByteArrayView part) override
    {
        count();
        bytes += part;
    }
    void take(QByteArray &buffer) override
    {
        count();
        bytes += std::exchange(buffer, QByteArray());
    }
    void count()
    {
        if (++calls == failAt)
            throw std::runtime_error("sink failed");
    }
    QByteArray bytes;
    int calls = 0;
    int failAt = 0;
};

// Output of several buffers, in many pieces: the buffers taken away, or the
// sink failing while the reading thread is ahead or waiting.
TEST(Engine, SinkKeepsTheBuffersOrFailsMidStream)
{
    const QString text = u"ab{%value=3}cd{%value=18 x}\r\n"_qs.repeated(40000);
    const QByteArray file = ConvertedBytes(text);
    const QByteArray expected = convert(file, 4096, "windows-1252");
    for (const bool readAhead : {false, true}) {
        const MemoryFile input(file);
        KeepingSink sink;
        ConvertTemplateStreamInPieces(input.fd(), file.size(), Path, false, sink, 4096,
                                      "windows-1252", readAhead);
        EXPECT_GT(sink.calls, 1);
        EXPECT_TRUE(sink.bytes == expected) << "read ahead " << readAhead;
        for (const int failAt : {1, 2}) {
            KeepingSink failing;
            failing.failAt = failAt;
            EXPECT_THROW(ConvertTemplateStreamInPieces(input.fd(), file.size(), Path, false, failing,
                                                       4096, "windows-1252", readAhead),
                         std::runtime_error)
                << "read ahead " << readAhead << ", failing at " << failAt;
        }
    }
}

// Text around tags far larger than a piece: what the engine must carry,
// skip or look up ahead.
struct Far {
    const char *name;
    QString text;
};

QString filler(qsizetype size)
{
    QString text;
    while (text.size() < size)
        text += u"lorem ipsum {%val\u00E9 12\n"_qs;
    return text;
}

class FarTest : public testing::TestWithParam<Far> {};

TEST_P(FarTest, AgreesWithTheModelsInEveryEncoding)
{
    const QString &text = GetParam().text;
    const std::pair<QByteArray, const char *> files[] = {
        {ConvertedBytes(text), "windows-1252"},
        {"\xEF\xBB\xBF" + text.toUtf8(), "windows-1252"},
        {text.toLatin1(), "windows-1252"},
        {text.toLatin1(), "windows-932"},
    };
    for (const auto &[file, codePage] : files) {
        const QByteArray expected = modelConversion(file, codePage);
        for (const qsizetype piece : {1 << 17, 4097, 65536 + 3})
            EXPECT_TRUE(convert(file, piece, codePage) == expected)
                << codePage << ", pieces of " << piece << ", " << file.size() << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FarTest,
    testing::Values(
        Far{"RemovedTagClosedFarAhead", u"a{%value=18 x"_qs + filler(600000) + u"}b{%value=3}"_qs},
        Far{"NamedTagClosedFarAhead", u"a{%value=3 x"_qs + filler(600000) + u"}{%value=18}"_qs},
        Far{"NoClosingMarkAfterTheBlank", u"}{%value=3 x"_qs + filler(600000)},
        Far{"LeadingZerosAcrossPieces", u"{%value="_qs + QString(700000, u'0') + u"5}\r"_qs},
        Far{"HexZerosAcrossPieces", u"{%value=$"_qs + QString(700000, u'0') + u"12 }"_qs},
        Far{"TagsAcrossEveryBoundary", QStringLiteral("{%value=3}\r\n{%value=18 x}\r").repeated(6000)}),
    RowName);

} // namespace
