// A template converted in a child that kills itself with SIGKILL at a chosen
// seam call: at each call of the replacement (writes, flushes, link, rename)
// and at random ones, on the rename path and on the in-place path. After a
// kill the path holds the old or the whole new bytes (in place: or a torn
// file beside a copy of its old bytes), and the next conversion in that
// folder leaves the new bytes and no temporary file or copy behind.
//
// TPL_CRASH_SEED=<number> replays the random kills of an earlier run.

#include "child_conversion.h"
#include "qt_bytes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <random>

using namespace Qt::StringLiterals;

namespace {

// The sanitized build converts about twenty times slower.
#ifdef TPL_SANITIZED
constexpr qsizetype TemplateSize = 1 << 20;
#else
constexpr qsizetype TemplateSize = 4 << 20;
#endif
constexpr int RandomKills = 50;

// 8-bit text with a tag every 30 bytes or so: renamed, removed and kept ones.
QByteArray largeTemplate()
{
    const QByteArray lines = "<td>caf\xE9 {%value=2}</td>\n<td>{%value=18}</td>\r\n"
                             "<td>{%VALUE=$1A}, {%value=year}</td>\r<p>{%value= 7 }</p>\n";
    QByteArray bytes;
    bytes.reserve(TemplateSize + lines.size());
    while (bytes.size() < TemplateSize)
        bytes += lines;
    return bytes;
}

QByteArray readFile(const QString &path)
{
    return ReadFileBytes(path).value_or(QByteArray());
}

quint64 seed()
{
    bool given = false;
    const quint64 value = qEnvironmentVariable("TPL_CRASH_SEED").toULongLong(&given);
    return given ? value : std::random_device{}();
}

enum class Path { Rename, InPlace };

struct Figures {
    int kills = 0;
    int old = 0;
    int whole = 0; // the new bytes
    int torn = 0; // in place only, with the copy of the old bytes beside
    int inReplacement = 0;
    int temporariesAfterKills = 0;
    int copiesAfterKills = 0;
    int leftAfterNextConversion = 0;
};

class CrashTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        oldBytes = largeTemplate();
        // One traced conversion for each path: its calls are what the kills aim at.
        for (const Path path : {Path::Rename, Path::InPlace}) {
            QTemporaryDir folder;
            const QString file = layOut(folder.path(), path);
            const ChildOutcome outcome = RunConversion(
                folder.path(), file, {.options = {u"--trace"_s}}, folder.filePath(u"state"_s));
            calls[int(path)] = outcome.calls();
            newBytes = readFile(file);
        }
    }

    static QString layOut(const QString &folder, Path path)
    {
        const QString file = folder + u"/large.ptm"_s;
        EXPECT_TRUE(WriteFileBytes(file, oldBytes));
        if (path == Path::InPlace) {
            EXPECT_EQ(::link(QFile::encodeName(file).constData(),
                             QFile::encodeName(folder + u"/twin.ptm"_s).constData()),
                      0);
        }
        return file;
    }

    static const QStringList &callsOf(Path path) { return calls[int(path)]; }

    // Kills a conversion at the call-th seam call (1-based), checks what it
    // left, then converts again in the same folder and checks that.
    void killAt(Path path, qsizetype call)
    {
        const QStringList &list = callsOf(path);
        SCOPED_TRACE(testing::Message() << "killed at call " << call << " of " << list.size()
                                        << ", " << list[call - 1].toStdString());
        QTemporaryDir folder(QDir::tempPath() + u"/reliability-XXXXXX"_s);
        const QString file = layOut(folder.path(), path);
        // Copies of old bytes that do not fit beside the file wait here, not in the home folder.
        const QString state = folder.filePath(u"state"_s);
        const ChildOutcome killed = RunConversion(
            folder.path(), file, {.options = {u"--kill-at"_s, QString::number(call)}}, state);
        ASSERT_TRUE(killed.crashed) << "not killed: " << killed.errors.toStdString();

        Figures &counted = figures[int(path)];
        ++counted.kills;
        if (call > ReplacementPhaseStart(list))
            ++counted.inReplacement;
        const QDir dir(folder.path());
        QStringList copies, records, temporaries;
        for (const QString &name : dir.entryList({u".tplconv-*"_s}, QDir::Files | QDir::Hidden)) {
            if (name.startsWith(u".tplconv-old-"_s))
                copies << name;
            else if (name.startsWith(u".tplconv-rec-"_s))
                records << name;
            else
                temporaries << name;
        }
        counted.temporariesAfterKills += int(temporaries.size());
        counted.copiesAfterKills += int(copies.size());
        // Only a kill between the link of the temporary name and its removal
        // (after the exchange it holds the old file) leaves one.
        const qsizetype linked = list.first(call - 1).lastIndexOf(u"linkat"_s);
        if (linked < 0 || list.sliced(linked, call - 1 - linked).contains(u"unlinkat"_s)) {
            EXPECT_EQ(temporaries.join(u' ').toStdString(), "") << "a temporary file was left";
        }
        // A restart takes longer than the minute after which a temporary
        // file no process holds counts as a killed conversion's.
        for (const QString &name : temporaries) {
            const struct timespec past[2]
                = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
            ::utimensat(AT_FDCWD, QFile::encodeName(dir.filePath(name)).constData(), past, 0);
        }

        const QByteArray bytes = readFile(file);
        if (bytes == oldBytes) {
            ++counted.old;
        } else if (bytes == newBytes) {
            ++counted.whole;
        } else {
            ++counted.torn;
            EXPECT_EQ(path, Path::InPlace) << "a renamed file cannot be torn";
            ASSERT_EQ(copies.size(), 1) << "torn, and no copy of the old bytes";
            EXPECT_EQ(records.size(), 1) << "torn, and no record beside the copy";
            EXPECT_TRUE(readFile(dir.filePath(copies[0])) == oldBytes)
                << "the copy does not hold the old bytes";
        }
        if (path == Path::InPlace) {
            EXPECT_EQ(readFile(folder.path() + u"/twin.ptm"_s), bytes) << "the names differ";
        } else if (bytes == newBytes) {
            // The next conversion must have something to do, to clean up;
            // written over, the file stays the one it was.
            ASSERT_TRUE(WriteFileBytes(file, oldBytes));
        }

        const ChildOutcome next = RunConversion(folder.path(), file, {}, state);
        EXPECT_EQ(next.errors.toStdString(), "");
        EXPECT_TRUE(readFile(file) == newBytes) << "the next conversion did not convert";
        const QStringList left = dir.entryList({u".tplconv-*"_s}, QDir::Files | QDir::Hidden);
        counted.leftAfterNextConversion += int(left.size());
        EXPECT_EQ(left.join(u' ').toStdString(), "") << "left after the next conversion";
    }

    void report(const char *what, Path path)
    {
        const Figures &counted = figures[int(path)];
        std::cout << what << ": " << counted.kills << " kills, " << counted.inReplacement
                  << " in the replacement (from call " << ReplacementPhaseStart(callsOf(path)) + 1
                  << " of " << callsOf(path).size() << "); old " << counted.old << ", new "
                  << counted.whole << ", torn beside a copy " << counted.torn
                  << "; temporary files right after the kills " << counted.temporariesAfterKills
                  << ", copies of old bytes " << counted.copiesAfterKills
                  << ", names left after the next conversion " << counted.leftAfterNextConversion
                  << '\n';
        RecordProperty("temporary_files_after_kills", counted.temporariesAfterKills);
        RecordProperty("left_after_next_conversion", counted.leftAfterNextConversion);
    }

    // Half of the kills anywhere before the replacement, half inside it.
    void killAtRandom(Path path, int kills)
    {
        const quint64 chosen = seed();
        std::cout << "Random kills with TPL_CRASH_SEED=" << chosen << '\n';
        RecordProperty("seed", std::to_string(chosen));
        std::mt19937_64 random(chosen);
        const qsizetype start = ReplacementPhaseStart(callsOf(path));
        ASSERT_LT(start, callsOf(path).size())
            << "no read in the traced calls: " << callsOf(path).join(u' ').toStdString();
        std::uniform_int_distribution<qsizetype> before(1, std::max<qsizetype>(start, 1));
        std::uniform_int_distribution<qsizetype> inside(start + 1, callsOf(path).size());
        for (int kill = 0; kill < kills && !HasFatalFailure(); ++kill)
            killAt(path, kill % 2 == 0 ? before(random) : inside(random));
    }

    void killAtEachReplacementCall(Path path)
    {
        ASSERT_LT(ReplacementPhaseStart(callsOf(path)), callsOf(path).size())
            << "no read in the traced calls: " << callsOf(path).join(u' ').toStdString();
        for (qsizetype call = ReplacementPhaseStart(callsOf(path)) + 1;
             call <= callsOf(path).size() && !HasFatalFailure(); ++call)
            killAt(path, call);
    }

    static inline QByteArray oldBytes;
    static inline QByteArray newBytes;
    static inline QStringList calls[2];
    Figures figures[2];
};

} // namespace

// One test for each path, so that ctest runs the two side by side.
TEST_F(CrashTest, KilledAtEachReplacementCall)
{
    killAtEachReplacementCall(Path::Rename);
    report("Kills at each replacement call, rename", Path::Rename);
}

TEST_F(CrashTest, KilledAtEachReplacementCallInPlace)
{
    killAtEachReplacementCall(Path::InPlace);
    report("Kills at each replacement call, in place", Path::InPlace);
}

TEST_F(CrashTest, KilledAtRandomCalls)
{
    killAtRandom(Path::Rename, RandomKills);
    report("Random kills, rename", Path::Rename);
}

TEST_F(CrashTest, KilledAtRandomCallsInPlace)
{
    killAtRandom(Path::InPlace, RandomKills / 2);
    report("Random kills, in place", Path::InPlace);
}
