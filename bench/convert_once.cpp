// One conversion per process, for what a benchmark loop cannot show: the
// time of the whole program against another command's, and its peak memory.
//   convert_once FILE                     converts FILE as a movie template
//   convert_once --phases FILE            converts FILE step by step, as
//                                         ConvertTemplateFile does, and
//                                         prints the time of each step
//   convert_once --io-only FILE           only reads FILE and writes its
//                                         bytes back widened to UTF-16,
//                                         through the same file access: the
//                                         least that any conversion costs
//   convert_once --make KIND MIB FILE     writes a sample file of MIB Mi
//                                         characters; KIND is ansi, ansi-lf,
//                                         utf8 or utf16
#include "template_samples.h"

#include "file_access.h"
#include "template_conversion.h"
#include "template_text.h"
#include "value_tags.h"

#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// The text as ConvertTemplateFile hands it over: a byte-order mark, then
// the text's own buffer.
void write(const QString &path, const QString &text)
{
    const QByteArrayView parts[] = {
        "\xFF\xFE",
        QByteArrayView(reinterpret_cast<const char *>(text.utf16()), text.size() * 2),
    };
    ReplaceFileContent(path, parts);
}

void phases(const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    const auto lap = [&](const char *step) {
        std::printf("%-8s %7.1f ms\n", step, double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
    };
    QByteArray bytes = ReadWholeFile(path);
    lap("read");
    QString text = DecodeTemplateBytes(bytes, path);
    bytes = {};
    lap("decode");
    text = JoinLinesWithCrLf(std::move(text));
    lap("join");
    text = RewriteValueTags(text, false);
    lap("rewrite");
    text = JoinLinesWithCrLf(std::move(text));
    lap("rejoin");
    write(path, text);
    lap("write");
}

void ioOnly(const QString &path)
{
    write(path, QString::fromLatin1(ReadWholeFile(path)));
}

} // namespace

int main(int argc, char **argv)
{
    const auto is = [&](const char *option) { return argc > 1 && std::strcmp(argv[1], option) == 0; };
    try {
        if (argc == 5 && is("--make"))
            return make(argv[2], std::atoll(argv[3]), QString::fromLocal8Bit(argv[4]));
        if (argc == 3 && is("--phases"))
            phases(QString::fromLocal8Bit(argv[2]));
        else if (argc == 3 && is("--io-only"))
            ioOnly(QString::fromLocal8Bit(argv[2]));
        else if (argc == 2 && argv[1][0] != '-')
            ConvertTemplateFile(QString::fromLocal8Bit(argv[1]), false);
        else {
            std::fprintf(stderr,
                         "usage: %s FILE | --phases FILE | --io-only FILE"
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
