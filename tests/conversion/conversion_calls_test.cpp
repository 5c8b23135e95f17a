// The conversion's calls beyond a plain conversion: checking, leaving an
// already converted file alone, keeping the old bytes and putting them back,
// the facts a failure carries, and file names that are not UTF-8.
#include "native_names.h"
#include "reference_model.h"
#include "system_calls.h"
#include "template_conversion.h"
#include "test_printing.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QByteArray Old = "{%value=2} {%value=18}{%value=70 x}\n";
const QByteArray New = ConvertedBytes(u"{%value=title} {%value=70 x}\r\n");

class ConversionCalls : public testing::Test
{
protected:
    QString path(const QString &name = u"t.ptm"_s) const { return dir.filePath(name); }

    QString write(const QByteArray &bytes, const QString &name = u"t.ptm"_s) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return file.fileName();
    }

    static QByteArray read(const QString &file)
    {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("(missing)");
    }

    static struct stat info(const QString &file)
    {
        struct stat result {};
        EXPECT_EQ(::stat(NativeFileName(file).constData(), &result), 0);
        return result;
    }

    // Sets the file's times an hour back, so that a rewrite would show.
    static void age(const QString &file)
    {
        const struct timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, NativeFileName(file).constData(), times, 0), 0);
    }

    QStringList names() const
    {
        return QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }

    static FileError failure(const std::function<void()> &call)
    {
        try {
            call();
        } catch (const FileError &error) {
            return error;
        }
        ADD_FAILURE() << "no failure";
        return FileError::changed(u"none"_s);
    }

    QTemporaryDir dir;
};

TEST_F(ConversionCalls, SummarySaysWhatTheConversionDid)
{
    const QString file = write(Old);
    const ConversionSummary summary = ConvertTemplateFile(file, false);
    EXPECT_EQ(summary.encoding, u"windows-1252"_s);
    EXPECT_EQ(summary.tagsNamed, 2); // 2 by its name, 70 by its own decimal form
    EXPECT_EQ(summary.tagsRemoved, 1);
    EXPECT_EQ(summary.lineBreaksChanged, 1);
    EXPECT_EQ(summary.bytesWritten, New.size());
    EXPECT_TRUE(summary.changed);
    EXPECT_EQ(read(file), New);
    EXPECT_EQ(summary.result.inode, info(file).st_ino);
    EXPECT_EQ(summary.result.size, New.size());
}

TEST_F(ConversionCalls, CheckWritesNothing)
{
    const QString file = write(Old);
    age(file);
    const struct stat before = info(file);
    const ConversionSummary summary = ConvertTemplateFile(file, {.checkOnly = true});
    EXPECT_TRUE(summary.changed);
    EXPECT_EQ(summary.bytesWritten, New.size());
    EXPECT_EQ(read(file), Old);
    EXPECT_EQ(info(file).st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(names(), QStringList{u"t.ptm"_s});

    write(New);
    EXPECT_FALSE(ConvertTemplateFile(file, {.checkOnly = true}).changed);
}

TEST_F(ConversionCalls, AlreadyConvertedFileIsLeftUntouched)
{
    const QString file = write(New);
    age(file);
    const struct stat before = info(file);
    const ConversionSummary summary = ConvertTemplateFile(file, false);
    EXPECT_FALSE(summary.changed);
    const struct stat after = info(file);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(read(file), New);
}

// A large file is flushed while it is still being written. Such a flush's
// failure fails the conversion, although the final flush, which the system
// tells of a failure only once, then succeeds.
TEST_F(ConversionCalls, FailedFlushWhileWritingFailsTheConversion)
{
    QByteArray old;
    while (old.size() < (24 << 20)) // converted, over 32 MiB: flushed once at least
        old += Old;
    const QString file = write(old);
    sys::SetFailureHook(
        [](const char *call) { return std::strcmp(call, "fdatasync") == 0 ? EIO : 0; });
    const FileError error = failure([&] { ConvertTemplateFile(file, false); });
    sys::SetFailureHook(nullptr);
    EXPECT_EQ(error.kind(), FileError::Kind::Write);
    EXPECT_EQ(error.message(), u"Stream write error"_s);
    EXPECT_TRUE(read(file) == old);
    EXPECT_EQ(names(), QStringList{u"t.ptm"_s});
}

// Converting a file that no one may write is refused, changed or not.
TEST_F(ConversionCalls, AlreadyConvertedFileThatNoOneMayWriteStillFails)
{
    const QString file = write(New);
    ASSERT_EQ(::chmod(NativeFileName(file).constData(), 0444), 0);
    const FileError error = failure([&] { ConvertTemplateFile(file, false); });
    EXPECT_EQ(error.kind(), FileError::Kind::Create);
    EXPECT_EQ(error.message(), u"Cannot create file \"%1\". Permission denied"_s.arg(file));
}

TEST_F(ConversionCalls, OldBytesAreKeptAndPutBack)
{
    const QString file = write(Old);
    const QString copy = path(u"old.copy"_s);
    const ConversionSummary summary = ConvertTemplateFile(file, {.keepOldContentAs = copy});
    EXPECT_EQ(read(copy), Old);
    EXPECT_EQ(read(file), New);

    RestoreTemplateFile(file, copy, summary.result);
    EXPECT_EQ(read(file), Old);
    EXPECT_EQ(names(), (QStringList{u"old.copy"_s, u"t.ptm"_s}));
}

TEST_F(ConversionCalls, UnchangedFileKeepsNoCopy)
{
    const QString file = write(New);
    EXPECT_FALSE(ConvertTemplateFile(file, {.keepOldContentAs = path(u"old.copy"_s)}).changed);
    EXPECT_EQ(names(), QStringList{u"t.ptm"_s});
}

TEST_F(ConversionCalls, FileChangedSinceIsNotPutBack)
{
    const QString file = write(Old);
    const QString copy = path(u"old.copy"_s);
    const ConversionSummary summary = ConvertTemplateFile(file, {.keepOldContentAs = copy});
    write("edited since\r\n");
    const FileError error = failure([&] { RestoreTemplateFile(file, copy, summary.result); });
    EXPECT_EQ(error.kind(), FileError::Kind::Changed);
    EXPECT_EQ(error.message(),
              u"File \"%1\" was changed by another program while it was converted; it was left "
              u"as it is."_s.arg(file));
    EXPECT_EQ(read(file), "edited since\r\n");

    QFile::remove(file);
    EXPECT_EQ(failure([&] { RestoreTemplateFile(file, copy, summary.result); }).kind(),
              FileError::Kind::Open);
}

TEST_F(ConversionCalls, FailureCarriesItsFacts)
{
    const QString bad = write("\xEF\xBB\xBFok\n\xC3", u"bad.ptm"_s);
    const FileError invalid = failure([&] { ConvertTemplateFile(bad, false); });
    EXPECT_EQ(invalid.kind(), FileError::Kind::InvalidText);
    EXPECT_EQ(invalid.offset(), 6);
    EXPECT_EQ(invalid.path(), bad);

    const FileError missing
        = failure([&] { ConvertTemplateFile(path(u"a/../none.ptm"_s), false); });
    EXPECT_EQ(missing.kind(), FileError::Kind::Open);
    EXPECT_EQ(missing.error(), ENOENT);
    EXPECT_EQ(missing.path(), path(u"none.ptm"_s));
    EXPECT_EQ(missing.offset(), -1);
}

// The name under which an interrupted in-place write keeps a file's old
// bytes beside it: device, inode and birth time, in hexadecimal.
QString oldCopyName(const QString &file)
{
    struct statx info {};
    EXPECT_EQ(
        ::statx(AT_FDCWD, NativeFileName(file).constData(), 0, STATX_INO | STATX_BTIME, &info), 0);
    const qint64 born = (info.stx_mask & STATX_BTIME)
        ? qint64(info.stx_btime.tv_sec) * 1000000000 + info.stx_btime.tv_nsec
        : 0;
    const quint64 device = ::makedev(info.stx_dev_major, info.stx_dev_minor);
    return u".tplconv-old-%1-%2-%3"_s.arg(device, 0, 16)
        .arg(quint64(info.stx_ino), 0, 16)
        .arg(born, 0, 16);
}

// Anyone who may create a file beside another can give it that name: only a
// private copy of this user's own goes back, anything else is refused.
TEST_F(ConversionCalls, PlantedCopyOfOldBytesIsRefused)
{
    const QString file = write(Old);
    const QString planted = write("someone else's text\n", oldCopyName(file));
    ASSERT_EQ(::chmod(NativeFileName(planted).constData(), 0644), 0);
    const FileError error = failure([&] { ConvertTemplateFile(file, false); });
    EXPECT_EQ(error.kind(), FileError::Kind::Open);
    EXPECT_TRUE(error.message().contains(oldCopyName(file))) << error.message().toStdString();
    EXPECT_EQ(read(file), Old);
    EXPECT_EQ(read(planted), "someone else's text\n");
}

// A check changes nothing, not even to put back what a kill left.
TEST_F(ConversionCalls, CheckLeavesAnInterruptedWriteAlone)
{
    const QByteArray torn = New.left(10) + Old.mid(10);
    const QString file = write(torn);
    const QString copy = write(Old, oldCopyName(file));
    ASSERT_EQ(::chmod(NativeFileName(copy).constData(), 0600), 0);
    EXPECT_EQ(failure([&] { ConvertTemplateFile(file, {.checkOnly = true}); }).kind(),
              FileError::Kind::Open);
    EXPECT_EQ(read(file), torn);
    EXPECT_EQ(read(copy), Old);
}

struct Interrupted {
    const char *name;
    QByteArray file; // as the user finds it after a kill during an in-place write
    bool putBack;
};

class InterruptedWrite : public ConversionCalls, public testing::WithParamInterface<Interrupted>
{};

// The old bytes go back over what the write left, in whatever state it
// stopped, and only then: a file changed since is refused, and both stay.
TEST_P(InterruptedWrite, PutsBackOnlyWhatTheWriteLeft)
{
    const Interrupted &c = GetParam();
    const QString file = write(c.file);
    const QString copy = write(Old, oldCopyName(file));
    ASSERT_EQ(::chmod(NativeFileName(copy).constData(), 0600), 0);
    if (c.putBack) {
        ConvertTemplateFile(file, false);
        EXPECT_EQ(read(file), New);
        EXPECT_EQ(names(), QStringList{u"t.ptm"_s});
        return;
    }
    const FileError error = failure([&] { ConvertTemplateFile(file, false); });
    EXPECT_EQ(error.kind(), FileError::Kind::Open);
    EXPECT_TRUE(error.message().contains(copy)) << error.message().toStdString();
    EXPECT_EQ(read(file), c.file);
    EXPECT_EQ(read(copy), Old);
}

// The new content is longer than the old: the write first reserves its size,
// which reads as zeros behind the old bytes.
const QByteArray Reserved = QByteArray(New.size() - Old.size(), '\0');

INSTANTIATE_TEST_SUITE_P(
    Shapes, InterruptedWrite,
    testing::Values(
        Interrupted{"NothingWrittenYet", Old, true},
        Interrupted{"SpaceReserved", Old + Reserved, true},
        Interrupted{"PartWritten", New.left(10) + Old.mid(10) + Reserved, true},
        Interrupted{"WrittenPastTheOldEnd", New.left(Old.size() + 4) + Reserved.mid(4), true},
        Interrupted{"AllWritten", New, true},
        Interrupted{"AllWrittenForPeople",
                    ConvertedBytes(u"{%value=transname} {%value=18}{%value=70 x}\r\n"), true},
        // Where the file system reserves no space, the size stays the old one.
        Interrupted{"PartWrittenWithoutReserving", New.left(10) + Old.mid(10), true},
        Interrupted{"EditedSince", "the user's own words\n", false},
        Interrupted{"OldEndEdited", Old.chopped(2) + "!\n", false},
        Interrupted{"PartWrittenThenEdited", New.left(10) + "!" + Old.mid(11) + Reserved, false},
        Interrupted{"PartWrittenThenCutShort", New.left(10) + Old.mid(10, 10), false}),
    [](const auto &info) { return std::string(info.param.name); });

struct NativeName {
    const char *name;
    QByteArray bytes;
};

class NativeNames : public testing::TestWithParam<NativeName>
{};

TEST_P(NativeNames, SurviveTheWayThroughText)
{
    EXPECT_EQ(NativeFileName(FileNameFromNative(GetParam().bytes)), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Bytes, NativeNames,
                         testing::Values(NativeName{"Ascii", "plain.ptm"},
                                         NativeName{"Utf8", "caf\xC3\xA9.ptm"},
                                         NativeName{"Latin1Byte", "caf\xE9.ptm"},
                                         NativeName{"ReplacementCharacter", "caf\xEF\xBF\xBD.ptm"},
                                         NativeName{"TruncatedSequence", "a\xE2\x82"},
                                         NativeName{"EncodedSurrogate", "\xED\xA0\x80"},
                                         NativeName{"Overlong", "\xC0\xAF"},
                                         NativeName{"BeyondUnicode", "\xF5\x80\x80\x80"},
                                         NativeName{"Emoji", "\xF0\x9F\x98\x80"}),
                         [](const testing::TestParamInfo<NativeName> &info) {
                             return info.param.name;
                         });

TEST(NativeNamesText, ValidUtf8IsPlainText)
{
    EXPECT_EQ(FileNameFromNative("caf\xC3\xA9"), u"caf\u00E9"_s);
    EXPECT_NE(FileNameFromNative("caf\xE9"), FileNameFromNative("caf\xEF\xBF\xBD"));
}

// A name that is not UTF-8 reaches its own file, not the one whose name
// Qt's decoding would give it.
TEST_F(ConversionCalls, NameThatIsNotUtf8ReachesItsOwnFile)
{
    const QByteArray folder = NativeFileName(dir.path());
    const QByteArray own = folder + "/caf\xE9.ptm";
    const QByteArray decoy = folder + "/caf\xEF\xBF\xBD.ptm";
    for (const QByteArray &name : {own, decoy}) {
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, Old.constData(), size_t(Old.size())), Old.size());
        ::close(fd);
    }
    ConvertTemplateFile(FileNameFromNative(own), false);
    const auto bytesOf = [](const QByteArray &name) {
        QFile file;
        const int fd = ::open(name.constData(), O_RDONLY);
        EXPECT_TRUE(file.open(fd, QIODevice::ReadOnly, QFile::AutoCloseHandle));
        return file.readAll();
    };
    EXPECT_EQ(bytesOf(own), New);
    EXPECT_EQ(bytesOf(decoy), Old);
    // QTemporaryDir cannot remove a name that is not UTF-8.
    ::unlink(own.constData());
}

} // namespace
