#pragma once
// What the command prints: a line per file, failures, the progress line and
// the closing counts.

#include "template_conversion.h"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

class BatchReport
{
public:
    BatchReport(bool checkOnly, bool quiet);

    // Before each file; shows "N of M files" on a terminal once the run
    // has taken a while.
    void progress(std::size_t done, std::size_t total);
    void converted(const std::string &path, const ConversionSummary &summary);
    void failed(std::u16string_view message);
    // Prints the counts; true when no file failed (and, checking, none would change).
    bool finish();

private:
    void print(std::FILE *stream, std::string_view text);

    using Clock = std::chrono::steady_clock;

    bool checkOnly_;
    bool quiet_;
    bool showProgress_;
    bool stdoutIsTerminal_;
    bool progressShown_ = false;
    Clock::time_point start_;
    Clock::duration progressDelay_;
    Clock::time_point lastDrawn_;
    std::size_t changed_ = 0;
    std::size_t unchanged_ = 0;
    std::size_t failed_ = 0;
};
