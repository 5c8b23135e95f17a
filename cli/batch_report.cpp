// The command's output, kept apart from the progress line that shares the terminal.
#include "batch_report.h"

#include "file_error.h"
#include "native_names.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

using std::chrono::milliseconds;

constexpr milliseconds ProgressDelay{1000};
constexpr milliseconds ProgressInterval{100};
constexpr std::string_view EraseLine = "\r\033[K";

// The tests set PTM_CONVERT_PROGRESS_DELAY_MS rather than wait a second.
milliseconds progressDelay()
{
    const char *value = std::getenv("PTM_CONVERT_PROGRESS_DELAY_MS");
    if (value == nullptr)
        return ProgressDelay;
    milliseconds::rep count = 0;
    const char *end = value + std::strlen(value);
    const auto [stop, error] = std::from_chars(value, end, count);
    return error == std::errc() && stop == end && count >= 0 ? milliseconds(count) : ProgressDelay;
}

std::string lineBreaks(std::int64_t count)
{
    return std::to_string(count) + (count == 1 ? " line break" : " line breaks");
}

} // namespace

BatchReport::BatchReport(bool checkOnly, bool quiet)
    : checkOnly_(checkOnly),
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
    if (now - start_ < progressDelay_ || (progressShown_ && now - lastDrawn_ < ProgressInterval))
        return;
    const std::string line = "\rptm-convert: " + std::to_string(done) + " of "
        + std::to_string(total) + " files\033[K";
    std::fwrite(line.data(), 1, line.size(), stderr);
    progressShown_ = true;
    lastDrawn_ = now;
}

void BatchReport::converted(const std::string &path, const ConversionSummary &summary)
{
    ++(summary.changed ? changed_ : unchanged_);
    if (quiet_)
        return;
    if (!summary.changed) {
        print(stdout, "unchanged  " + path + '\n');
        return;
    }
    print(stdout,
          (checkOnly_ ? "would convert  " : "converted  ") + std::to_string(summary.tagsNamed)
              + " named, " + std::to_string(summary.tagsRemoved) + " removed, "
              + lineBreaks(summary.lineBreaksChanged) + "  " + summary.encoding + "  " + path
              + '\n');
}

void BatchReport::failed(std::u16string_view message)
{
    ++failed_;
    std::fflush(stdout); // keeps the order of the two streams where they meet
    print(stderr, "ptm-convert: " + NativeFileName(message) + '\n');
}

bool BatchReport::finish()
{
    if (!quiet_) {
        print(stdout,
              std::to_string(changed_) + (checkOnly_ ? " would convert, " : " converted, ")
                  + std::to_string(unchanged_) + " unchanged, " + std::to_string(failed_)
                  + " failed\n");
    }
    if (progressShown_)
        std::fwrite(EraseLine.data(), 1, EraseLine.size(), stderr);
    // A write that failed earlier leaves only the stream's error flag.
    const int flushError = std::fflush(stdout) == 0 ? 0 : errno;
    if (flushError != 0 || std::ferror(stdout)) {
        failed(u"Cannot write to standard output. "
               + ErrorText(flushError != 0 ? flushError : EIO));
        return false;
    }
    return failed_ == 0 && !(checkOnly_ && changed_ > 0);
}

void BatchReport::print(std::FILE *stream, std::string_view text)
{
    if (progressShown_ && (stream == stderr || stdoutIsTerminal_)) {
        std::fwrite(EraseLine.data(), 1, EraseLine.size(), stderr);
        progressShown_ = false;
    }
    std::fwrite(text.data(), 1, text.size(), stream);
}
