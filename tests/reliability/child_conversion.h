#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QtGlobal>

// How the child that converts one file is run.
struct ChildSetup {
    qint64 fileSizeLimit = 0;    // RLIMIT_FSIZE in bytes with SIGXFSZ ignored; 0: none
    bool asNobody = false;       // drops to the user nobody before it starts
    QStringList injections = {}; // strace -e inject=... values; empty: no strace
};

struct ChildOutcome {
    bool started = false;
    bool finished = false; // false: it ran past the time allowed and was killed
    bool crashed = false;  // ended by a signal
    int exitCode = -1;
    QString errors;        // its stderr: the FileError's message and a line break
};

// The helper's path, for messages and for checks that another user can run it.
QString ConvertOnePath();

// Converts path (relative to workingFolder, or absolute) in a child process.
ChildOutcome RunConversion(const QString &workingFolder, const QString &path,
                           const ChildSetup &setup = {});

// Why a child with this setup cannot run on this machine; empty when it can.
QString ChildSetupUnavailable(const ChildSetup &setup);
