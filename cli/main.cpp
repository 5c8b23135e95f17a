// ptm-convert: the template conversion for shells and scripts.
#include "batch_report.h"
#include "command_line.h"
#include "native_names.h"
#include "template_conversion.h"
#include "template_files.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

enum ExitCode { Success = 0, Failure = 1, UsageError = 2 };

[[noreturn]] void exitWith(int code, std::FILE *stream, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    std::exit(code);
}

[[noreturn]] void usageError(std::u16string_view problem)
{
    exitWith(UsageError, stderr,
             "ptm-convert: " + NativeFileName(problem)
                 + "\nTry 'ptm-convert --help' for more information.\n");
}

// Handles --help, --version and wrong usage itself, by exiting.
CommandLine readCommandLine(int argc, char *argv[])
{
    // As text that keeps the bytes of names that are not UTF-8.
    std::vector<std::u16string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(FileNameFromNative(argv[i]));
    CommandLine command = ReadCommandLine(arguments);
    if (!command.problem.empty())
        usageError(command.problem);
    if (command.help)
        exitWith(Success, stdout, HelpText());
    if (command.version)
        exitWith(Success, stdout, "ptm-convert " PTM_CONVERT_VERSION "\n");
    if (command.paths.empty())
        usageError(u"no template file given");
    return command;
}

} // namespace

int main(int argc, char *argv[])
{
    const CommandLine command = readCommandLine(argc, argv);
    std::vector<std::filesystem::path> paths;
    for (const std::u16string &path : command.paths)
        paths.push_back(PathFromText(path));
    ConversionOptions options;
    options.people = command.people;
    options.checkOnly = command.check;

    BatchReport report(options.checkOnly, command.quiet);
    const std::vector<TemplatePath> templates = FindTemplates(paths, command.recursive);
    for (std::size_t i = 0; i < templates.size(); ++i) {
        report.progress(i, templates.size());
        const TemplatePath &file = templates[i];
        if (!file.failure.empty()) {
            report.failed(file.failure);
            continue;
        }
        try {
            report.converted(NativeFileName(PathText(file.path)),
                             ConvertTemplateFile(file.path, options));
        } catch (const FileError &error) {
            report.failed(error.message());
        } catch (const std::exception &error) {
            // Not the file's fault (a code page the system has no converter
            // for): still a failure of this file, and the run goes on.
            report.failed(FileNameFromNative(error.what()));
        }
    }
    return report.finish() ? Success : Failure;
}
