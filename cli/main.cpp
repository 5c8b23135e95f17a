// ptm-convert: the template conversion for shells and scripts.
#include "batch_report.h"
#include "change_list.h"
#include "command_line.h"
#include "native_names.h"
#include "shown_names.h"
#include "template_conversion.h"
#include "template_files.h"
#include "undo_history.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include "console_windows.h"

#include <io.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

enum ExitCode { Success = 0, Failure = 1, UsageError = 2 };

[[noreturn]] void exitWith(int code, int stream, std::string_view text)
{
    WriteWhole(stream, text);
    std::exit(code);
}

[[noreturn]] void usageError(std::u16string_view problem)
{
    exitWith(UsageError, STDERR_FILENO,
             "ptm-convert: " + NativeFileName(SafeMessage(problem))
                 + "\nTry 'ptm-convert --help' for more information.\n");
}

// Handles --help, --version and wrong usage itself, by exiting.
CommandLine readCommandLine(int argc, char *argv[])
{
    // As text that keeps the bytes of names that are not UTF-8.
#ifdef _WIN32
    // As the system has them: argv is in the ANSI code page, which loses names.
    const std::vector<std::u16string> arguments = CommandLineArguments();
    (void)argc;
    (void)argv;
#else
    std::vector<std::u16string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(FileNameFromNative(argv[i]));
#endif
    CommandLine command = ReadCommandLine(arguments);
    if (!command.problem.empty())
        usageError(command.problem);
    if (command.help)
        exitWith(Success, STDOUT_FILENO, HelpText());
    if (command.version)
        exitWith(Success, STDOUT_FILENO, "ptm-convert " PTM_CONVERT_VERSION "\n");
    if (command.paths.empty() && !command.undo)
        usageError(u"no template file given");
    return command;
}

#ifndef _WIN32 // console_windows.h there
// TERM, INT and HUP wait while one file is converted and reported, so that
// a stopped run ends between files: each file on disk converted is in the
// report, and no file is left half written. On leaving, a signal that came
// meanwhile takes its course.
class SignalsHeld
{
public:
    SignalsHeld()
    {
        sigemptyset(&held);
        for (const int signal : {SIGTERM, SIGINT, SIGHUP})
            sigaddset(&held, signal);
        pthread_sigmask(SIG_BLOCK, &held, &before);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

    bool Pending() const
    {
        sigset_t pending;
        if (sigpending(&pending) != 0)
            return false;
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            if (sigismember(&pending, signal) == 1 && sigismember(&before, signal) == 0)
                return true;
        }
        return false;
    }

private:
    sigset_t held;
    sigset_t before;
};
#endif

int convert(const CommandLine &command)
{
    std::vector<fs::path> paths;
    for (const std::u16string &path : command.paths)
        paths.push_back(PathFromText(path));
    const bool check = command.check || command.diff;
    ConversionOptions options;
    options.people = command.people;
    options.checkOnly = check;
    options.listChanges = command.diff ? ListedChanges : 0;

    BatchReport report(check ? BatchReport::Run::Check : BatchReport::Run::Convert, command.quiet);
    // A run that may change files is one step of the undo history.
    UndoStep step;
    const bool keep = !check && !command.noUndo;
    if (keep) {
        UndoHistory history;
        history.RemoveExpired();
        step = history.BeginStep("ptm-convert");
    }
    // Never a conversion that cannot be undone unless asked for.
    std::u16string unkept = keep ? step.Unavailable() : u"";
    if (!unkept.empty()) {
        if (unkept.back() == u'.')
            unkept.pop_back();
        unkept += u". Not converted; --no-undo converts without keeping it.";
    }
    const std::vector<TemplatePath> templates = FindTemplates(paths, command.recursive);
    std::size_t done = 0;
    for (; done < templates.size() && !report.outputLost(); ++done) {
        report.progress(done, templates.size());
        const SignalsHeld signals;
        const TemplatePath &file = templates[done];
        options.walked = file.walked;
        if (file.skipped != TemplatePath::Skip::No) {
            report.skipped(file);
        } else if (!file.failure.empty()) {
            report.failed(file.path, file.failure);
        } else if (!unkept.empty()) {
            report.failed(file.path, unkept);
        } else {
            try {
                const ConversionSummary summary = keep
                    ? step.Convert(AbsolutePath(file.path), options)
                    : ConvertTemplateFile(file.path, options);
                report.converted(file.path, summary);
                if (command.diff && summary.changed)
                    report.changes(ListChanges(summary));
            } catch (const FileError &error) {
                report.failed(file.path, error.message(), {error.path(), error.copyPath()});
            } catch (const std::exception &error) {
                // Not the file's fault (a code page the system has no
                // converter for): still a failure of this file, and the run
                // goes on.
                report.failed(file.path, FileNameFromNative(error.what()));
            }
        }
        if (signals.Pending()) {
            step.Finish();
            report.interrupted();
        }
    }
    step.Finish();
    return report.finish(templates.size() - done) ? Success : Failure;
}

int undo()
{
    UndoHistory history;
    history.RemoveExpired();
    if (!history.CanUndo())
        exitWith(Failure, STDERR_FILENO, "ptm-convert: nothing to undo\n");
    BatchReport report(BatchReport::Run::Undo, false);
    UndoHistory::Outcome outcome;
    try {
        outcome = history.UndoLatest([&report](std::size_t done, std::size_t total) {
            report.progress(done, total);
            return true;
        });
    } catch (const std::exception &error) {
        report.failed(FileNameFromNative(error.what()));
    }
    if (outcome.nothingToUndo) // another program undid it meanwhile
        exitWith(Failure, STDERR_FILENO, "ptm-convert: nothing to undo\n");
    for (const fs::path &file : outcome.restored)
        report.putBack(file);
    for (const UndoHistory::Kept &kept : outcome.changed) {
        std::error_code error;
        const bool removed
            = fs::symlink_status(kept.file, error).type() == fs::file_type::not_found;
        report.leftAlone(kept.file, kept.original, removed);
    }
    for (const UndoHistory::Outcome::Failed &failed : outcome.failures) {
        if (failed.file.empty())
            report.failed(failed.message);
        else
            report.failed(failed.file, failed.message);
    }
    return report.finish() ? Success : Failure;
}

} // namespace

int main(int argc, char *argv[])
{
#ifdef _WIN32
    PrepareConsole();
#else
    // A reader that goes away (a pipe into head) is a write error to report,
    // after the file under way, not a silent end in the middle of a batch.
    signal(SIGPIPE, SIG_IGN);
#endif
    const CommandLine command = readCommandLine(argc, argv);
    return command.undo ? undo() : convert(command);
}
