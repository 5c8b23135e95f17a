// One conversion per process, for what a benchmark loop cannot show: the
// time of the whole program against another command's, and its peak memory.
//   convert_once FILE                     converts FILE as a movie template
//   convert_once --engine FILE            runs the engine over FILE into a
//                                         sink that drops the output
//   convert_once --steps FILE             times the engine's passes one
//                                         after another: reading and
//                                         decoding, then joining too, then
//                                         rewriting too, then the whole
//                                         conversion of FILE
//   convert_once --timeline FILE          converts FILE and prints when the
//                                         file side's calls began, in ms from
//                                         the start: where the time goes
//                                         after the engine
//   convert_once --make KIND MIB FILE     writes a sample file of MIB Mi
//                                         characters; KIND is ansi, ansi-lf,
//                                         utf8 or utf16
#include "template_samples.h"

#include "conversion_engine.h"
#include "system_calls.h"
#include "template_conversion.h"
#include "text_source.h"
#include "text_stream.h"

#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int make(const QByteArray &kind, qsizetype mebi, const QString &path)
{
    const auto encoding = kind == "ansi-lf" ? samples::Encoding::AnsiLf
        : kind == "utf8"                    ? samples::Encoding::Utf8
        : kind == "utf16"                   ? samples::Encoding::Utf16
                                            : samples::Encoding::Ansi;
    const QByteArray bytes = samples::FileBytes(encoding, mebi << 20);
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.write(bytes) == bytes.size() && file.flush()
        ? 0
        : 1;
}

class DroppingSink : public OutputSink
{
public:
    void write(QByteArrayView) override {}
};

// Runs `pass` over the open file and its size.
void withFile(const QString &path, const std::function<void(int, qint64)> &pass)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0)
        throw FileError::open(path, errno);
    pass(fd, info.st_size);
    ::close(fd);
}

void steps(const QString &path)
{
    QElapsedTimer timer;
    const auto time = [&](const char *step, const std::function<void(int, qint64)> &pass) {
        timer.start();
        withFile(path, pass);
        std::printf("%-10s %7.1f ms\n", step, double(timer.nsecsElapsed()) / 1e6);
    };
    time("decode", [&](int fd, qint64 size) {
        TemplateSource source(fd, size, path, 128 * 1024);
        while (!source.next().isNull()) {
        }
    });
    time("+join", [&](int fd, qint64 size) {
        TemplateSource source(fd, size, path, 128 * 1024);
        LineJoiner joiner;
        for (QStringView piece = source.next(); !piece.isNull(); piece = source.next())
            joiner.join(piece);
    });
    time("+rewrite", [&](int fd, qint64 size) {
        DroppingSink sink;
        ConvertTemplateStream(fd, size, path, false, sink);
    });
    timer.start();
    ConvertTemplateFile(path, false);
    std::printf("%-10s %7.1f ms\n", "+file", double(timer.nsecsElapsed()) / 1e6);
}

// The calls of the replacement that take time of their own; reads and
// writes are too many to list.
QElapsedTimer sinceStart;
std::vector<std::pair<const char *, qint64>> calls;
int noteCall(const char *call)
{
    static const std::set<std::string_view> timed = {"fsync", "fdatasync", "linkat", "renameat",
                                                     "close", "fallocate", "copyFileRange"};
    if (timed.contains(call))
        calls.emplace_back(call, sinceStart.nsecsElapsed());
    return 0;
}

void timeline(const QString &path)
{
    sinceStart.start();
    calls.reserve(64);
    sys::SetFailureHook(noteCall);
    ConvertTemplateFile(path, false);
    const qint64 end = sinceStart.nsecsElapsed();
    sys::SetFailureHook(nullptr);
    for (const auto &[call, at] : calls)
        std::printf("%7.1f ms  %s\n", double(at) / 1e6, call);
    std::printf("%7.1f ms  returned\n", double(end) / 1e6);
}

} // namespace

int main(int argc, char **argv)
{
    const auto is = [&](const char *option) { return argc > 1 && std::strcmp(argv[1], option) == 0; };
    try {
        if (argc == 5 && is("--make"))
            return make(argv[2], std::atoll(argv[3]), QString::fromLocal8Bit(argv[4]));
        if (argc == 3 && is("--steps"))
            steps(QString::fromLocal8Bit(argv[2]));
        else if (argc == 3 && is("--timeline"))
            timeline(QString::fromLocal8Bit(argv[2]));
        else if (argc == 3 && is("--engine"))
            withFile(QString::fromLocal8Bit(argv[2]), [&](int fd, qint64 size) {
                DroppingSink sink;
                ConvertTemplateStream(fd, size, QString::fromLocal8Bit(argv[2]), false, sink);
            });
        else if (argc == 2 && argv[1][0] != '-')
            ConvertTemplateFile(QString::fromLocal8Bit(argv[1]), false);
        else {
            std::fprintf(stderr,
                         "usage: %s FILE | --engine FILE | --steps FILE | --timeline FILE"
                         " | --make ansi|ansi-lf|utf8|utf16 MIB FILE\n",
                         argv[0]);
            return 2;
        }
    } catch (const FileError &error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.message()));
        return 1;
    }
    return 0;
}
