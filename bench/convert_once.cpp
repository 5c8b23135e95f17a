// One conversion per process, for what a benchmark loop cannot show: the
// time of the whole program against another command's, and its peak memory.
//   convert_once FILE                     converts FILE as a movie template
//   convert_once --make KIND MIB FILE     writes a sample file of MIB Mi
//                                         characters; KIND is ansi, ansi-lf,
//                                         utf8 or utf16
#include "template_samples.h"

#include "template_conversion.h"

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

} // namespace

int main(int argc, char **argv)
{
    const auto is = [&](const char *option) { return argc > 1 && std::strcmp(argv[1], option) == 0; };
    try {
        if (argc == 5 && is("--make"))
            return make(argv[2], std::atoll(argv[3]), QString::fromLocal8Bit(argv[4]));
        if (argc == 2 && argv[1][0] != '-')
            ConvertTemplateFile(QString::fromLocal8Bit(argv[1]), false);
        else {
            std::fprintf(stderr,
                         "usage: %s FILE"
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
