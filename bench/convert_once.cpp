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

int main(int argc, char **argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--make") == 0) {
        const QByteArray kind = argv[2];
        const auto encoding = kind == "ansi-lf" ? samples::Encoding::AnsiLf
            : kind == "utf8"                    ? samples::Encoding::Utf8
            : kind == "utf16"                   ? samples::Encoding::Utf16
                                                : samples::Encoding::Ansi;
        const QByteArray bytes = samples::FileBytes(encoding, qsizetype(std::atoll(argv[3])) << 20);
        QFile file(QString::fromLocal8Bit(argv[4]));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
                && file.write(bytes) == bytes.size() && file.flush()
            ? 0
            : 1;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE | --make ansi|ansi-lf|utf8|utf16 MIB FILE\n", argv[0]);
        return 2;
    }
    try {
        ConvertTemplateFile(QString::fromLocal8Bit(argv[1]), false);
    } catch (const FileError &error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.message()));
        return 1;
    }
    return 0;
}
