// Converts one template file, so that the reliability tests can run a
// conversion under limits, as another user, with failing calls, or kill it.
//
//   convert_one <path> [--recursive] [--people] [--check] [--keep-old PATH] [--announce]
//               [--trace] [--fail CALLS=ERROR[@N[+]]]... [--kill-at WHEN]
//               [--raise SIGNAL:WHEN] [--pause WHEN] [--memory-limit BYTES]
//
// CALLS is a seam call's name or several joined by commas, counted together
// ("write,pwrite"). WHEN is N (the n-th seam call of any name) or CALLS[@N].
// @N picks the n-th use, @N+ that use and every later one; without @ an
// error hits every use and a signal or pause the first.
//
// stdout: "start" (--announce) just before the conversion, "call NAME" for
// each seam call (--trace), "pause NAME" when it waits for a line on stdin
// (--pause), "result changed" or "result unchanged" at the end, and then
// "left PATH" for each copy of old bytes that could not be removed and
// "ignored PATH" for each record or copy no one the file trusts made.
// A FileError's message goes to stderr, and the exit code is 1.
//
// With --recursive the path is a folder, walked as ptm-convert -r walks it:
// each file found gets "file PATH" and then its lines (a failure's message
// on stderr), and the exit code is 1 when any failed.

#include "native_names.h"
#include "system/system_calls.h"
#include "template_conversion.h"
#include "template_files.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

enum class Action { Fail, Signal, Pause };

struct Rule {
    Action action;
    std::vector<std::string> calls; // empty: every call
    long first = 1;
    bool onward = false; // from the first-th use on, rather than that use alone
    int value = 0; // the errno to fail with, or the signal to raise
    long seen = 0;
};

std::vector<Rule> rules;
bool tracing = false;

// Writes with write(2) alone, unbuffered, so that a kill loses no line.
void say(const char *word, const char *call)
{
    const auto put
        = [](const char *text) { (void)!::write(STDOUT_FILENO, text, std::strlen(text)); };
    put(word);
    put(" ");
    put(call);
    put("\n");
}

bool matches(const Rule &rule, const char *call)
{
    if (rule.calls.empty())
        return true;
    for (const std::string &name : rule.calls)
        if (name == call)
            return true;
    return false;
}

// The conversion may call from a writer thread of its own: one call at a
// time, so that counts and the trace follow one order (and a pause holds both).
int hook(const char *call)
{
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    if (tracing)
        say("call", call);
    int error = 0;
    for (Rule &rule : rules) {
        if (!matches(rule, call))
            continue;
        const long use = ++rule.seen;
        if (use != rule.first && !(rule.onward && use > rule.first))
            continue;
        switch (rule.action) {
        case Action::Fail:
            error = rule.value;
            break;
        case Action::Signal:
            ::raise(rule.value);
            break;
        case Action::Pause: {
            say("pause", call);
            char c = 0;
            while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {}
            break;
        }
        }
    }
    return error;
}

int convert(const std::filesystem::path &file, const ConversionOptions &options)
{
    try {
        const ConversionSummary summary = ConvertTemplateFile(file, options);
        std::printf("result %s\n", summary.changed ? "changed" : "unchanged");
        for (const std::filesystem::path &copy : summary.copiesLeft)
            std::printf("left %s\n", copy.c_str());
        for (const std::filesystem::path &record : summary.ignored)
            std::printf("ignored %s\n", record.c_str());
    } catch (const FileError &error) {
        std::fprintf(stderr, "%s\n", NativeFileName(error.message()).c_str());
        return 1;
    } catch (const std::exception &error) {
        // Never expected here: only a code page that ICU lacks throws another kind.
        std::fprintf(stderr, "uncaught exception: %s\n", error.what());
        return 3;
    }
    std::fflush(stdout);
    return 0;
}

[[noreturn]] void usage(const char *problem)
{
    std::fprintf(stderr, "convert_one: %s\n", problem);
    std::exit(2);
}

long number(std::string_view text)
{
    char *end = nullptr;
    const std::string copy(text);
    const long value = std::strtol(copy.c_str(), &end, 10);
    if (copy.empty() || *end != '\0' || value < 1)
        usage("a count must be a positive number");
    return value;
}

// "N", "calls", "calls@N" or "calls@N+".
Rule when(Action action, std::string_view text, bool everyUseByDefault)
{
    Rule rule{action, {}};
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos) {
        rule.first = number(text);
        return rule;
    }
    const size_t at = text.find('@');
    std::string_view calls = text.substr(0, at);
    for (size_t comma; (comma = calls.find(',')) != std::string_view::npos;
         calls.remove_prefix(comma + 1))
        rule.calls.emplace_back(calls.substr(0, comma));
    rule.calls.emplace_back(calls);
    if (at == std::string_view::npos) {
        rule.onward = everyUseByDefault;
        return rule;
    }
    std::string_view count = text.substr(at + 1);
    rule.onward = count.ends_with('+');
    if (rule.onward)
        count.remove_suffix(1);
    rule.first = number(count);
    return rule;
}

int errorNumber(std::string_view name)
{
    for (int error = 1; error < 256; ++error)
        if (const char *known = strerrorname_np(error); known && name == known)
            return error;
    usage("unknown error name");
}

int signalNumber(std::string_view name)
{
    for (int signal = 1; signal < NSIG; ++signal)
        if (const char *known = sigabbrev_np(signal); known && name == known)
            return signal;
    usage("unknown signal name");
}

// Leaves the process only what it maps now plus `headroom` bytes of address space.
void limitMemory(long headroom)
{
    ::malloc_trim(0);
    long pages = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    if (pages == 0)
        usage("cannot read /proc/self/statm");
    const rlim_t limit = rlim_t(pages * ::sysconf(_SC_PAGESIZE) + headroom);
    const rlimit space{limit, limit};
    if (::setrlimit(RLIMIT_AS, &space) != 0)
        usage("cannot limit the address space");
}

} // namespace

int main(int argc, char *argv[])
{
    ConversionOptions options;
    bool announce = false;
    bool recursive = false;
    long memoryHeadroom = -1;
    const char *path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const auto value = [&]() -> std::string_view {
            if (i + 1 == argc)
                usage("an option lacks its value");
            return argv[++i];
        };
        if (argument == "--people") {
            options.people = true;
        } else if (argument == "--recursive") {
            recursive = true;
        } else if (argument == "--check") {
            options.checkOnly = true;
        } else if (argument == "--keep-old") {
            options.keepOldContentAs = std::filesystem::path(value());
        } else if (argument == "--announce") {
            announce = true;
        } else if (argument == "--trace") {
            tracing = true;
        } else if (argument == "--fail") {
            const std::string_view fault = value();
            const size_t equals = fault.find('=');
            if (equals == std::string_view::npos)
                usage("--fail wants CALLS=ERROR[@N[+]]");
            const std::string_view rest = fault.substr(equals + 1);
            const size_t at = rest.find('@');
            std::string whenText(fault.substr(0, equals));
            if (at != std::string_view::npos)
                whenText += rest.substr(at);
            Rule rule = when(Action::Fail, whenText, true);
            rule.value = errorNumber(rest.substr(0, at));
            rules.push_back(rule);
        } else if (argument == "--kill-at") {
            Rule rule = when(Action::Signal, value(), false);
            rule.value = SIGKILL;
            rules.push_back(rule);
        } else if (argument == "--raise") {
            const std::string_view text = value();
            const size_t colon = text.find(':');
            if (colon == std::string_view::npos)
                usage("--raise wants SIGNAL:WHEN");
            Rule rule = when(Action::Signal, text.substr(colon + 1), false);
            rule.value = signalNumber(text.substr(0, colon));
            rules.push_back(rule);
        } else if (argument == "--pause") {
            rules.push_back(when(Action::Pause, value(), false));
        } else if (argument == "--memory-limit") {
            memoryHeadroom = std::strtol(value().data(), nullptr, 10);
        } else if (argument.starts_with("--") || path) {
            usage("unknown option or a second path");
        } else {
            path = argv[i];
        }
    }
    if (!path)
        usage("no path given");

    const std::filesystem::path file(path);
    if (tracing || !rules.empty())
        sys::SetFailureHook(hook);
    if (announce) {
        std::fputs("start\n", stdout);
        std::fflush(stdout);
    }
    if (memoryHeadroom >= 0)
        limitMemory(memoryHeadroom);
    if (!recursive)
        return convert(file, options);
    int result = 0;
    for (const TemplatePath &found : FindTemplates({file}, true)) {
        std::printf("file %s\n", found.path.c_str());
        std::fflush(stdout);
        if (!found.failure.empty()) {
            if (found.skipped == TemplatePath::Skip::No) {
                std::fprintf(stderr, "%s\n", NativeFileName(found.failure).c_str());
                result = 1;
            }
            continue;
        }
        options.walked = found.walked;
        result = std::max(result, convert(found.path, options));
    }
    return result;
}
