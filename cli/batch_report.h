#pragma once
// What the command prints: a line per file, failures, the progress line and
// the closing counts. Each line goes out whole as its file finishes, so that
// a run cut short leaves a report that matches the disk.

#include "change_list.h"
#include "template_conversion.h"
#include "template_files.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

class BatchReport
{
public:
    enum class Run { Convert, Check, Undo };
    BatchReport(Run run, bool quiet);

    // Before each file; shows "N of M files" on a terminal once the run
    // has taken a while.
    void progress(std::size_t done, std::size_t total);
    void converted(const std::filesystem::path &path, const ConversionSummary &summary);
    // What the file's conversion would change, under its line (--diff).
    void changes(const ChangeList &list);
    // A path that a walk left out (a link, or a file or folder met
    // before as `sameAs`); not counted.
    void skipped(const TemplatePath &path);
    // Undo's lines.
    void putBack(const std::filesystem::path &path);
    void leftAlone(const std::filesystem::path &path, const std::filesystem::path &original,
                   bool removed);
    // The failure of `file`; `names` are other paths its message may hold.
    // The line names the file even where the message does not.
    void failed(const std::filesystem::path &file, std::u16string_view message,
                const std::vector<std::filesystem::path> &names = {});
    // A failure that is no one file's, or whose file is not known.
    void failed(std::u16string_view message);
    // A signal is about to end the run: the progress line goes.
    void interrupted();
    // Whether standard output could not be written: the run is to stop
    // after the file under way, its report going on on standard error.
    bool outputLost() const { return outputError_ != 0; }
    // Prints the counts, with the files a stop left `notReached`; true when
    // every file went as asked: none failed, checking none would change,
    // undoing all were put back, and the report was written.
    bool finish(std::size_t notReached = 0);

private:
    void print(int stream, std::string_view text);
    void failure(std::u16string_view line);

    using Clock = std::chrono::steady_clock;

    Run run_;
    bool quiet_;
    bool showProgress_;
    bool stdoutIsTerminal_;
    bool progressShown_ = false;
    Clock::time_point start_;
    Clock::duration progressDelay_;
    Clock::time_point lastDrawn_;
    std::size_t changed_ = 0; // converted, or put back
    std::size_t unchanged_ = 0; // unchanged, or left alone
    std::size_t failed_ = 0;
    int outputError_ = 0; // the failed write to standard output; stderr serves from then on
};

// Writes all of `text` at once where the system allows (a pipe, a file,
// a terminal), going on after a short write; false with errno on failure.
bool WriteWhole(int stream, std::string_view text);
