#pragma once
// Runs convert_one in a child process with the limits, user, faults and
// options a reliability case asks for.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QtGlobal>

#include <functional>
#include <optional>

#include <sys/types.h>

// How the child that converts one file is run.
struct ChildSetup {
    qint64 fileSizeLimit = 0; // RLIMIT_FSIZE in bytes with SIGXFSZ ignored; 0: none
    bool asNobody = false; // drops to the user nobody before it starts
    std::optional<gid_t> group = {}; // a supplementary group for nobody
    QStringList injections = {}; // strace -e inject=... values; empty: no strace
    QStringList options = {}; // convert_one's own options: --fail, --kill-at, --check...
};

struct ChildOutcome {
    bool started = false;
    bool finished = false; // false: it ran past the time allowed and was killed
    bool crashed = false; // ended by a signal
    int exitCode = -1;
    QString errors; // its stderr: the FileError's message and a line break
    QStringList output; // its stdout, line by line
    // The seam calls it made, in order, from "call NAME" lines (--trace).
    QStringList calls() const;
};

// The helper's path, for messages and for checks that another user can run it.
QString ConvertOnePath();

// Converts path (relative to workingFolder, or absolute) in a child process,
// with XDG_STATE_HOME set to stateHome when it is given. When the child
// pauses (--pause), whilePaused runs and the child then goes on.
ChildOutcome RunConversion(const QString &workingFolder, const QString &path,
                           const ChildSetup &setup = {}, const QString &stateHome = {},
                           const std::function<void()> &whilePaused = {});

// Why a child with this setup cannot run on this machine; empty when it can.
QString ChildSetupUnavailable(const ChildSetup &setup);

// Where the replacement begins in a list of seam calls: the first call after
// the last read of the template (the last read before the first flush). Its end, the size of the
// list, when no read is seen.
qsizetype ReplacementPhaseStart(const QStringList &calls);

// The 1-based use, among the calls named, of the first such call at or after `from`;
// 0 when there is none.
int UseOfFirstAfter(const QStringList &calls, qsizetype from, const QStringList &names);

// The seam calls that write a file's bytes.
extern const QStringList WriteCalls;
