// The command's output, kept apart from the progress line that shares the terminal.
#include "batch_report.h"

#include "file_error.h"
#include "native_names.h"

#include <cerrno>
#include <cstdio>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 ProgressDelayMs = 1000;
constexpr qint64 ProgressIntervalMs = 100;
constexpr QByteArrayView EraseLine = "\r\033[K";

QByteArray lineBreaks(qint64 count)
{
    return QByteArray::number(count) + (count == 1 ? " line break" : " line breaks");
}

} // namespace

BatchReport::BatchReport(bool checkOnly, bool quiet)
    : checkOnly_(checkOnly),
      quiet_(quiet),
      showProgress_(!quiet && ::isatty(STDERR_FILENO)),
      stdoutIsTerminal_(::isatty(STDOUT_FILENO))
{
    clock_.start();
}

void BatchReport::progress(qsizetype done, qsizetype total)
{
    if (!showProgress_)
        return;
    const qint64 now = clock_.elapsed();
    if (now < ProgressDelayMs || (progressShown_ && now - lastDrawn_ < ProgressIntervalMs))
        return;
    const QByteArray line = "\rptm-convert: " + QByteArray::number(done) + " of "
        + QByteArray::number(total) + " files\033[K";
    std::fwrite(line.constData(), 1, line.size(), stderr);
    progressShown_ = true;
    lastDrawn_ = now;
}

void BatchReport::converted(const QByteArray &path, const ConversionSummary &summary)
{
    ++(summary.changed ? changed_ : unchanged_);
    if (quiet_)
        return;
    if (!summary.changed) {
        print(stdout, "unchanged  " + path + '\n');
        return;
    }
    print(stdout,
          (checkOnly_ ? "would convert  " : "converted  ") + QByteArray::number(summary.tagsNamed)
              + " named, " + QByteArray::number(summary.tagsRemoved) + " removed, "
              + lineBreaks(summary.lineBreaksChanged) + "  " + summary.encoding.toLatin1() + "  "
              + path + '\n');
}

void BatchReport::failed(const QString &message)
{
    ++failed_;
    std::fflush(stdout); // keeps the order of the two streams where they meet
    print(stderr, "ptm-convert: " + NativeFileName(message) + '\n');
}

bool BatchReport::finish()
{
    if (!quiet_) {
        print(stdout,
              QByteArray::number(changed_) + (checkOnly_ ? " would convert, " : " converted, ")
                  + QByteArray::number(unchanged_) + " unchanged, " + QByteArray::number(failed_)
                  + " failed\n");
    }
    if (progressShown_)
        std::fwrite(EraseLine.data(), 1, EraseLine.size(), stderr);
    // A write that failed earlier leaves only the stream's error flag.
    const int flushError = std::fflush(stdout) == 0 ? 0 : errno;
    if (flushError != 0 || std::ferror(stdout)) {
        failed(u"Cannot write to standard output. "_s
               + ErrorText(flushError != 0 ? flushError : EIO));
        return false;
    }
    return failed_ == 0 && !(checkOnly_ && changed_ > 0);
}

void BatchReport::print(FILE *stream, const QByteArray &text)
{
    if (progressShown_ && (stream == stderr || stdoutIsTerminal_)) {
        std::fwrite(EraseLine.data(), 1, EraseLine.size(), stderr);
        progressShown_ = false;
    }
    std::fwrite(text.constData(), 1, text.size(), stream);
}
