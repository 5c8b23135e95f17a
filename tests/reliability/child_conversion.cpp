// Starts convert_one as a case asks: limits, another user, strace, options.
#include "child_conversion.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>

#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QProcessEnvironment childEnvironment(const ChildSetup &setup, const QString &stateHome)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!stateHome.isEmpty())
        environment.insert(QStringLiteral("XDG_STATE_HOME"), stateHome);
    // 8-bit files decode from windows-1252 wherever the tests run.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    // LeakSanitizer cannot stop the world of a process that strace traces.
    if (!setup.injections.isEmpty()) {
        QString options = environment.value(QStringLiteral("ASAN_OPTIONS"));
        if (!options.isEmpty())
            options += u':';
        environment.insert(QStringLiteral("ASAN_OPTIONS"), options + u"detect_leaks=0"_s);
    }
    return environment;
}

bool reachableByOthers(const QString &path)
{
    // Each folder on the way must let others through, the file let them run it.
    for (QFileInfo info(path); !info.isRoot(); info = QFileInfo(info.absolutePath())) {
        struct stat status = {};
        if (::stat(QFile::encodeName(info.absoluteFilePath()).constData(), &status) != 0
            || (status.st_mode & S_IXOTH) == 0)
            return false;
    }
    return true;
}

// The helper where the child will start it. The user nobody gets a copy in
// a folder of its own: the build folder may lie below one that only root may
// enter, such as a clone in a private temporary folder.
QString programFor(const ChildSetup &setup)
{
    if (!setup.asNobody)
        return ConvertOnePath();
    static QTemporaryDir folder;
    static const QString copy = [] {
        const QString path = folder.filePath(QStringLiteral("convert_one"));
        if (!QFile::copy(ConvertOnePath(), path)
            || ::chmod(QFile::encodeName(folder.path()).constData(), 0755) != 0
            || ::chmod(QFile::encodeName(path).constData(), 0755) != 0)
            return ConvertOnePath();
        return path;
    }();
    return copy;
}

} // namespace

QString ConvertOnePath()
{
    return QStringLiteral(CONVERT_ONE_PATH);
}

QString ChildSetupUnavailable(const ChildSetup &setup)
{
    if (setup.asNobody && ::geteuid() != 0)
        return QStringLiteral("only root can start a child as the user nobody");
    if (setup.asNobody && !::getpwnam("nobody"))
        return QStringLiteral("this system has no user nobody");
    if (setup.asNobody && !reachableByOthers(programFor(setup)))
        return QStringLiteral("the user nobody cannot reach %1").arg(programFor(setup));
    // The case's files lie there; a private one (0700, as libpam-tmpdir makes) keeps them from
    // nobody.
    if (setup.asNobody && !reachableByOthers(QDir::tempPath()))
        return QStringLiteral("the user nobody cannot reach the temporary folder %1")
            .arg(QDir::tempPath());
    if (!setup.injections.isEmpty()) {
        const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        if (strace.isEmpty())
            return QStringLiteral("strace is not installed");
        // A container may forbid ptrace.
        if (QProcess::execute(
                strace, {QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("true")})
            != 0)
            return QStringLiteral("strace cannot trace a process here");
    }
    return {};
}

const QStringList WriteCalls{QStringLiteral("pwrite"), QStringLiteral("copy_file_range")};

QStringList ChildOutcome::calls() const
{
    QStringList names;
    for (const QString &line : output)
        if (line.startsWith(u"call "_s))
            names << line.mid(5);
    return names;
}

qsizetype ReplacementPhaseStart(const QStringList &calls)
{
    // The reads after the first flush check what the exchange took out of
    // the path, or hash the copy of the old bytes: the replacement's own.
    qsizetype firstFlush = calls.size();
    for (const QString &flush : {u"fsync"_s, u"fdatasync"_s})
        if (const qsizetype at = calls.indexOf(flush); at >= 0)
            firstFlush = std::min(firstFlush, at);
    const qsizetype lastRead = calls.first(firstFlush).lastIndexOf(u"pread"_s);
    return lastRead < 0 ? calls.size() : lastRead + 1;
}

int UseOfFirstAfter(const QStringList &calls, qsizetype from, const QStringList &names)
{
    int use = 0;
    for (qsizetype i = 0; i < calls.size(); ++i) {
        if (!names.contains(calls[i]))
            continue;
        ++use;
        if (i >= from)
            return use;
    }
    return 0;
}

ChildOutcome RunConversion(const QString &workingFolder, const QString &path,
                           const ChildSetup &setup, const QString &stateHome,
                           const std::function<void()> &whilePaused)
{
    QProcess child;
    child.setWorkingDirectory(workingFolder);
    child.setProcessEnvironment(childEnvironment(setup, stateHome));

    // Looked up here: the child may only make async-signal-safe calls.
    const passwd *nobody = setup.asNobody ? ::getpwnam("nobody") : nullptr;
    const uid_t uid = nobody ? nobody->pw_uid : uid_t(-1);
    const gid_t gid = nobody ? nobody->pw_gid : gid_t(-1);
    const gid_t group = setup.group.value_or(gid);
    const size_t groups = setup.group ? 1 : 0;
    const rlim_t limit = rlim_t(setup.fileSizeLimit);
    child.setChildProcessModifier([=] {
        if (limit > 0) {
            const rlimit fileSize{limit, limit};
            if (::setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
                ::_exit(126);
            // The write then fails with EFBIG instead of the signal killing the child.
            std::signal(SIGXFSZ, SIG_IGN);
        }
        if (uid != uid_t(-1)
            && (::setgroups(groups, &group) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(126);
    });

    const QStringList arguments = QStringList{path} + setup.options;
    if (setup.injections.isEmpty()) {
        child.start(programFor(setup), arguments);
    } else {
        QStringList strace{QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null")};
        for (const QString &injection : setup.injections)
            strace << QStringLiteral("-e") << QStringLiteral("inject=") + injection;
        child.start(QStringLiteral("strace"),
                    strace << QStringLiteral("--") << programFor(setup) << arguments);
    }

    ChildOutcome outcome;
    outcome.started = child.waitForStarted();
    if (!outcome.started)
        return outcome;
    // Long enough for the sanitized build; a child that blocks is killed.
    const QDeadlineTimer deadline(60'000);
    QByteArray output;
    qsizetype scanned = 0;
    while (child.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        child.waitForReadyRead(int(deadline.remainingTime()));
        output += child.readAllStandardOutput();
        // A pause line is the last one the child writes before it waits.
        for (qsizetype end; (end = output.indexOf('\n', scanned)) >= 0; scanned = end + 1) {
            if (!QByteArrayView(output).sliced(scanned, end - scanned).startsWith("pause "))
                continue;
            if (whilePaused)
                whilePaused();
            child.write("\n");
        }
    }
    outcome.finished = child.state() == QProcess::NotRunning;
    if (!outcome.finished) {
        child.kill();
        child.waitForFinished();
    }
    outcome.crashed = child.exitStatus() == QProcess::CrashExit;
    outcome.exitCode = child.exitCode();
    outcome.errors = QString::fromUtf8(child.readAllStandardError());
    output += child.readAllStandardOutput();
    outcome.output = QString::fromUtf8(output).split(u'\n', Qt::SkipEmptyParts);
    return outcome;
}
