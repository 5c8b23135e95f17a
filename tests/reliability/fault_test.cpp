// Faults met while a template is converted in place: each case lays out a
// folder, converts one path in a child process (under a file-size limit, as
// another user or with a failing system call injected by strace), and checks
// the message, every name in the folder afterwards and that nothing was left
// beside them.

#include "child_conversion.h"
#include "reference_model.h"
#include "template_conversion.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// 8-bit text with a tag to rename; the converted form is twice as long and more.
const QByteArray OldBytes = "{%value=2} caf\xE9\n";
const QByteArray NewBytes = ConvertedBytes(u"{%value=title} caf\u00E9\r\n");
// Room for the old bytes but not for the new ones.
constexpr qint64 SizeLimit = 30;

enum class Kind { File, Folder, Link, HardLink, Fifo };

struct Owner {
    uid_t user;
    gid_t group;
};

// One name in the case's folder, laid out before the call and checked after
// it. Files begin with the old bytes.
struct Entry {
    QString name;
    Kind kind = Kind::File;
    QString target = {}; // Link: its text; HardLink: the name it shares a file with
    mode_t mode = 0; // 0: 0644 for a file, 0755 for a folder
    std::optional<Owner> owner = {};
};

struct FaultCase {
    const char *name;
    std::vector<Entry> layout;
    QString path;          // as the call gets it, relative to the case's folder
    ChildSetup child;
    QString message;       // %1 is the case's folder; empty when the call succeeds
    QStringList converted; // the files that hold the new bytes afterwards
};

std::string printable(const QByteArray &bytes)
{
    return bytes == OldBytes ? "the old bytes"
        : bytes == NewBytes  ? "the new bytes"
                             : bytes.toHex(' ').toStdString();
}

mode_t modeOf(const Entry &entry)
{
    return entry.mode != 0 ? entry.mode : entry.kind == Kind::Folder ? 0755 : 0644;
}

std::string octal(mode_t mode)
{
    return QByteArray::number(mode & 07777, 8).toStdString();
}

void PrintTo(const FaultCase &fault, std::ostream *out)
{
    *out << fault.name;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

struct stat lstatOf(const QString &path)
{
    struct stat status = {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        status.st_mode = 0;
    return status;
}

void layOut(const QDir &folder, const std::vector<Entry> &layout)
{
    for (const Entry &entry : layout) {
        const QByteArray path = QFile::encodeName(folder.filePath(entry.name));
        const QByteArray target = QFile::encodeName(entry.target);
        switch (entry.kind) {
        case Kind::File: {
            QFile file(folder.filePath(entry.name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(OldBytes) == OldBytes.size());
            break;
        }
        case Kind::Folder:
            ASSERT_EQ(::mkdir(path.constData(), 0755), 0) << entry.name.toStdString();
            break;
        case Kind::Link:
            ASSERT_EQ(::symlink(target.constData(), path.constData()), 0);
            break;
        case Kind::HardLink:
            ASSERT_EQ(::link(QFile::encodeName(folder.filePath(entry.target)).constData(),
                             path.constData()),
                      0);
            break;
        case Kind::Fifo:
            ASSERT_EQ(::mkfifo(path.constData(), 0644), 0);
            break;
        }
    }
    // Owners and modes last, and folders from the deepest, so that a locked
    // folder was filled first.
    for (auto entry = layout.rbegin(); entry != layout.rend(); ++entry) {
        const QByteArray path = QFile::encodeName(folder.filePath(entry->name));
        if (entry->kind == Kind::Link || entry->kind == Kind::HardLink)
            continue;
        if (entry->owner) {
            ASSERT_EQ(::chown(path.constData(), entry->owner->user, entry->owner->group), 0);
        }
        ASSERT_EQ(::chmod(path.constData(), modeOf(*entry)), 0);
    }
}

QString linkText(const QString &path)
{
    char text[4096];
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), text, sizeof text);
    return length < 0 ? QString() : QFile::decodeName(QByteArray(text, length));
}

// Every name under the folder, sorted; hidden ones included, links not followed.
std::vector<std::string> namesUnder(const QDir &folder)
{
    std::vector<std::string> names;
    QDirIterator it(folder.path(),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names.push_back(folder.relativeFilePath(it.next()).toStdString());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> namesOf(const std::vector<Entry> &layout)
{
    std::vector<std::string> names;
    for (const Entry &entry : layout)
        names.push_back(entry.name.toStdString());
    std::sort(names.begin(), names.end());
    return names;
}

void checkEntry(const QDir &folder, const Entry &entry, const FaultCase &fault)
{
    SCOPED_TRACE(entry.name.toStdString());
    const QString path = folder.filePath(entry.name);
    const struct stat status = lstatOf(path);
    switch (entry.kind) {
    case Kind::Folder:
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        EXPECT_EQ(octal(status.st_mode), octal(modeOf(entry)));
        return;
    case Kind::Fifo:
        EXPECT_TRUE(S_ISFIFO(status.st_mode));
        return;
    case Kind::Link:
        EXPECT_TRUE(S_ISLNK(status.st_mode));
        EXPECT_EQ(linkText(path), entry.target);
        return;
    case Kind::HardLink:
        EXPECT_EQ(status.st_ino, lstatOf(folder.filePath(entry.target)).st_ino)
            << "no longer the same file as " << entry.target.toStdString();
        break;
    case Kind::File:
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(octal(status.st_mode), octal(modeOf(entry)));
        if (entry.owner) {
            EXPECT_EQ(status.st_uid, entry.owner->user);
            EXPECT_EQ(status.st_gid, entry.owner->group);
        }
        break;
    }
    const QByteArray expected = fault.converted.contains(entry.name) ? NewBytes : OldBytes;
    EXPECT_EQ(printable(readAll(path)), printable(expected));
}

std::vector<Entry> oneFile(mode_t mode = 0, std::optional<Owner> owner = {})
{
    return {{u"t.ptm"_s, Kind::File, {}, mode, owner}};
}

const Owner Root{0, 0};

const FaultCase FaultCases[] = {
    // The disk fills up or a system call fails while the new content is written.
    {"FileSizeLimit", oneFile(), u"t.ptm"_s, {.fileSizeLimit = SizeLimit},
     u"Stream write error"_s, {}},
    {"SecondWriteNoSpace", oneFile(), u"t.ptm"_s, {.injections = {u"write:error=ENOSPC:when=2"_s}},
     u"Stream write error"_s, {}},
    // A write that a signal interrupts is tried again.
    {"SecondWriteInterrupted", oneFile(), u"t.ptm"_s,
     {.injections = {u"write:error=EINTR:when=2"_s}}, {}, {u"t.ptm"_s}},
    {"FlushIoError", oneFile(), u"t.ptm"_s, {.injections = {u"fsync,fdatasync:error=EIO:when=1"_s}},
     u"Stream write error"_s, {}},
    {"ModeNotTaken", oneFile(), u"t.ptm"_s, {.injections = {u"fchmod:error=EPERM"_s}},
     u"Stream write error"_s, {}},
    {"RenameCrossDevice", oneFile(), u"t.ptm"_s,
     {.injections = {u"rename,renameat,renameat2:error=EXDEV"_s}},
     u"Cannot create file \"%1/t.ptm\". Invalid cross-device link"_s, {}},
    // The rename is done: the path holds the whole new content, but it may
    // not survive a power cut, and the caller hears so.
    {"FolderFlushIoError", oneFile(), u"t.ptm"_s, {.injections = {u"fsync:error=EIO:when=2"_s}},
     u"Stream write error"_s, {u"t.ptm"_s}},

    // Permissions: root too must treat a file that no one may write as read-only.
    {"ReadOnlyFile", oneFile(0444), u"t.ptm"_s, {},
     u"Cannot create file \"%1/t.ptm\". Permission denied"_s, {}},
    {"NotWritableForUser", oneFile(0644, Root), u"t.ptm"_s, {.asNobody = true},
     u"Cannot create file \"%1/t.ptm\". Permission denied"_s, {}},
    {"FolderAllowsNoNewFile",
     {{u"locked"_s, Kind::Folder, {}, 0555}, {u"locked/t.ptm"_s, Kind::File, {}, 0666, Root}},
     u"locked/t.ptm"_s, {.asNobody = true}, {}, {u"locked/t.ptm"_s}},
    {"FolderAllowsNoNewFileSizeLimit",
     {{u"locked"_s, Kind::Folder, {}, 0555}, {u"locked/t.ptm"_s, Kind::File, {}, 0666, Root}},
     u"locked/t.ptm"_s, {.fileSizeLimit = SizeLimit, .asNobody = true},
     u"Stream write error"_s, {}},
    // Another user's file in a sticky folder: the new file cannot be renamed over it.
    {"StickyFolder",
     {{u"shared"_s, Kind::Folder, {}, 01777}, {u"shared/t.ptm"_s, Kind::File, {}, 0666, Root}},
     u"shared/t.ptm"_s, {.asNobody = true}, {}, {u"shared/t.ptm"_s}},

    // Paths that lead to no file, or to something other than a regular file.
    {"MissingFile", {}, u"missing.ptm"_s, {},
     u"Cannot open file \"%1/missing.ptm\". No such file or directory"_s, {}},
    {"UncleanPath", {}, u"./absent/../missing.ptm"_s, {},
     u"Cannot open file \"%1/missing.ptm\". No such file or directory"_s, {}},
    {"Folder", {{u"folder.ptm"_s, Kind::Folder}}, u"folder.ptm"_s, {},
     u"Cannot open file \"%1/folder.ptm\". Is a directory"_s, {}},
    {"Fifo", {{u"fifo.ptm"_s, Kind::Fifo}}, u"fifo.ptm"_s, {},
     u"Cannot open file \"%1/fifo.ptm\". Not a regular file"_s, {}},
    {"MissingFolder", {}, u"absent/t.ptm"_s, {},
     u"Cannot open file \"%1/absent/t.ptm\". No such file or directory"_s, {}},
    {"DanglingLink", {{u"dangling.ptm"_s, Kind::Link, u"nothing.ptm"_s}}, u"dangling.ptm"_s, {},
     u"Cannot open file \"%1/dangling.ptm\". No such file or directory"_s, {}},
    {"LinkLoop", {{u"a.ptm"_s, Kind::Link, u"b.ptm"_s}, {u"b.ptm"_s, Kind::Link, u"a.ptm"_s}},
     u"a.ptm"_s, {}, u"Cannot open file \"%1/a.ptm\". Too many levels of symbolic links"_s, {}},

    // Links: the file they lead to is converted, and they stay links.
    {"RelativeLink", {{u"t.ptm"_s}, {u"link.ptm"_s, Kind::Link, u"t.ptm"_s}}, u"link.ptm"_s, {}, {},
     {u"t.ptm"_s}},
    {"LinkChainIntoAnotherFolder",
     {{u"in"_s, Kind::Folder},
      {u"other"_s, Kind::Folder},
      {u"other/t.ptm"_s},
      {u"in/first.ptm"_s, Kind::Link, u"../second.ptm"_s},
      {u"second.ptm"_s, Kind::Link, u"other/t.ptm"_s}},
     u"in/first.ptm"_s, {}, {}, {u"other/t.ptm"_s}},
    {"HardLinks", {{u"t.ptm"_s}, {u"twin.ptm"_s, Kind::HardLink, u"t.ptm"_s}}, u"t.ptm"_s, {}, {},
     {u"t.ptm"_s, u"twin.ptm"_s}},
    // Written in place, so the old bytes have to be written back.
    {"HardLinksSizeLimit", {{u"t.ptm"_s}, {u"twin.ptm"_s, Kind::HardLink, u"t.ptm"_s}}, u"t.ptm"_s,
     {.fileSizeLimit = SizeLimit}, u"Stream write error"_s, {}},
    {"HardLinksSecondWriteNoSpace", {{u"t.ptm"_s}, {u"twin.ptm"_s, Kind::HardLink, u"t.ptm"_s}},
     u"t.ptm"_s, {.injections = {u"write:error=ENOSPC:when=2"_s}}, u"Stream write error"_s, {}},

    // Owner, group and the whole mode, set-group-id bit included, are kept.
    {"OwnerAndSetGroupId", oneFile(02664, Owner{1234, 1234}), u"t.ptm"_s, {}, {}, {u"t.ptm"_s}},
    // A change of owner clears the set-id bits of an executable file.
    {"OwnerAndSetIdExecutable", oneFile(06775, Owner{1234, 1234}), u"t.ptm"_s, {}, {},
     {u"t.ptm"_s}},
    {"Mode0640", oneFile(0640), u"t.ptm"_s, {}, {}, {u"t.ptm"_s}},
};

class FaultTest : public testing::TestWithParam<FaultCase>
{
};

} // namespace

TEST_P(FaultTest, LeavesOldOrWholeNewContent)
{
    const FaultCase &fault = GetParam();
    if (const QString reason = ChildSetupUnavailable(fault.child); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    const bool setsOwner = std::any_of(fault.layout.begin(), fault.layout.end(),
                                       [](const Entry &entry) { return entry.owner.has_value(); });
    if (setsOwner && ::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another owner";

    QTemporaryDir temporary(QDir::tempPath() + u"/reliability-XXXXXX"_s);
    ASSERT_TRUE(temporary.isValid());
    const QDir folder(temporary.path());
    // Another user must get through to the files.
    ASSERT_TRUE(QFile::setPermissions(folder.path(),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                          | QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup
                                          | QFile::ExeGroup));
    layOut(folder, fault.layout);
    if (HasFatalFailure())
        return;

    const ChildOutcome outcome = RunConversion(folder.path(), fault.path, fault.child);
    ASSERT_TRUE(outcome.started);
    ASSERT_TRUE(outcome.finished) << "the conversion blocked";
    ASSERT_FALSE(outcome.crashed) << outcome.errors.toStdString();
    if (fault.message.isEmpty()) {
        EXPECT_EQ(outcome.errors.toStdString(), "");
        EXPECT_EQ(outcome.exitCode, 0);
    } else {
        const QString message = QString(fault.message).replace(u"%1"_s, folder.path());
        EXPECT_EQ(outcome.errors.toStdString(), message.toStdString() + "\n");
        EXPECT_EQ(outcome.exitCode, 1);
    }

    for (const Entry &entry : fault.layout)
        checkEntry(folder, entry, fault);
    EXPECT_EQ(namesUnder(folder), namesOf(fault.layout)) << "a name was added or removed";

    // Lets a user who is not root remove what the case locked.
    for (const Entry &entry : fault.layout)
        if (entry.kind == Kind::Folder)
            QFile::setPermissions(folder.filePath(entry.name),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultTest, testing::ValuesIn(FaultCases),
                         [](const testing::TestParamInfo<FaultCase> &info) {
                             return info.param.name;
                         });

// The window converts the listed files one after another and stops at the
// first failure: the files before it stay converted, those after it untouched.
TEST(FileList, StopsAtTheFileThatFails)
{
    QTemporaryDir temporary(QDir::tempPath() + u"/reliability-XXXXXX"_s);
    ASSERT_TRUE(temporary.isValid());
    const QDir folder(temporary.path());
    const std::vector<Entry> layout{
        {u"first.ptm"_s}, {u"second.ptm"_s, Kind::Folder}, {u"third.ptm"_s}};
    layOut(folder, layout);

    const QStringList list{folder.filePath(u"first.ptm"_s), folder.filePath(u"second.ptm"_s),
                           folder.filePath(u"third.ptm"_s)};
    QString message;
    try {
        for (const QString &path : list)
            ConvertTemplateFile(path, false);
    } catch (const FileError &error) {
        message = error.message();
    }

    EXPECT_EQ(message, u"Cannot open file \"%1\". Is a directory"_s.arg(list[1]));
    EXPECT_EQ(printable(readAll(list[0])), printable(NewBytes));
    EXPECT_EQ(printable(readAll(list[2])), printable(OldBytes));
    EXPECT_EQ(namesUnder(folder), namesOf(layout));
}
