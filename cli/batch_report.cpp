// The command's output, kept apart from the progress line that shares the
// terminal. No stdio buffer: a line is one write(2), so that a signal
// cannot leave lines converted but unwritten, nor half a line.
#include "batch_report.h"

#include "file_error.h"
#include "native_names.h"
#include "shown_names.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>

#include <algorithm>
#endif
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using std::chrono::milliseconds;

// Both are measured on the steady clock in progress(): the first from the report's construction,
// the second from the last drawing. A run that ends within the delay never draws a progress line.
constexpr milliseconds ProgressDelay{1000};
constexpr milliseconds ProgressInterval{100};
// Back to the first column, then the terminal's sequence that clears to the end of the line.
constexpr std::string_view EraseLine = "\r\033[K";

// The tests set PTM_CONVERT_PROGRESS_DELAY_MS rather than wait a second.
milliseconds progressDelay()
{
    const char *value = std::getenv("PTM_CONVERT_PROGRESS_DELAY_MS");
    if (value == nullptr)
        return ProgressDelay;
    milliseconds::rep count = 0;
    const char *end = value + std::strlen(value);
    // The whole value has to be a number that is not negative: "250" gives 250 ms, while "250ms"
    // stops early and "-5" is below zero, so both leave the default.
    const auto [stop, error] = std::from_chars(value, end, count);
    return error == std::errc() && stop == end && count >= 0 ? milliseconds(count) : ProgressDelay;
}

std::string lineBreaks(std::int64_t count)
{
    return std::to_string(count) + (count == 1 ? " line break" : " line breaks");
}

// A path for a line of the report: one line, whatever its name holds.
std::string shown(const fs::path &path)
{
    return NativeFileName(QuotedName(PathText(path)));
}

} // namespace

// An empty text succeeds without a write. On failure errno is still that of the failed write,
// which print() reads, and part of the text may already be out.
bool WriteWhole(int stream, std::string_view text)
{
    while (!text.empty()) {
#ifdef _WIN32
        // The C runtime's write takes an unsigned count.
        const auto count = unsigned(std::min<std::size_t>(text.size(), 1u << 30));
        const ssize_t written = ::_write(stream, text.data(), count);
#else
        const ssize_t written = ::write(stream, text.data(), text.size());
#endif
        // A signal came before any byte was taken, so the same text is tried again.
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        // After a short write only the rest is left: if 60 of 100 bytes went, the next turn offers
        // the last 40.
        text.remove_prefix(std::size_t(written));
    }
    return true;
}

// The two streams are asked separately: standard error decides whether progress is drawn at all,
// standard output whether a report line would land on top of it.
BatchReport::BatchReport(Run run, bool quiet)
    : run_(run),
      quiet_(quiet),
      showProgress_(!quiet && ::isatty(STDERR_FILENO)),
      stdoutIsTerminal_(::isatty(STDOUT_FILENO)),
      start_(Clock::now()),
      progressDelay_(progressDelay())
{}

void BatchReport::progress(std::size_t done, std::size_t total)
{
    if (!showProgress_)
        return;
    const Clock::time_point now = Clock::now();
    // The interval counts only while a progress line is on screen. With the default delay, a call
    // at 999 ms draws nothing, one at 1000 ms draws, and one at 1050 ms is passed over unless
    // print() has erased the line in between.
    if (now - start_ < progressDelay_ || (progressShown_ && now - lastDrawn_ < ProgressInterval))
        return;
    // No line break, so that the next drawing overwrites this one; the closing sequence clears
    // what a longer line left behind.
    const std::string line = "\rptm-convert: " + std::to_string(done) + " of "
        + std::to_string(total) + " files\033[K";
    WriteWhole(STDERR_FILENO, line);
    progressShown_ = true;
    lastDrawn_ = now;
}

void BatchReport::converted(const fs::path &path, const ConversionSummary &summary)
{
    // Counted before the quiet check, because finish() bases its result on the counts even when
    // nothing is printed.
    ++(summary.changed ? changed_ : unchanged_);
    if (quiet_)
        return;
    if (!summary.changed) {
        print(STDOUT_FILENO, "unchanged  " + shown(path) + '\n');
    } else {
        print(STDOUT_FILENO,
              (run_ == Run::Check ? "would convert  " : "converted  ")
                  + std::to_string(summary.tagsNamed) + " named, "
                  + std::to_string(summary.tagsRemoved) + " removed, "
                  + lineBreaks(summary.lineBreaksChanged) + "  " + summary.encoding + "  "
                  + shown(path) + '\n');
    }
    for (const fs::path &copy : summary.copiesLeft)
        print(STDOUT_FILENO,
              "left  " + shown(copy) + "  (a copy of its old bytes, no longer needed)\n");
    for (const fs::path &record : summary.ignored)
        print(STDOUT_FILENO, "ignored  " + shown(record) + "  (made by another user)\n");
}

void BatchReport::changes(const ChangeList &list)
{
    if (quiet_)
        return;
    // The rows and the note are gathered into one text and go out in a single print().
    std::u16string lines;
    for (const ChangeRow &row : list.rows)
        lines += u"    line " + row.line + u"  " + SafeMessage(row.before) + u"  ->  "
            + SafeMessage(row.after) + u"\n";
    print(STDOUT_FILENO, NativeFileName(lines + u"    " + list.note + u"\n"));
}

void BatchReport::skipped(const TemplatePath &path)
{
    if (quiet_)
        return;
    std::string why = "a symbolic link";
    if (path.skipped == TemplatePath::Skip::SameFile)
        why = "the same file as " + shown(path.sameAs);
    else if (path.skipped == TemplatePath::Skip::SameFolder)
        why = "the same folder as " + shown(path.sameAs);
    print(STDOUT_FILENO, "skipped  " + shown(path.path) + "  (" + why + ")\n");
}

void BatchReport::putBack(const fs::path &path)
{
    // An undo run shares the counters of a conversion: put back counts as changed, left alone as
    // unchanged.
    ++changed_;
    if (!quiet_)
        print(STDOUT_FILENO, "put back  " + shown(path) + '\n');
}

void BatchReport::leftAlone(const fs::path &path, const fs::path &original, bool removed)
{
    ++unchanged_;
    if (!quiet_) {
        print(STDOUT_FILENO,
              "left alone  " + shown(path) + (removed ? "  (removed" : "  (changed")
                  + " since; its original is kept in " + shown(original) + ")\n");
    }
}

void BatchReport::failed(const fs::path &file, std::u16string_view message,
                         const std::vector<fs::path> &names)
{
    // The message may hold the path as it was given or in its absolute form, so SafeMessage gets
    // both, along with the caller's other names.
    const std::u16string given = PathText(file);
    const std::u16string absolute = PathText(MessagePath(file));
    std::vector<std::u16string> shownNames = {given, absolute};
    for (const fs::path &name : names)
        shownNames.push_back(PathText(name));
    std::u16string line = SafeMessage(message, shownNames);
    // A message that does not name its file ("Stream write error") gets the
    // name before it; its own words stay as callers know them.
    if (message.find(absolute) == message.npos)
        line = QuotedName(absolute) + u": " + line;
    failure(line);
}

void BatchReport::failed(std::u16string_view message)
{
    failure(SafeMessage(message));
}

void BatchReport::failure(std::u16string_view line)
{
    // Unlike the other lines, a failure is printed under --quiet too.
    ++failed_;
    print(STDERR_FILENO, "ptm-convert: " + NativeFileName(line) + '\n');
}

void BatchReport::interrupted()
{
    // Calling this twice is harmless: the flag is cleared, so the second call writes nothing.
    if (progressShown_)
        WriteWhole(STDERR_FILENO, EraseLine);
    progressShown_ = false;
}

bool BatchReport::finish(std::size_t notReached)
{
    if (!quiet_) {
        // A check run with 3 files to change, 5 unchanged and 2 not reached prints "3 would
        // convert, 5 unchanged, 0 failed, 2 not reached".
        const std::string counts = run_ == Run::Undo
            ? std::to_string(changed_) + " put back, " + std::to_string(unchanged_)
                + " left alone, "
            : std::to_string(changed_) + (run_ == Run::Check ? " would convert, " : " converted, ")
                + std::to_string(unchanged_) + " unchanged, ";
        print(STDOUT_FILENO,
              counts + std::to_string(failed_) + " failed"
                  + (notReached > 0 ? ", " + std::to_string(notReached) + " not reached" : "")
                  + "\n");
    }
    interrupted();
    // Tested after the counts are printed, so that a failure to write that very line also makes
    // the result false.
    if (outputError_ != 0)
        return false;
    // One file left alone is enough to make an undo unsuccessful, whereas unchanged files do not
    // count against a conversion or a check.
    if (run_ == Run::Undo)
        return failed_ == 0 && unchanged_ == 0;
    return failed_ == 0 && !(run_ == Run::Check && changed_ > 0);
}

void BatchReport::print(int stream, std::string_view text)
{
    // The progress line has no line break, so a report line on the same terminal would run into
    // it. Lines going to a file or a pipe leave it standing.
    if (progressShown_ && (stream == STDERR_FILENO || stdoutIsTerminal_)) {
        WriteWhole(STDERR_FILENO, EraseLine);
        progressShown_ = false;
    }
    if (stream == STDOUT_FILENO && outputError_ != 0)
        stream = STDERR_FILENO;
    // A failed write to standard error is dropped, as there is no other stream to report it on.
    if (WriteWhole(stream, text) || stream != STDOUT_FILENO)
        return;
    // A reader gone (a pipe into head) or a full disk: what standard output
    // could not take goes to standard error, which says why first.
    outputError_ = errno != 0 ? errno : EIO;
    WriteWhole(STDERR_FILENO,
               "ptm-convert: "
                   + NativeFileName(u"Cannot write to standard output. " + ErrorText(outputError_))
                   + '\n');
    // The whole text again, even if standard output took the beginning of it, so that standard
    // error holds the complete line.
    WriteWhole(STDERR_FILENO, text);
}
