// Stand-in over the whole-text steps until the streaming engine lands.
#include "conversion_engine.h"

#include "file_error.h"
#include "system_calls.h"
#include "template_text.h"
#include "value_tags.h"

EngineResult ConvertTemplateStream(int fd, qint64 size, const QString &path, bool people,
                                   OutputSink &sink)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 done = 0; done < size;) {
        const ssize_t got = sys::pread(fd, bytes.data() + done, size_t(size - done), off_t(done));
        if (got < 0)
            throw FileError::open(path, errno);
        if (got == 0) {
            bytes.truncate(done);
            break;
        }
        done += got;
    }
    EngineResult result;
    result.encoding = bytes.startsWith("\xFF\xFE")   ? QStringLiteral("UTF-16LE")
        : bytes.startsWith("\xFE\xFF")               ? QStringLiteral("UTF-16BE")
        : bytes.startsWith("\xEF\xBB\xBF")           ? QStringLiteral("UTF-8")
                                                     : QString::fromLatin1(AnsiCodePage());
    QString text = DecodeTemplateBytes(bytes, path);
    bytes = {};
    text = RewriteValueTags(JoinLinesWithCrLf(std::move(text)), people);
    sink.write("\xFF\xFE");
    const QByteArrayView all(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    for (qsizetype at = 0; at < all.size(); at += 1 << 20)
        sink.write(all.sliced(at, std::min<qsizetype>(1 << 20, all.size() - at)));
    result.bytesWritten = 2 + all.size();
    return result;
}
