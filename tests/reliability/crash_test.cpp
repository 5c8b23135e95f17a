// A large template converted in a child that is killed with SIGKILL: at
// random moments spread over the whole conversion, and at each system call
// of the replacement. After every kill the path must hold exactly the old or
// exactly the converted bytes. A killed child may leave its temporary file
// behind; those are counted, reported and removed.

#include "child_conversion.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <random>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono;

namespace {

// The sanitized build converts about twenty times slower; a smaller file
// keeps its run as short while every kill still lands inside a conversion.
#ifdef TPL_SANITIZED
constexpr qsizetype TemplateSize = 2 << 20;
#else
constexpr qsizetype TemplateSize = 20 << 20;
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

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class CrashTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        path = folder.filePath(u"large.ptm"_s);
        if (oldBytes.isEmpty()) {
            oldBytes = largeTemplate();
            // The flush to disk takes a varying time: the slowest of a few
            // runs, so that the kills reach the end of the conversion.
            for (int run = 0; run < 3; ++run) {
                ASSERT_TRUE(writeFile(path, oldBytes));
                const nanoseconds time = convertAndKillAfter(hours(1));
                ASSERT_GT(time, nanoseconds::zero()) << "the conversion failed";
                conversionTime = std::max(conversionTime, time);
            }
            newBytes = readFile(path);
            std::cout << "One conversion of " << oldBytes.size() << " bytes takes up to "
                      << duration_cast<milliseconds>(conversionTime).count() << " ms\n";
        }
        ASSERT_TRUE(writeFile(path, oldBytes));
    }

    // Starts a conversion and kills it once it has run for the time given;
    // returns how long it ran, or zero when it did not start or failed.
    nanoseconds convertAndKillAfter(nanoseconds moment)
    {
        QProcess child;
        child.start(ConvertOnePath(), {path, u"--announce"_s});
        // "start" comes just before the conversion begins.
        if (!child.waitForReadyRead(30'000))
            return {};
        QElapsedTimer timer;
        timer.start();
        if (moment < hours(1)) {
            std::this_thread::sleep_for(moment);
            child.kill();
        }
        child.waitForFinished(-1);
        const bool converted = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
        return converted || moment < hours(1) ? nanoseconds(timer.nsecsElapsed())
                                              : nanoseconds::zero();
    }

    enum class Content { Old, New };

    // Fails unless the path holds the old or the new bytes; puts the old ones
    // back and removes what the killed child left.
    std::optional<Content> contentAfterKill()
    {
        const QByteArray bytes = readFile(path);
        const std::optional<Content> content = bytes == oldBytes ? std::optional(Content::Old)
            : bytes == newBytes                                  ? std::optional(Content::New)
                                                                 : std::nullopt;
        EXPECT_TRUE(content) << "the path holds " << bytes.size() << " bytes that are neither the "
                             << oldBytes.size() << " old nor the " << newBytes.size()
                             << " new ones";
        QDir dir(folder.path());
        for (const QString &name : dir.entryList({u".tplconv-*"_s}, QDir::Files | QDir::Hidden)) {
            ++temporaryFilesLeft;
            dir.remove(name);
        }
        if (content != Content::Old) {
            EXPECT_TRUE(writeFile(path, oldBytes));
        }
        return content;
    }

    void report(const char *what, int oldCount, int newCount)
    {
        std::cout << what << ": old content " << oldCount << " times, new content " << newCount
                  << " times, temporary files left " << temporaryFilesLeft << '\n';
        RecordProperty("temporary_files_left", temporaryFilesLeft);
    }

    QTemporaryDir folder{QDir::tempPath() + u"/reliability-XXXXXX"_s};
    QString path;
    int temporaryFilesLeft = 0;

    static inline QByteArray oldBytes;
    static inline QByteArray newBytes;
    static inline nanoseconds conversionTime{};
};

} // namespace

TEST_F(CrashTest, KilledAtRandomMoments)
{
    // One moment at random in each of as many equal slices of the conversion,
    // stretched by a quarter since a loaded machine makes it run slower.
    const nanoseconds span = conversionTime * 5 / 4;
    std::mt19937_64 random(std::random_device{}());
    std::uniform_real_distribution<double> within(0.0, 1.0);
    int oldCount = 0;
    int newCount = 0;
    for (int kill = 0; kill < RandomKills; ++kill) {
        const auto moment
            = duration_cast<nanoseconds>(span * ((kill + within(random)) / RandomKills));
        SCOPED_TRACE(testing::Message()
                     << "killed after " << duration_cast<microseconds>(moment).count() << " us");
        ASSERT_GT(convertAndKillAfter(moment), nanoseconds::zero())
            << "the conversion did not start";
        const std::optional<Content> content = contentAfterKill();
        ASSERT_TRUE(content);
        (*content == Content::Old ? oldCount : newCount) += 1;
    }
    report("Random kills", oldCount, newCount);
}

TEST_F(CrashTest, KilledAtEachReplacementCall)
{
    // The calls that fill, flush and rename the new file, and flush the folder.
    const QString injections[] = {
        u"write:signal=KILL:when=1"_s, // the byte-order mark
        u"write:signal=KILL:when=2"_s, // the text
        u"fchown:signal=KILL"_s,
        u"fchmod:signal=KILL"_s,
        u"fsync,fdatasync:signal=KILL:when=1"_s,
        u"rename,renameat,renameat2:signal=KILL"_s,
        u"fsync,fdatasync:signal=KILL:when=2"_s, // the folder
    };
    if (const QString reason = ChildSetupUnavailable({.injections = {injections[0]}});
        !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    int oldCount = 0;
    int newCount = 0;
    for (const QString &injection : injections) {
        SCOPED_TRACE(injection.toStdString());
        const ChildOutcome outcome
            = RunConversion(folder.path(), path, {.injections = {injection}});
        ASSERT_TRUE(outcome.crashed) << "not killed: " << outcome.errors.toStdString();
        const std::optional<Content> content = contentAfterKill();
        ASSERT_TRUE(content);
        (*content == Content::Old ? oldCount : newCount) += 1;
    }
    report("Kills at system calls", oldCount, newCount);
}
