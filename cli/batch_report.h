#pragma once
// What the command prints: a line per file, failures, the progress line and
// the closing counts.

#include "template_conversion.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

class BatchReport
{
public:
    BatchReport(bool checkOnly, bool quiet);

    // Before each file; shows "N of M files" on a terminal once the run
    // has taken a while.
    void progress(qsizetype done, qsizetype total);
    void converted(const QByteArray &path, const ConversionSummary &summary);
    void failed(const QString &message);
    // Prints the counts; true when no file failed (and, checking, none would change).
    bool finish();

private:
    void print(FILE *stream, const QByteArray &text);

    bool checkOnly_;
    bool quiet_;
    bool showProgress_;
    bool stdoutIsTerminal_;
    bool progressShown_ = false;
    QElapsedTimer clock_;
    qint64 lastDrawn_ = 0;
    qsizetype changed_ = 0;
    qsizetype unchanged_ = 0;
    qsizetype failed_ = 0;
};
