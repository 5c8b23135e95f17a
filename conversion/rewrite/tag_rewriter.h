#pragma once
// The stages that the decoded text streams through: line joining, tag
// rewriting, and the reused buffer that hands the result to a sink.

#include "conversion_engine.h"
#include "value_tags.h"

#include <QString>
#include <QStringView>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

// The output buffer's size in UTF-16 code units: 1 MiB.
inline constexpr qsizetype OutputBufferUnits = qsizetype(512) * 1024;

// Collects the new content in one reused buffer and hands it to the sink,
// as UTF-16 little-endian bytes, whenever the buffer is full.
class TextOutput
{
public:
    TextOutput(OutputSink &sink, qsizetype capacity);
    // A copy would share the bytes and write through the same raw pointer.
    TextOutput(const TextOutput &) = delete;
    TextOutput &operator=(const TextOutput &) = delete;
    // Inline for the short runs between tags, which are most of the calls.
    void put(QStringView text)
    {
        const qsizetype count = text.size();
        if (count > capacity - used) {
            putInParts(text);
        } else if (count > 0) {
            std::memcpy(buffer + used, text.utf16(), std::size_t(count) * 2);
            used += count;
        }
    }
    // Text of at most ShortUnits units, from where ShortUnits units may be
    // read: copied in one go, whatever its length, since a branch on the
    // length of every short run costs more than the copy.
    static constexpr qsizetype ShortUnits = 32;
    void putShort(const char16_t *from, qsizetype count)
    {
        if (capacity - used >= ShortUnits) {
            std::memcpy(buffer + used, from, ShortUnits * 2);
            used += count;
        } else {
            put(QStringView(from, count));
        }
    }
    void flush();
    qint64 bytesWritten() const { return written; }

private:
    void putInParts(QStringView text);
    void makeRoom();

    OutputSink &sink;
    QByteArray bytes;         // handed to the sink whole, so that it may keep them
    char16_t *buffer;         // bytes' data, as code units
    qsizetype capacity;
    qsizetype used = 0;
    qint64 written = 0;
};

// CR, LF and CR LF each become CR LF, across piece boundaries, and text that
// does not end with a break gets one.
class LineJoiner
{
public:
    // Where the joined text goes.
    struct Buffer {
        std::unique_ptr<char16_t[]> units;
        qsizetype capacity = 0;
    };

    // The joined piece, in the buffer, valid until the next call.
    QStringView join(QStringView piece);
    // What the end of the text adds: an LF for a final CR, a CR LF for a
    // last line without a break, else nothing.
    QStringView finish();
    qint64 changed() const { return changedBreaks; }
    // Takes another buffer, so that the last joined piece may outlive the
    // next call without a copy.
    void exchangeBuffer(Buffer &other) { std::swap(buffer, other); }

private:
    Buffer buffer;
    bool afterCr = false; // a CR was written whose LF is not yet
    char16_t last = 0;
    bool empty = true;
    qint64 changedBreaks = 0;
};

// Whether a closing mark comes in the text that a source has not decoded yet.
enum class Ahead { No, Yes, Unknown };
class ClosingMarkOracle
{
public:
    virtual ~ClosingMarkOracle() = default;
    virtual Ahead closingMarkAhead() = 0;
};

// Rewrites the value tags of a text that arrives in pieces, with exactly the
// rules of RewriteValueTags: an undecided tag is carried into the next piece
// with its parsing state, so that nothing is read twice. Text goes out in
// runs as long as nothing in it changes: a kept tag costs no copy of its own.
class TagRewriter
{
public:
    TagRewriter(bool people, TextOutput &out, ClosingMarkOracle &oracle);
    ~TagRewriter();
    void feed(QStringView piece);
    void finish();
    qint64 named() const { return tagsNamed; }
    qint64 removed() const { return tagsRemoved; }

private:
    enum class State : quint8 { Scan, Prefix, Number, WaitForClose, Skip };
    qsizetype wholeTag(QStringView piece, qsizetype open);
    qsizetype resumeAfterWait(QStringView piece, qsizetype i);
    qsizetype decide(QStringView piece, qsizetype i, qint32 number);
    Ahead closingMarkFrom(QStringView piece, qsizetype i);
    void release();
    void putRun(QStringView piece, qsizetype end);
    void putHeld(QStringView piece, qsizetype count);

    // Largest first, so that the members pack without gaps.
    TextOutput &out;
    ClosingMarkOracle &oracle;
    QString held;               // the undecided tag's text from earlier pieces
    QString waiting;            // text after a blank, while a closing mark is sought
    qsizetype matched = 0;      // prefix characters matched so far
    qsizetype tagStart = 0;     // where the undecided tag's text goes on in this piece
    qsizetype runStart = 0;     // the piece's first character not yet put out
    qint64 waitingAt = 0;       // the waiting text's place in the stream
    qint64 base = 0;            // the place of the piece's first character in the stream
    qint64 closeAt = -1;        // a closing mark found ahead
    qint64 closeSearchedTo = 0; // no other closing mark before this, from closeAt on
    qint64 tagsNamed = 0;
    qint64 tagsRemoved = 0;
    FieldNumberReader reader;   // the number after the prefix
    qint32 waitingNumber = 0;   // the number of the tag that waits
    State state = State::Scan;
    bool people;
    bool ended = false;
};

// The same passes with pieces of a chosen size, so that tests can cross
// every boundary, with a chosen code page for text without a mark, and with
// the reading on a thread of its own or not, whatever the size.
QString RewriteValueTagsInPieces(QStringView text, bool people, qsizetype pieceChars);
EngineResult ConvertTemplateStreamInPieces(int fd, qint64 size, const QString &path, bool people,
                                           OutputSink &sink, qsizetype pieceBytes,
                                           const QByteArray &ansiCodePage, bool readAhead = false);
