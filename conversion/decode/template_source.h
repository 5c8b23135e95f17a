#pragma once
// A template file's text, decoded piece by piece by its byte-order mark.

#include "template_text.h"
#include "text_stream.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <memory>

class TemplateSource : public ClosingMarkOracle
{
public:
    // Reads the `size` bytes at the start of the descriptor with sys::pread,
    // about `pieceBytes` at a time; text without a mark is in `ansiCodePage`.
    TemplateSource(int fd, qint64 size, const QString &path, qsizetype pieceBytes,
                   const QByteArray &ansiCodePage = AnsiCodePage());
    ~TemplateSource() override;

    // "UTF-16LE", "UTF-16BE", "UTF-8", or the ANSI code page's name.
    QString encoding() const;
    // The next piece of text, valid until the next call; a null view at the
    // end. Throws FileError::invalidText for a UTF-8 body that is not UTF-8
    // and FileError::open for a read error.
    QStringView next();
    // Whether a closing mark lies in the bytes not decoded yet; Unknown for
    // the double-byte code pages, whose second bytes may look like one.
    Ahead closingMarkAhead() override;
    // The same for the bytes from `decoded` on, where decodedEnd() was when
    // the piece being rewritten was read: a thread that reads ahead asks so.
    // It touches nothing that next() changes, so that another thread may
    // call next() meanwhile.
    Ahead closingMarkAfter(qint64 decoded);
    // The end of the bytes that the pieces so far were decoded from.
    qint64 decodedEnd() const;

private:
    enum class Kind { Utf16Le, Utf16Be, Utf8, SingleByte, DoubleByte };
    qsizetype readPiece(char *to, qsizetype count);
    qsizetype readAt(char *to, qsizetype count, qint64 at);
    QStringView decodeUtf8(qsizetype count);
    QStringView decodeDoubleByte(const char *from, qsizetype count, bool flush);
    qint64 findLastClosingMark();

    int fd;
    qint64 size;
    qint64 fullSize; // as at the start: `size` shrinks if the file ends early
    QString path;
    qsizetype pieceBytes;
    Kind kind = Kind::SingleByte;
    QByteArray codePage;
    qint64 start = 0;  // the text's first byte, behind the mark
    qint64 offset = 0; // the next byte to read
    bool done = false;
    std::unique_ptr<char[]> bytes;
    qsizetype carried = 0; // bytes of an unfinished character, kept for the next piece
    std::unique_ptr<char16_t[]> units;
    qsizetype unitCapacity = 0;
    const char16_t *table = nullptr; // for single-byte code pages
    struct Icu;
    std::unique_ptr<Icu> icu;        // for double-byte code pages
    qint64 lastClose = -2;           // -2: not searched yet; -1: there is none
};
