// ptm-convert: the template conversion for shells and scripts.
#include "batch_report.h"
#include "native_names.h"
#include "template_conversion.h"
#include "template_paths.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>

using namespace Qt::StringLiterals;

namespace {

enum ExitCode { Success = 0, Failure = 1, UsageError = 2 };

constexpr char MoreHelp[]
    = "\n"
      "Output, a line for each file and one at the end:\n"
      "  converted  N named, N removed, N line breaks  ENCODING  PATH\n"
      "  unchanged  PATH\n"
      "  N converted, N unchanged, N failed\n"
      "With --check, \"would convert\" stands for \"converted\".\n"
      "\n"
      "Exit status:\n"
      "  0  every file was converted or already converted; with --check, no file\n"
      "     would change\n"
      "  1  some file failed; with --check, also when some file would change\n"
      "  2  wrong usage\n";

struct CommandLine {
    ConversionOptions conversion;
    bool recursive = false;
    bool quiet = false;
    QList<QByteArray> paths;
};

[[noreturn]] void exitWith(int code, FILE *stream, const QByteArray &text)
{
    std::fwrite(text.constData(), 1, text.size(), stream);
    std::exit(code);
}

[[noreturn]] void usageError(const QString &problem)
{
    exitWith(UsageError, stderr,
             "ptm-convert: " + NativeFileName(problem)
                 + "\nTry 'ptm-convert --help' for more information.\n");
}

// Handles --help, --version and wrong usage itself, by exiting.
CommandLine readCommandLine(int argc, char *argv[])
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Converts template files in place, as the window's Convert does: each is saved\n"
        "as UTF-16 little-endian text with CR LF line breaks, its value tags naming\n"
        "their fields. A line on standard output tells what became of each file; a\n"
        "file that fails is named on standard error and the run goes on with the next."_s);
    // Qt's own help and version options would add --help-all and take -v.
    const QCommandLineOption help({u"h"_s, u"help"_s}, u"Display this help and exit."_s);
    const QCommandLineOption version(u"version"_s, u"Output version information and exit."_s);
    const QCommandLineOption people(u"people"_s, u"The templates are of people, not movies."_s);
    const QCommandLineOption check(
        u"check"_s,
        u"Change nothing; tell what a conversion would change, and exit with 1 if it "
        u"would change a file."_s);
    const QCommandLineOption recursive(
        {u"r"_s, u"recursive"_s},
        u"Convert the *.ptm files in the folders given and below them."_s);
    const QCommandLineOption quiet({u"q"_s, u"quiet"_s}, u"Print only failures."_s);
    parser.addOptions({help, version, people, check, recursive, quiet});
    parser.addPositionalArgument(u"path"_s, u"Template files, or folders with --recursive."_s,
                                 u"path..."_s);

    // Qt's own view of the arguments loses bytes that are not UTF-8.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(FileNameFromNative(argv[i]));
    if (!parser.parse(arguments))
        usageError(parser.errorText());
    if (parser.isSet(help))
        exitWith(Success, stdout, parser.helpText().toUtf8() + MoreHelp);
    if (parser.isSet(version))
        exitWith(Success, stdout, "ptm-convert " PTM_CONVERT_VERSION "\n");
    if (parser.positionalArguments().isEmpty())
        usageError(u"no template file given"_s);

    CommandLine command;
    command.conversion.people = parser.isSet(people);
    command.conversion.checkOnly = parser.isSet(check);
    command.recursive = parser.isSet(recursive);
    command.quiet = parser.isSet(quiet);
    for (const QString &path : parser.positionalArguments())
        command.paths.append(NativeFileName(path));
    return command;
}

} // namespace

int main(int argc, char *argv[])
{
    // The help names the program, not the path it was started by.
    int appArgc = 1;
    char name[] = "ptm-convert";
    char *appArgv[] = {name, nullptr};
    QCoreApplication app(appArgc, appArgv);

    const CommandLine command = readCommandLine(argc, argv);
    BatchReport report(command.conversion.checkOnly, command.quiet);
    const QList<TemplatePath> templates = FindTemplates(command.paths, command.recursive);
    for (qsizetype i = 0; i < templates.size(); ++i) {
        report.progress(i, templates.size());
        const TemplatePath &file = templates[i];
        if (!file.failure.isEmpty()) {
            report.failed(file.failure);
            continue;
        }
        try {
            report.converted(
                file.path, ConvertTemplateFile(FileNameFromNative(file.path), command.conversion));
        } catch (const FileError &error) {
            report.failed(error.message());
        } catch (const std::exception &error) {
            // Not the file's fault (a converter missing, no thread to be had):
            // still a failure of this file, and the run goes on.
            report.failed(QString::fromLocal8Bit(error.what()));
        }
    }
    return report.finish() ? Success : Failure;
}
