// The whole file conversion on arbitrary bytes: it fails only on invalid
// UTF-8 behind a UTF-8 mark, leaving the file as it was; otherwise it writes
// UTF-16LE with a mark and CR LF line ends, holding what ICU's decoding and
// the literal models of the line joining and the rewriting give, and a
// second conversion keeps it. The engine alone, in pieces of the size that
// the first input byte picks with the table, gives the same bytes.

#include "fuzz_report.h"
#include "reference_model.h"
#include "template_conversion.h"
#include "template_text.h"
#include "text_stream.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

// One folder for all inputs, removed at the exit.
QTemporaryDir &Folder()
{
    static QTemporaryDir folder;
    return folder;
}

QString path;      // as passed to the conversion, with a "/./" in it
QString shownPath; // as the messages must name it

void WriteFile(QByteArrayView bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(bytes.data(), bytes.size()) != bytes.size())
        Fail("cannot write the input file", file.errorString().toLocal8Bit());
}

QByteArray ReadFile()
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        Fail("cannot read the converted file", file.errorString().toLocal8Bit());
    return file.readAll();
}

QByteArray Details(QByteArrayView input, QByteArrayView output)
{
    return "input:  " + Escaped(input) + "\noutput: " + Escaped(output);
}

void CheckNothingLeftBeside()
{
    const QStringList names =
        QDir(Folder().path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    if (names != QStringList{QFileInfo(path).fileName()})
        Fail("files left beside the template", names.join(u' ').toLocal8Bit());
}

// The only content that may fail: the error names the file and the byte
// where the first invalid sequence starts, and the file keeps its bytes.
void CheckUtf8Failure(QByteArrayView input, const FileError &error)
{
    const qint64 at = error.offset();
    const bool wellPlaced = input.startsWith("\xEF\xBB\xBF") && at >= 3 && at < input.size()
        && input.sliced(3, at - 3).isValidUtf8()
        && !input.sliced(3, std::min(at + 4, input.size()) - 3).isValidUtf8();
    const QString expected =
        QStringLiteral("Invalid UTF-8 text in file \"%1\" at byte %2.").arg(shownPath).arg(at);
    if (!wellPlaced || error.message() != expected)
        Fail("unexpected FileError",
             "message: " + error.message().toLocal8Bit() + "\n" + Details(input, {}));
    const QByteArray after = ReadFile();
    if (after != input)
        Fail("a failed conversion changed the file", Details(input, after));
}

// FF FE, then whole code units, every line ended by CR LF.
void CheckForm(QByteArrayView input, QByteArrayView output)
{
    if (!output.startsWith("\xFF\xFE") || output.size() % 2 != 0)
        Fail("not UTF-16LE with a mark", Details(input, output));
    const qsizetype count = output.size() / 2 - 1;
    const auto unit = [&](qsizetype i) {
        return qFromLittleEndian<char16_t>(output.data() + 2 + 2 * i);
    };
    for (qsizetype i = 0; i < count; ++i) {
        const bool loneCr = unit(i) == u'\r' && (i + 1 == count || unit(i + 1) != u'\n');
        const bool loneLf = unit(i) == u'\n' && (i == 0 || unit(i - 1) != u'\r');
        if (loneCr || loneLf)
            Fail("a line break other than CR LF", Details(input, output));
    }
    if (count > 0 && unit(count - 1) != u'\n')
        Fail("the last line has no CR LF", Details(input, output));
}

// ICU's decoding of the whole file, then the models' joining and rewriting.
QByteArray ModelConversion(QByteArrayView input, bool people)
{
    const QString text = ModelDecodeTemplateBytes(input, AnsiCodePage()).text;
    return ConvertedBytes(ModelRewriteValueTags(ModelJoinLines(text), people));
}

void CheckEngineInPieces(QByteArrayView input, bool people, qsizetype piece,
                         const QByteArray &expected)
{
    const MemoryFile file(input);
    BytesSink sink;
    // Odd sizes read on a thread of their own, as large files do.
    const bool readAhead = piece % 2 == 1;
    try {
        ConvertTemplateStreamInPieces(file.fd(), input.size(), path, people, sink, piece,
                                      AnsiCodePage(), readAhead);
    } catch (const FileError &error) {
        Fail("the engine failed in pieces", error.message().toLocal8Bit() + "\n" + Details(input, {}));
    }
    if (sink.bytes != expected)
        Fail("the engine in pieces differs from the models",
             "pieces: " + QByteArray::number(piece) + (readAhead ? ", read ahead\n" : "\n")
                 + Details(input, sink.bytes)
                 + "\nexpected: " + Escaped(expected));
}

qsizetype Braces(QByteArrayView output)
{
    qsizetype count = 0;
    for (qsizetype i = 2; i + 1 < output.size(); i += 2)
        count += qFromLittleEndian<char16_t>(output.data() + i) == u'{';
    return count;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!Folder().isValid())
        Fail("cannot create a temporary folder", Folder().errorString().toLocal8Bit());
    path = Folder().filePath(QStringLiteral("./template.ptm")); // uncleaned: messages must clean it
    shownPath = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const bool people = data[0] & 1;
    const qsizetype piece = 1 + (data[0] >> 1);
    const QByteArrayView input(data + 1, qsizetype(size) - 1);
    WriteFile(input);

    try {
        ConvertTemplateFile(path, people);
    } catch (const FileError &error) {
        CheckUtf8Failure(input, error);
        CheckNothingLeftBeside();
        return 0;
    }
    if (input.startsWith("\xEF\xBB\xBF") && !input.sliced(3).isValidUtf8())
        Fail("invalid UTF-8 was converted", Details(input, ReadFile()));
    const QByteArray first = ReadFile();
    CheckForm(input, first);
    CheckNothingLeftBeside();
    const QByteArray expected = ModelConversion(input, people);
    if (first != expected)
        Fail("the converted file differs from the models",
             Details(input, first) + "\nexpected: " + Escaped(expected));
    CheckEngineInPieces(input, people, piece, expected);

    // A removed tag may join the text around it into a new one, which the
    // second pass then converts. Told by the rewrite's effect rather than by
    // another model pass: only a removal deletes a "{" (a number that reads
    // holds none, nor does a name), so the output has fewer than the input.
    const bool removedTag =
        Braces(first) < ModelDecodeTemplateBytes(input, AnsiCodePage()).text.count(u'{');
    try {
        ConvertTemplateFile(path, people);
    } catch (const FileError &error) {
        Fail("converting the output failed",
             error.message().toLocal8Bit() + "\n" + Details(input, first));
    }
    const QByteArray second = ReadFile();
    if (second != first && !removedTag)
        Fail("a second conversion changed the output",
             Details(input, first) + "\nsecond: " + Escaped(second));
    return 0;
}
