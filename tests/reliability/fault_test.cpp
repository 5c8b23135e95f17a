// Faults met while a template is converted: each case lays out a folder
// (on a real small file system where it needs one), converts one path in a
// child process under the fault, and then requires the exact message, and
// that every name in the folder is as before (bytes, owner, mode, ACL,
// attributes, and for an untouched file its inode and times) except the
// files the case expects converted and the names it expects added.

#include "child_conversion.h"
#include "qt_bytes.h"
#include "reference_model.h"
#include "template_conversion.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// A file's content before and after a conversion, by what the case needs.
enum class Content {
    Grows, // 8-bit text with a tag to rename: the new form is twice as long and more
    Converted, // already the new form: a conversion writes nothing
    Shrinks, // UTF-16 with a tag to drop: an in-place write must cut the old tail
};

const QByteArray GrowingLine = "{%value=2} caf\xE9\n";
const QString GrownLine = u"{%value=title} caf\u00E9\r\n"_s;

QByteArray bytesBefore(Content content, int lines)
{
    switch (content) {
    case Content::Grows:
        return GrowingLine.repeated(lines);
    case Content::Converted:
        return ConvertedBytes(GrownLine.repeated(lines));
    case Content::Shrinks:
        return ConvertedBytes(u"{%value=18}x\r\n"_s.repeated(lines));
    }
    return {};
}

QByteArray bytesAfter(Content content, int lines)
{
    return content == Content::Shrinks ? ConvertedBytes(u"x\r\n"_s.repeated(lines))
                                       : ConvertedBytes(GrownLine.repeated(lines));
}

enum class Kind { File, Folder, Link, HardLink, Fifo };

struct Owner {
    uid_t user;
    gid_t group;
};

// One name laid out in the case's folder before the call.
struct Entry {
    QString name;
    Kind kind = Kind::File;
    QString target = {}; // Link: its text; HardLink: the name it shares a file with
    mode_t mode = 0; // 0: 0644 for a file, 0755 for a folder
    std::optional<Owner> owner = {};
    QStringList acl = {}; // setfacl's options, such as {"-m", "u:1234:rw"}
    QList<QByteArrayList> attributes = {}; // {name, value} pairs
    QString chattr = {}; // chattr's attributes, such as "+a", set last
    QString capability = {}; // setcap's text, such as "cap_net_bind_service+ep"
    bool aged = false; // last written an hour ago
    // The name is followed by this file's key, as a conversion of that file
    // names its record and its copy of old bytes: for one planted there.
    QString keyOf = {};
};

// Where the case's folder lies.
enum class Place {
    TemporaryFolder,
    FullTmpfs, // a small tmpfs, filled up after the layout
    FullBtrfs, // a btrfs image on a loop device with no room to grow the template
    Ext4, // an ext4 image on a loop device, for chattr's attributes
    Overlay, // an overlay whose lower layer holds the layout, its upper one empty
};

// What happens while the child waits (--pause), for a file changed meanwhile.
// Rewrite: the first byte is changed, and the size and times stay.
enum class Change { None, Append, SwapForLink, Rewrite };

// Calls the child's options aim at, found in a traced run of the same layout
// beforehand; "%n" in the options stands for it.
enum class Aim {
    None,
    AfterLastRead, // the n-th call overall: the first after the file was read
    TemporaryOpen, // the use of openat that made the unnamed temporary file
    FirstWriteAfterGrowth // the use of a write call that starts the in-place write
};

struct FaultCase {
    const char *name;
    std::vector<Entry> layout = {};
    QString path = {}; // as the call gets it, relative to the case's folder
    ChildSetup child = {};
    // %1 is the case's folder, %c the copy of the old bytes, %p this process.
    QString message = {}; // empty when the call succeeds
    QStringList converted = {}; // hold the new bytes afterwards, with all else kept
    QStringList added = {}; // patterns of names the call leaves
    QStringList addedToState = {}; // likewise in the user's state folder
    QStringList removed = {}; // names the call removes
    int lines = 1;
    Content content = Content::Grows;
    Place place = Place::TemporaryFolder;
    Change change = Change::None;
    Aim aim = Aim::None;
    bool inPlace = false; // converted files keep their inode
    bool rewritten = false; // the old bytes were written back: times and inode may differ
    QStringList torn = {}; // bytes unknown after the call (a kill mid-write)
    bool endsBySignal = false;
    QStringList lockedByUs = {}; // this process holds a flock on each meanwhile
    bool bindMount = false; // the first file is bind-mounted over the second
    bool convertAgain = false; // a second, plain conversion then converts every file
    bool stateUnwritable = false; // the user may not make its state folder
    bool copyLeft = false; // the call says it left a copy of old bytes ("left PATH")
    int ignored = 0; // records and copies it says it ignored ("ignored PATH")
};

void PrintTo(const FaultCase &fault, std::ostream *out)
{
    *out << fault.name;
}

std::string printable(const QByteArray &bytes, const FaultCase &fault)
{
    if (bytes == bytesBefore(fault.content, fault.lines))
        return "the old bytes";
    if (bytes == bytesAfter(fault.content, fault.lines))
        return "the new bytes";
    return bytes.size() > 64 ? std::to_string(bytes.size()) + " other bytes"
                             : bytes.toHex(' ').toStdString();
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

QByteArray readAll(const QString &path)
{
    return ReadFileBytes(path).value_or("<unreadable>");
}

// All that tells one state of a name from another.
struct Facts {
    struct stat status = {};
    QByteArray bytes; // a regular file's
    QString linkText; // a link's
    std::map<QByteArray, QByteArray> attributes; // ACL included
    int flags = 0; // chattr's, where the file system has them
};

std::map<QByteArray, QByteArray> attributesOf(const QByteArray &path)
{
    std::map<QByteArray, QByteArray> attributes;
    QByteArray names(65536, '\0');
    const ssize_t size = ::llistxattr(path.constData(), names.data(), size_t(names.size()));
    for (const QByteArray &name : names.left(std::max<ssize_t>(size, 0)).split('\0')) {
        if (name.isEmpty())
            continue;
        QByteArray value(65536, '\0');
        const ssize_t length
            = ::lgetxattr(path.constData(), name.constData(), value.data(), size_t(value.size()));
        attributes[name] = value.left(std::max<ssize_t>(length, 0));
    }
    return attributes;
}

Facts factsOf(const QString &path)
{
    Facts facts;
    const QByteArray name = native(path);
    if (::lstat(name.constData(), &facts.status) != 0)
        return facts;
    if (S_ISREG(facts.status.st_mode))
        facts.bytes = readAll(path);
    if (S_ISLNK(facts.status.st_mode)) {
        char text[4096];
        const ssize_t length = ::readlink(name.constData(), text, sizeof text);
        facts.linkText = QFile::decodeName(QByteArray(text, std::max<ssize_t>(length, 0)));
    }
    facts.attributes = attributesOf(name);
    if (S_ISREG(facts.status.st_mode) || S_ISDIR(facts.status.st_mode)) {
        const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &facts.flags) != 0)
            facts.flags = 0;
        if (fd >= 0)
            ::close(fd);
    }
    return facts;
}

using Snapshot = std::map<QString, Facts>;

// Every name under the folder, hidden ones included, links not followed.
Snapshot snapshotOf(const QDir &folder)
{
    Snapshot snapshot;
    QDirIterator it(folder.path(),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        snapshot[folder.relativeFilePath(path)] = factsOf(path);
    }
    return snapshot;
}

std::string octal(mode_t mode)
{
    return QByteArray::number(mode & 07777, 8).toStdString();
}

bool sameTime(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A file system of its own for a case, mounted on its folder.
class Mount
{
public:
    ~Mount()
    {
        if (!mountPoint.isEmpty())
            ::umount2(native(mountPoint).constData(), MNT_DETACH);
    }

    // Why it could not be mounted; empty when it is.
    QString mountOn(const QString &folder, Place place)
    {
        if (place == Place::TemporaryFolder)
            return {};
        if (::geteuid() != 0)
            return u"only root can mount a file system"_s;
        if (place == Place::Overlay)
            return {}; // over the layout, once it is laid out: overlayOn
        if (place == Place::FullTmpfs) {
            if (::mount("tmpfs", native(folder).constData(), "tmpfs", 0, "size=256k,mode=0755")
                != 0)
                return u"tmpfs cannot be mounted here: "_s
                    + QString::fromLocal8Bit(strerror(errno));
        } else {
            const bool ext4 = place == Place::Ext4;
            const QString mkfs = QStandardPaths::findExecutable(
                ext4 ? u"mkfs.ext4"_s : u"mkfs.btrfs"_s, {u"/usr/sbin"_s, u"/sbin"_s});
            if (mkfs.isEmpty())
                return ext4 ? u"mkfs.ext4 is not installed (Debian e2fsprogs)"_s
                            : u"mkfs.btrfs is not installed (Debian btrfs-progs)"_s;
            const QString image = imageFolder.filePath(u"btrfs.img"_s);
            QFile file(image);
            if (!file.open(QIODevice::WriteOnly) || !file.resize(16 << 20))
                return u"no room for a file system image"_s;
            file.close();
            // Mixed block groups: the smallest btrfs there is.
            QProcess format;
            format.setStandardOutputFile(QProcess::nullDevice());
            format.start(mkfs,
                         ext4 ? QStringList{u"-q"_s, u"-F"_s, image}
                              : QStringList{u"-q"_s, u"--mixed"_s, image});
            if (!format.waitForFinished() || format.exitCode() != 0)
                return mkfs + u" failed: "_s
                    + QString::fromLocal8Bit(format.readAllStandardError());
            QProcess mount;
            mount.start(u"mount"_s, {u"-o"_s, u"loop"_s, image, folder});
            if (!mount.waitForFinished() || mount.exitCode() != 0)
                return u"a loop device cannot be mounted here: "_s
                    + QString::fromLocal8Bit(mount.readAllStandardError()).trimmed();
        }
        mountPoint = folder;
        return {};
    }

    // An overlay over the folder, whose present content becomes its lower
    // layer: nothing of it is in the upper layer yet.
    QString overlayOn(const QString &folder)
    {
        if (::geteuid() != 0)
            return u"only root can mount a file system"_s;
        const QString upper = imageFolder.filePath(u"upper"_s);
        const QString work = imageFolder.filePath(u"work"_s);
        if (!QDir().mkpath(upper) || !QDir().mkpath(work))
            return u"no room for an overlay's layers"_s;
        const QByteArray options
            = native(u"lowerdir=%1,upperdir=%2,workdir=%3"_s.arg(folder, upper, work));
        if (::mount("overlay", native(folder).constData(), "overlay", 0, options.constData()) != 0)
            return u"an overlay cannot be mounted here: "_s
                + QString::fromLocal8Bit(strerror(errno));
        mountPoint = folder;
        return {};
    }

    // Mounts the image again on another loop device, as a disk plugged in
    // again gets another device number. The device it leaves is taken by
    // a stand-in meanwhile, so that the image cannot get it back.
    QString reattach()
    {
        const QString image = imageFolder.filePath(u"btrfs.img"_s);
        const QString device = output(u"findmnt"_s, {u"-n"_s, u"-o"_s, u"SOURCE"_s, mountPoint});
        if (::umount2(native(mountPoint).constData(), 0) != 0)
            return u"the image cannot be unmounted: "_s + QString::fromLocal8Bit(strerror(errno));
        QProcess::execute(u"losetup"_s, {u"-d"_s, device}); // gone already where it clears itself
        QFile standIn(imageFolder.filePath(u"stand-in.img"_s));
        if (!standIn.open(QIODevice::WriteOnly) || !standIn.resize(1 << 20))
            return u"no room for a stand-in image"_s;
        standIn.close();
        const QString taken = output(u"losetup"_s, {u"--find"_s, u"--show"_s, standIn.fileName()});
        const QString mounted = output(u"mount"_s, {u"-o"_s, u"loop"_s, image, mountPoint});
        QProcess::execute(u"losetup"_s, {u"-d"_s, taken});
        return mounted;
    }

private:
    // The program's standard output, trimmed; its error output for a failure.
    static QString output(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForFinished() || process.exitCode() != 0)
            return program + u" failed: "_s
                + QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    }

    QTemporaryDir imageFolder{QDir::tempPath() + u"/reliability-image-XXXXXX"_s};
    QString mountPoint;
};

// Flushes the case's file system alone, so that its free space is what it says.
void flush(const QDir &folder)
{
    const int fd = ::open(native(folder.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::syncfs(fd);
    ::close(fd);
}

// Writes until the file system says it is full.
void fillUp(const QDir &folder)
{
    QFile filler(folder.filePath(u"filler"_s));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(64 << 10, 'f');
    for (qint64 written = 1; written > 0;)
        written = filler.write(block);
    filler.close();
    flush(folder);
}

// A file's key as the conversion names its records after it: the file
// system's f_fsid, the inode, its generation and its birth time, in hex.
QString keyText(const QString &path)
{
    const QByteArray name = native(path);
    struct statfs where {};
    struct stat info {};
    struct statx born {};
    unsigned int generation = 0;
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fstatfs(fd, &where) != 0 || ::fstat(fd, &info) != 0
        || ::ioctl(fd, FS_IOC_GETVERSION, &generation) != 0)
        generation = 0;
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &born) != 0 || !(born.stx_mask & STATX_BTIME))
        born = {};
    ::close(fd);
    const quint64 fileSystem
        = quint64(quint32(where.f_fsid.__val[0])) << 32 | quint32(where.f_fsid.__val[1]);
    const qint64 birth = qint64(born.stx_btime.tv_sec) * 1000000000 + born.stx_btime.tv_nsec;
    return u"%1-%2-%3-%4"_s.arg(fileSystem != 0 ? fileSystem : quint64(info.st_dev), 0, 16)
        .arg(quint64(info.st_ino), 0, 16)
        .arg(generation, 0, 16)
        .arg(quint64(birth), 0, 16);
}

QString nameOf(const QDir &folder, const Entry &entry)
{
    return entry.keyOf.isEmpty() ? entry.name : entry.name + keyText(folder.filePath(entry.keyOf));
}

void layOut(const QDir &folder, const FaultCase &fault)
{
    // Room that the full btrfs gets back at the end: enough for the new
    // content and the copy of the old bytes, not for the file to grow.
    const QString gap = folder.filePath(u"gap"_s);
    if (fault.place == Place::FullBtrfs) {
        ASSERT_TRUE(WriteFileBytes(gap, QByteArray(4200 << 10, 'g')));
    }
    const QByteArray bytes = bytesBefore(fault.content, fault.lines);
    for (const Entry &entry : fault.layout) {
        const QByteArray path = native(folder.filePath(nameOf(folder, entry)));
        switch (entry.kind) {
        case Kind::File:
            ASSERT_TRUE(WriteFileBytes(folder.filePath(nameOf(folder, entry)), bytes));
            break;
        case Kind::Folder:
            ASSERT_EQ(::mkdir(path.constData(), 0755), 0) << entry.name.toStdString();
            break;
        case Kind::Link:
            ASSERT_EQ(::symlink(native(entry.target).constData(), path.constData()), 0);
            break;
        case Kind::HardLink:
            ASSERT_EQ(::link(native(folder.filePath(entry.target)).constData(), path.constData()),
                      0);
            break;
        case Kind::Fifo:
            ASSERT_EQ(::mkfifo(path.constData(), 0644), 0);
            break;
        }
        if (entry.aged) {
            const struct timespec past[2]
                = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), past, AT_SYMLINK_NOFOLLOW), 0);
        }
        for (const QByteArrayList &attribute : entry.attributes) {
            ASSERT_EQ(::setxattr(path.constData(), attribute[0].constData(),
                                 attribute[1].constData(), size_t(attribute[1].size()), 0),
                      0)
                << attribute[0].toStdString() << ": " << strerror(errno);
        }
    }
    // Owners, modes and ACLs last, and folders from the deepest, so that a
    // locked folder was filled first; an ACL after the mode, which would
    // change its mask.
    for (auto entry = fault.layout.rbegin(); entry != fault.layout.rend(); ++entry) {
        const QByteArray path = native(folder.filePath(nameOf(folder, *entry)));
        if (entry->kind == Kind::Link || entry->kind == Kind::HardLink)
            continue;
        if (entry->owner) {
            ASSERT_EQ(::chown(path.constData(), entry->owner->user, entry->owner->group), 0);
        }
        const mode_t mode = entry->mode != 0 ? entry->mode
            : entry->kind == Kind::Folder    ? 0755
                                             : 0644;
        ASSERT_EQ(::chmod(path.constData(), mode), 0);
        if (!entry->acl.isEmpty()) {
            ASSERT_EQ(
                QProcess::execute(u"setfacl"_s, entry->acl + QStringList{QFile::decodeName(path)}),
                0)
                << entry->acl.join(u' ').toStdString();
        }
    }
    for (const Entry &entry : fault.layout) {
        const QString path = folder.filePath(entry.name);
        if (!entry.capability.isEmpty()) {
            ASSERT_EQ(QProcess::execute(u"setcap"_s, {entry.capability, path}), 0);
        }
    }
    // Attributes last of all: an append-only folder takes no more names.
    for (auto entry = fault.layout.rbegin(); entry != fault.layout.rend(); ++entry) {
        if (!entry->chattr.isEmpty()) {
            ASSERT_EQ(QProcess::execute(u"chattr"_s, {entry->chattr, folder.filePath(entry->name)}),
                      0)
                << entry->chattr.toStdString();
        }
    }
    if (fault.place == Place::FullTmpfs || fault.place == Place::FullBtrfs) {
        fillUp(folder);
        if (testing::Test::HasFatalFailure())
            return;
        QFile::remove(gap);
        flush(folder);
    }
}

QString unavailable(const FaultCase &fault)
{
    if (const QString reason = ChildSetupUnavailable(fault.child); !reason.isEmpty())
        return reason;
    const auto needs
        = [&](auto test) { return std::any_of(fault.layout.begin(), fault.layout.end(), test); };
#ifdef TPL_SANITIZED
    if (fault.child.options.contains(u"--memory-limit"_s))
        return u"AddressSanitizer reserves more address space than any limit would leave"_s;
#endif
    if (::geteuid() != 0
        && (fault.bindMount || needs([](const Entry &entry) { return entry.owner.has_value(); })))
        return u"only root can give a file to another owner or bind-mount it"_s;
    if (needs([](const Entry &entry) { return !entry.acl.isEmpty(); })
        && QStandardPaths::findExecutable(u"setfacl"_s).isEmpty())
        return u"setfacl is not installed (Debian acl)"_s;
    if (needs([](const Entry &entry) { return !entry.capability.isEmpty(); })) {
        if (::geteuid() != 0)
            return u"only root can give a file a capability"_s;
        if (QStandardPaths::findExecutable(u"setcap"_s, {u"/usr/sbin"_s, u"/sbin"_s}).isEmpty())
            return u"setcap is not installed (Debian libcap2-bin)"_s;
    }
    if (needs([](const Entry &entry) { return !entry.chattr.isEmpty(); })
        && QStandardPaths::findExecutable(u"chattr"_s).isEmpty())
        return u"chattr is not installed (Debian e2fsprogs)"_s;
    return {};
}

// Lays out the case again in a folder of its own and runs it traced, for
// the call the options aim at.
QString aimedCall(const FaultCase &fault)
{
    if (fault.aim == Aim::None)
        return {};
    QTemporaryDir probe(QDir::tempPath() + u"/reliability-probe-XXXXXX"_s);
    ::chmod(native(probe.path()).constData(), 0755);
    // A state folder of its own, as empty as the real run's: the user's own
    // would add look-ups that shift the count.
    QTemporaryDir probeState(QDir::tempPath() + u"/reliability-state-XXXXXX"_s);
    ::chmod(native(probeState.path()).constData(), 01777);
    FaultCase plain = fault;
    plain.place = Place::TemporaryFolder;
    layOut(QDir(probe.path()), plain);
    ChildSetup setup = fault.child;
    setup.options = QStringList{u"--trace"_s};
    const QStringList calls
        = RunConversion(probe.path(), fault.path, setup, probeState.path()).calls();
    const qsizetype growth = calls.indexOf(u"fallocate"_s);
    qsizetype firstWrite = calls.size();
    for (const QString &name : WriteCalls)
        if (const qsizetype at = calls.indexOf(name); at >= 0)
            firstWrite = std::min(firstWrite, at);
    int found = 0;
    switch (fault.aim) {
    case Aim::None:
        break;
    case Aim::AfterLastRead:
        found = int(ReplacementPhaseStart(calls)) + 1;
        break;
    case Aim::TemporaryOpen:
        found = int(calls.first(firstWrite).count(u"openat"_s));
        break;
    case Aim::FirstWriteAfterGrowth:
        found = growth < 0 ? 0 : UseOfFirstAfter(calls, growth, WriteCalls);
        break;
    }
    EXPECT_GT(found, 0) << "the call aimed at is not in the traced run: "
                        << calls.join(u' ').toStdString();
    return QString::number(found);
}

// Each name that `after` has and `before` lacks matches one of the patterns,
// and each pattern one name. A copy of old bytes ("old-*") holds the
// case's old bytes: every case lays out one content.
void checkAdded(const FaultCase &fault, const Snapshot &before, const Snapshot &after,
                QStringList patterns)
{
    for (const auto &entry : after) {
        const QString &name = entry.first;
        if (before.count(name))
            continue;
        const auto match = std::find_if(
            patterns.begin(), patterns.end(), [&](const QString &pattern) {
                return ::fnmatch(native(pattern).constData(), native(name).constData(), FNM_PERIOD)
                    == 0;
            });
        if (match == patterns.end()) {
            ADD_FAILURE() << "left behind: " << name.toStdString();
            continue;
        }
        patterns.erase(match);
        if (name.contains(u"old-"_s)) {
            EXPECT_EQ(printable(entry.second.bytes, fault),
                      printable(bytesBefore(fault.content, fault.lines), fault))
                << name.toStdString() << " is not a copy of the old bytes";
        }
    }
    EXPECT_TRUE(patterns.isEmpty()) << "missing: " << patterns.join(u", "_s).toStdString();
}

void checkAfter(const FaultCase &fault, const Snapshot &before, const Snapshot &after)
{
    const QByteArray newBytes = bytesAfter(fault.content, fault.lines);
    for (const auto &[name, was] : before) {
        SCOPED_TRACE(name.toStdString());
        const auto found = after.find(name);
        if (fault.removed.contains(name)) {
            EXPECT_TRUE(found == after.end()) << "not removed";
            continue;
        }
        if (found == after.end()) {
            ADD_FAILURE() << "removed";
            continue;
        }
        const Facts &now = found->second;
        EXPECT_EQ(now.status.st_mode & S_IFMT, was.status.st_mode & S_IFMT)
            << "another kind of file";
        EXPECT_EQ(octal(now.status.st_mode), octal(was.status.st_mode));
        EXPECT_EQ(now.status.st_uid, was.status.st_uid);
        EXPECT_EQ(now.status.st_gid, was.status.st_gid);
        EXPECT_EQ(now.linkText, was.linkText);
        EXPECT_EQ(now.attributes, was.attributes) << "ACL or extended attributes changed";
        EXPECT_EQ(now.flags, was.flags) << "chattr's attributes changed";
        if (!S_ISREG(was.status.st_mode))
            continue;
        if (fault.torn.contains(name))
            continue;
        if (fault.converted.contains(name)) {
            EXPECT_EQ(printable(now.bytes, fault), printable(newBytes, fault));
            if (fault.inPlace) {
                EXPECT_EQ(now.status.st_ino, was.status.st_ino) << "not written in place";
            }
            continue;
        }
        EXPECT_EQ(printable(now.bytes, fault), printable(was.bytes, fault));
        if (fault.rewritten)
            continue;
        EXPECT_EQ(now.status.st_ino, was.status.st_ino) << "replaced";
        EXPECT_TRUE(sameTime(now.status.st_mtim, was.status.st_mtim)) << "written";
        EXPECT_TRUE(sameTime(now.status.st_ctim, was.status.st_ctim)) << "its inode was changed";
    }
    checkAdded(fault, before, after, fault.added);
}

QString copyName(const Snapshot &before, const Snapshot &after)
{
    for (const auto &[name, facts] : after)
        if (!before.count(name) && name.contains(u".tplconv-old-"_s))
            return name;
    return {};
}

const Owner Root{0, 0};
const Owner SomeoneElse{1234, 1234};
constexpr gid_t SharedGroup = 1234;

std::vector<Entry> oneFile(mode_t mode = 0, std::optional<Owner> owner = {})
{
    return {{u"t.ptm"_s, Kind::File, {}, mode, owner}};
}

std::vector<Entry> hardLinked()
{
    return {{u"t.ptm"_s}, {u"twin.ptm"_s, Kind::HardLink, u"t.ptm"_s}};
}

// t.ptm behind a chain of links: link1.ptm leads to link2.ptm, and so on.
std::vector<Entry> linkChain(int links)
{
    std::vector<Entry> layout{{u"t.ptm"_s}};
    for (int link = 1; link <= links; ++link)
        layout.push_back({u"link%1.ptm"_s.arg(link), Kind::Link,
                          link == links ? u"t.ptm"_s : u"link%1.ptm"_s.arg(link + 1)});
    return layout;
}

const QStringList Linked{u"t.ptm"_s, u"twin.ptm"_s};
const QString WriteCallNames = u"pwrite,copy_file_range"_s;
const QString Copy = u".tplconv-old-*"_s;
const QString Record = u".tplconv-rec-*"_s; // the facts beside the copy
const Owner Nobody{65534, 65534};

// Rows that tests/conversion covers in the same process (a missing file, a
// folder, a file no one may write, an already converted file left
// untouched) are not repeated here.
const FaultCase FaultCases[] = {
    // The disk fills up or a call fails while the new content is written:
    // the old content stays.
    {.name = "FileSizeLimit",
     .layout = oneFile(),
     .path = u"t.ptm"_s,
     .child = {.fileSizeLimit = 30},
     .message = u"Stream write error"_s},
    {.name = "FullTmpfs",
     .layout = oneFile(),
     .path = u"t.ptm"_s,
     .message = u"Stream write error"_s,
     .place = Place::FullTmpfs},
    {.name = "WriteNoSpace",
     .layout = oneFile(),
     .path = u"t.ptm"_s,
     .child = {.options = {u"--fail"_s, u"pwrite=ENOSPC@1"_s}},
     .message = u"Stream write error"_s},
    // A write that a signal interrupts, in the kernel, is tried again.
    {.name = "WriteInterrupted",
     .layout = oneFile(),
     .path = u"t.ptm"_s,
     .child = {.injections = {u"pwrite64,write:error=EINTR:when=1"_s}},
     .converted = {u"t.ptm"_s}},
    {.name = "FlushIoError",
     .layout = oneFile(),
     .path = u"t.ptm"_s,
     .child = {.options = {u"--fail"_s, u"fsync,fdatasync=EIO@1"_s}},
     .message = u"Stream write error"_s},
    // The rename is done: the path holds the whole new content, but it may
    // not survive a power cut, and the caller hears so.
    {.name = "FolderFlushIoError",
     .layout = oneFile(),
     .path = u"t.ptm"_s,
     .child = {.options = {u"--fail"_s, u"fsync,fdatasync=EIO@2"_s}},
     .message = u"Stream write error"_s,
     .converted = {u"t.ptm"_s}},
    // Less room than one piece of the file takes to read (1 MiB).
    {.name = "NotEnoughMemory",
     .layout = oneFile(),
     .path = u"t.ptm"_s,
     .child = {.options = {u"--memory-limit"_s, u"524288"_s}},
     .message = u"Not enough memory to convert file \"%1/t.ptm\"."_s,
     .lines = 65536},
    // Not even the message's text fits until the conversion has let go of its memory.
    {.name = "NoMemoryLeftAtAll",
     .layout = oneFile(),
     .path = u"t.ptm"_s,
     .child = {.options = {u"--memory-limit"_s, u"0"_s}},
     .message = u"Not enough memory to convert file \"%1/t.ptm\"."_s,
     .lines = 65536},

    // Another program: a lock, or a change after the read.
    {.name = "LockedByAnotherProgram",
     .layout = oneFile(),
     .path = u"t.ptm"_s,
     .message = u"Cannot open file \"%1/t.ptm\". The file is locked by another program"_s,
     .lockedByUs = {u"t.ptm"_s}},
    // A killed conversion's temporary file goes with the next conversion in
    // its folder; a live one stays: locked by the conversion writing it, or
    // so young (under a minute) that it may not be locked yet.
    {.name = "StaleTemporaryRemovedLiveOneKept",
     .layout = {{u"t.ptm"_s},
                {.name = u".tplconv-Stale1"_s, .aged = true},
                {.name = u".tplconv-Live12"_s, .aged = true},
                {u".tplconv-Young1"_s}},
     .path = u"t.ptm"_s,
     .converted = {u"t.ptm"_s},
     .removed = {u".tplconv-Stale1"_s},
     .lockedByUs = {u".tplconv-Live12"_s}},
    {.name = "AppendedAfterTheRead",
     .layout = oneFile(),
     .path = u"t.ptm"_s,
     .child = {.options = {u"--pause"_s, u"%n"_s}},
     .message
     = u"File \"%1/t.ptm\" was changed by another program while it was converted; it was left as it is."_s,
     .change = Change::Append,
     .aim = Aim::AfterLastRead,
     .rewritten = true}, // exchanged and exchanged back: its change time moves
    {.name = "AppendedAfterTheReadInPlace",
     .layout = hardLinked(),
     .path = u"t.ptm"_s,
     .child = {.options = {u"--pause"_s, u"%n"_s}},
     .message
     = u"File \"%1/t.ptm\" was changed by another program while it was converted; it was left as it is."_s,
     .change = Change::Append,
     .aim = Aim::AfterLastRead},
    {.name = "SwappedForALinkAfterTheRead",
     .layout = {{u"t.ptm"_s}, {u"other.ptm"_s}},
     .path = u"t.ptm"_s,
     .child = {.options = {u"--pause"_s, u"%n"_s}},
     .message
     = u"File \"%1/t.ptm\" was changed by another program while it was converted; it was left as it is."_s,
     .change = Change::SwapForLink,
     .aim = Aim::AfterLastRead},

    // Permissions.
    {.name = "NotWritableForUser",
     .layout = oneFile(0644, Root),
     .path = u"t.ptm"_s,
     .child = {.asNobody = true},
     .message = u"Cannot create file \"%1/t.ptm\". Permission denied"_s},
    {.name = "FolderAllowsNoNewFile",
     .layout
     = {{u"locked"_s, Kind::Folder, {}, 0555}, {u"locked/t.ptm"_s, Kind::File, {}, 0666, Root}},
     .path = u"locked/t.ptm"_s,
     .child = {.asNobody = true},
     .converted = {u"locked/t.ptm"_s},
     .inPlace = true},
    {.name = "FolderAllowsNoNewFileSizeLimit",
     .layout
     = {{u"locked"_s, Kind::Folder, {}, 0555}, {u"locked/t.ptm"_s, Kind::File, {}, 0666, Root}},
     .path = u"locked/t.ptm"_s,
     .child = {.fileSizeLimit = 30, .asNobody = true},
     .message = u"Stream write error"_s},
    // Another user's file in a sticky folder: the new file cannot be renamed over it.
    {.name = "StickyFolder",
     .layout
     = {{u"shared"_s, Kind::Folder, {}, 01777}, {u"shared/t.ptm"_s, Kind::File, {}, 0666, Root}},
     .path = u"shared/t.ptm"_s,
     .child = {.asNobody = true},
     .converted = {u"shared/t.ptm"_s},
     .inPlace = true},
    // Another user planted a record and a copy of "old bytes" under the
    // names a write in place of the owner's file would give them: neither is
    // used nor removed, the conversion says so, and the owner's copy takes
    // another name.
    {.name = "StickyFolderWithARecordPlantedByAnotherUser",
     .layout
     = {{u"shared"_s, Kind::Folder, {}, 01777},
        {u"shared/t.ptm"_s, Kind::File, {}, 0644, Nobody},
        {u"shared/twin.ptm"_s, Kind::HardLink, u"shared/t.ptm"_s},
        {.name = u"shared/.tplconv-rec-"_s, .owner = SomeoneElse, .keyOf = u"shared/t.ptm"_s},
        {.name = u"shared/.tplconv-old-"_s, .owner = SomeoneElse, .keyOf = u"shared/t.ptm"_s}},
     .path = u"shared/t.ptm"_s,
     .child = {.asNobody = true},
     .converted = {u"shared/t.ptm"_s, u"shared/twin.ptm"_s},
     .inPlace = true,
     .convertAgain = true,
     .ignored = 2},
    // A group's shared folder: a member converts another member's file, which keeps its owner.
    {.name = "AnotherUsersFileInASharedFolder",
     .layout = {{u"group"_s, Kind::Folder, {}, 02775, Owner{0, SharedGroup}},
                {u"group/t.ptm"_s, Kind::File, {}, 0664, SomeoneElse}},
     .path = u"group/t.ptm"_s,
     .child = {.asNobody = true, .group = SharedGroup},
     .converted = {u"group/t.ptm"_s},
     .inPlace = true},

    // Paths that lead to something other than a regular file, or nowhere.
    {.name = "UncleanPath",
     .path = u"./absent/../missing.ptm"_s,
     .message = u"Cannot open file \"%1/missing.ptm\". No such file or directory"_s},
    {.name = "Fifo",
     .layout = {{u"fifo.ptm"_s, Kind::Fifo}},
     .path = u"fifo.ptm"_s,
     .message = u"Cannot open file \"%1/fifo.ptm\". Not a regular file"_s},
    // A slash after a file's name asks for a folder, also in a link's target.
    {.name = "TrailingSlash",
     .layout = oneFile(),
     .path = u"t.ptm/"_s,
     .message = u"Cannot open file \"%1/t.ptm\". Not a directory"_s},
    {.name = "LinkWithTrailingSlash",
     .layout = {{u"t.ptm"_s}, {u"link.ptm"_s, Kind::Link, u"t.ptm/"_s}},
     .path = u"link.ptm"_s,
     .message = u"Cannot open file \"%1/link.ptm\". Not a directory"_s},
    {.name = "DanglingLink",
     .layout = {{u"dangling.ptm"_s, Kind::Link, u"nothing.ptm"_s}},
     .path = u"dangling.ptm"_s,
     .message = u"Cannot open file \"%1/dangling.ptm\". No such file or directory"_s},
    {.name = "LinkLoop",
     .layout = {{u"a.ptm"_s, Kind::Link, u"b.ptm"_s}, {u"b.ptm"_s, Kind::Link, u"a.ptm"_s}},
     .path = u"a.ptm"_s,
     .message = u"Cannot open file \"%1/a.ptm\". Too many levels of symbolic links"_s},
    {.name = "Device",
     .path = u"/dev/null"_s,
     .message = u"Cannot open file \"/dev/null\". Not a regular file"_s},
    // The kernel's own limit: 40 links are followed, a 41st is not.
    {.name = "FortyLinks",
     .layout = linkChain(40),
     .path = u"link1.ptm"_s,
     .converted = {u"t.ptm"_s}},
    {.name = "FortyOneLinks",
     .layout = linkChain(41),
     .path = u"link1.ptm"_s,
     .message = u"Cannot open file \"%1/link1.ptm\". Too many levels of symbolic links"_s},
    // As root, with nothing written: a kernel setting is no template.
    {.name = "ProcFile",
     .path = u"/proc/%p/comm"_s,
     .message = u"Cannot open file \"/proc/%p/comm\". Not a stored file (pseudo file system)"_s},
    {.name = "SysFile",
     .path = u"/sys/kernel/uevent_seqnum"_s,
     .message
     = u"Cannot open file \"/sys/kernel/uevent_seqnum\". Not a stored file (pseudo file system)"_s},

    // Links: the file they lead to is converted, and they stay links.
    {.name = "RelativeLink",
     .layout = {{u"t.ptm"_s}, {u"link.ptm"_s, Kind::Link, u"t.ptm"_s}},
     .path = u"link.ptm"_s,
     .converted = {u"t.ptm"_s}},
    {.name = "LinkChainIntoAnotherFolder",
     .layout = {{u"in"_s, Kind::Folder},
                {u"other"_s, Kind::Folder},
                {u"other/t.ptm"_s},
                {u"in/first.ptm"_s, Kind::Link, u"../second.ptm"_s},
                {u"second.ptm"_s, Kind::Link, u"other/t.ptm"_s}},
     .path = u"in/first.ptm"_s,
     .converted = {u"other/t.ptm"_s}},

    // Written in place, with a flushed copy of the old bytes until the new ones are flushed.
    {.name = "HardLinks",
     .layout = hardLinked(),
     .path = u"t.ptm"_s,
     .converted = Linked,
     .inPlace = true},
    // Renaming over a mount point fails with EBUSY; both names show the one file.
    {.name = "BindMountedFile",
     .layout = {{u"t.ptm"_s}, {u"source.ptm"_s}},
     .path = u"t.ptm"_s,
     .converted = {u"t.ptm"_s, u"source.ptm"_s},
     .inPlace = true,
     .bindMount = true},
    {.name = "RenameCrossDevice",
     .layout = oneFile(),
     .path = u"t.ptm"_s,
     .child = {.options = {u"--fail"_s, u"renameat2,renameat=EXDEV"_s}},
     .converted = {u"t.ptm"_s},
     .inPlace = true},
    {.name = "RenameBusy",
     .layout = oneFile(),
     .path = u"t.ptm"_s,
     .child = {.options = {u"--fail"_s, u"renameat2,renameat=EBUSY"_s}},
     .converted = {u"t.ptm"_s},
     .inPlace = true},
    {.name = "OwnerNotReproducible",
     .layout = oneFile(0640, SomeoneElse),
     .path = u"t.ptm"_s,
     .child = {.options = {u"--fail"_s, u"fchown=EPERM"_s}},
     .converted = {u"t.ptm"_s},
     .inPlace = true},
    {.name = "AttributesNotReproducible",
     .layout = {{.name = u"t.ptm"_s, .attributes = {{"user.origin", "catalogue"}}}},
     .path = u"t.ptm"_s,
     .child = {.options = {u"--fail"_s, u"fsetxattr=EOPNOTSUPP"_s}},
     .converted = {u"t.ptm"_s},
     .inPlace = true},
    {.name = "HardLinksSizeLimit",
     .layout = hardLinked(),
     .path = u"t.ptm"_s,
     .child = {.fileSizeLimit = 30},
     .message = u"Stream write error"_s,
     .rewritten = true},
    // No room for the file to grow, but room for its copy.
    {.name = "HardLinksFullBtrfs",
     .layout = hardLinked(),
     .path = u"t.ptm"_s,
     .message = u"Stream write error"_s,
     .lines = 65536,
     .place = Place::FullBtrfs,
     .rewritten = true}, // a failed fallocate still sets the file's times
    {.name = "InPlaceWriteFailsAndTheOldBytesGoBack",
     .layout = hardLinked(),
     .path = u"t.ptm"_s,
     .child = {.options = {u"--fail"_s, WriteCallNames + u"=EIO@%n"_s}},
     .message = u"Stream write error"_s,
     .aim = Aim::FirstWriteAfterGrowth,
     .rewritten = true},
    {.name = "InPlaceWriteAndRestoreFail",
     .layout = hardLinked(),
     .path = u"t.ptm"_s,
     .child = {.options = {u"--fail"_s, WriteCallNames + u"=EIO@%n+"_s}},
     .message
     = u"Stream write error. File \"%1/t.ptm\" could not be put back as it was; its old content is kept in \"%c\"."_s,
     .added = {Copy, Record},
     .addedToState = {u"journal-*"_s},
     .aim = Aim::FirstWriteAfterGrowth,
     .torn = Linked,
     .convertAgain = true},
    // Killed after the new bytes were written over the longer old ones, before
    // the tail was cut: the next conversion puts the old bytes back first.
    {.name = "KilledDuringTheInPlaceWrite",
     .layout = hardLinked(),
     .path = u"t.ptm"_s,
     .child = {.options = {u"--kill-at"_s, u"ftruncate@1"_s}},
     .added = {Copy, Record},
     .addedToState = {u"journal-*"_s},
     .content = Content::Shrinks,
     .torn = Linked,
     .endsBySignal = true,
     .convertAgain = true},

    // Likewise where the folder allows no copy beside the file: it waits in the state folder.
    {.name = "KilledDuringTheInPlaceWriteCopyInStateFolder",
     .layout
     = {{u"locked"_s, Kind::Folder, {}, 0555}, {u"locked/t.ptm"_s, Kind::File, {}, 0666, Root}},
     .path = u"locked/t.ptm"_s,
     .child = {.asNobody = true, .options = {u"--kill-at"_s, u"ftruncate@1"_s}},
     .addedToState = {u"old-*"_s, u"journal-*"_s},
     .content = Content::Shrinks,
     .torn = {u"locked/t.ptm"_s},
     .endsBySignal = true,
     .convertAgain = true},

    // Owner, group, the whole mode, ACL and attributes are kept exactly.
    {.name = "OwnerAndSetGroupId",
     .layout = oneFile(02664, SomeoneElse),
     .path = u"t.ptm"_s,
     .converted = {u"t.ptm"_s}},
    {.name = "OwnerAndSetIdExecutable",
     .layout = oneFile(06775, SomeoneElse),
     .path = u"t.ptm"_s,
     .converted = {u"t.ptm"_s}},
    {.name = "Mode0640", .layout = oneFile(0640), .path = u"t.ptm"_s, .converted = {u"t.ptm"_s}},
    // The mask allows less than the named user's entry: fchmod must not widen the group bits.
    {.name = "AccessControlList",
     .layout = {{.name = u"t.ptm"_s, .mode = 0640, .acl = {u"-m"_s, u"u:1234:rw,g:1234:r,m::r"_s}}},
     .path = u"t.ptm"_s,
     .converted = {u"t.ptm"_s}},
    {.name = "ExtendedAttributes",
     .layout
     = {{.name = u"t.ptm"_s,
         .attributes = {{"user.origin", "catalogue"}, {"user.binary", QByteArray("\0\xFF", 2)}}}},
     .path = u"t.ptm"_s,
     .converted = {u"t.ptm"_s}},
    // A private file in a folder whose default ACL lets others read: it stays private.
    {.name = "FolderDefaultAclNotInherited",
     .layout
     = {{.name = u"open"_s, .kind = Kind::Folder, .acl = {u"-d"_s, u"-m"_s, u"u:1234:rwx,o::r"_s}},
        {.name = u"open/t.ptm"_s, .mode = 0600}},
     .path = u"open/t.ptm"_s,
     .converted = {u"open/t.ptm"_s}},

    // A termination signal while the new content is written leaves no file behind.
    {.name = "TerminatedWhileWriting",
     .layout = oneFile(),
     .path = u"t.ptm"_s,
     .child = {.options = {u"--raise"_s, u"TERM:pwrite@1"_s}},
     .endsBySignal = true},
    // Where the file system has no unnamed files, the named one is removed
    // by the signal's handler.
    {.name = "TerminatedWhileWritingANamedFile",
     .layout = oneFile(),
     .path = u"t.ptm"_s,
     .child
     = {.options = {u"--fail"_s, u"openat=EOPNOTSUPP@%n"_s, u"--raise"_s, u"TERM:pwrite@1"_s}},
     .aim = Aim::TemporaryOpen,
     .endsBySignal = true},
    {.name = "InterruptedWhileWritingANamedFile",
     .layout = oneFile(),
     .path = u"t.ptm"_s,
     .child
     = {.options = {u"--fail"_s, u"openat=EOPNOTSUPP@%n"_s, u"--raise"_s, u"INT:pwrite@1"_s}},
     .aim = Aim::TemporaryOpen,
     .endsBySignal = true},
    {.name = "HungUpWhileWritingANamedFile",
     .layout = oneFile(),
     .path = u"t.ptm"_s,
     .child
     = {.options = {u"--fail"_s, u"openat=EOPNOTSUPP@%n"_s, u"--raise"_s, u"HUP:pwrite@1"_s}},
     .aim = Aim::TemporaryOpen,
     .endsBySignal = true},
    {.name = "NamedTemporaryFile",
     .layout = oneFile(),
     .path = u"t.ptm"_s,
     .child = {.options = {u"--fail"_s, u"openat=EOPNOTSUPP@%n"_s}},
     .converted = {u"t.ptm"_s},
     .aim = Aim::TemporaryOpen},

    // The exchange of names, and the check of the file it took out of the
    // path: an edit that lands just before it is seen, even one that keeps
    // the size and times, and the exchange is undone.
    {.name = "AppendedJustBeforeTheExchange",
     .layout = oneFile(),
     .path = u"t.ptm"_s,
     .child = {.options = {u"--pause"_s, u"renameat2@1"_s}},
     .message
     = u"File \"%1/t.ptm\" was changed by another program while it was converted; it was left as it is."_s,
     .change = Change::Append,
     .rewritten = true},
    {.name = "RewrittenKeepingSizeAndTimesJustBeforeTheExchange",
     .layout = oneFile(),
     .path = u"t.ptm"_s,
     .child = {.options = {u"--pause"_s, u"renameat2@1"_s}},
     .message
     = u"File \"%1/t.ptm\" was changed by another program while it was converted; it was left as it is."_s,
     .change = Change::Rewrite,
     .rewritten = true},
    // A file system without the exchange: checked, then renamed.
    {.name = "ExchangeUnsupported",
     .layout = oneFile(),
     .path = u"t.ptm"_s,
     .child = {.options = {u"--fail"_s, u"renameat2=EINVAL"_s}},
     .converted = {u"t.ptm"_s}},

    // chattr's attributes, on ext4. An append-only folder takes new names
    // but never lets them go: the file is written in place, its copy waits
    // in the state folder, and nothing stays behind.
    {.name = "AppendOnlyFolder",
     .layout = {{.name = u"a"_s, .kind = Kind::Folder, .chattr = u"+a"_s}, {.name = u"a/t.ptm"_s}},
     .path = u"a/t.ptm"_s,
     .converted = {u"a/t.ptm"_s},
     .place = Place::Ext4,
     .inPlace = true},
    {.name = "AppendOnlyFile",
     .layout = {{.name = u"t.ptm"_s, .chattr = u"+a"_s}},
     .path = u"t.ptm"_s,
     .message = u"Cannot create file \"%1/t.ptm\". Operation not permitted"_s,
     .place = Place::Ext4},
    {.name = "ImmutableFile",
     .layout = {{.name = u"t.ptm"_s, .chattr = u"+i"_s}},
     .path = u"t.ptm"_s,
     .message = u"Cannot create file \"%1/t.ptm\". Operation not permitted"_s,
     .place = Place::Ext4},
    // No dump, no access times, synchronous: the new file is given them.
    {.name = "UserAttributesKept",
     .layout = {{.name = u"t.ptm"_s, .chattr = u"+dAS"_s}},
     .path = u"t.ptm"_s,
     .converted = {u"t.ptm"_s},
     .place = Place::Ext4},
    {.name = "UserAttributesKeptInPlace",
     .layout
     = {{.name = u"t.ptm"_s, .chattr = u"+dAS"_s}, {u"twin.ptm"_s, Kind::HardLink, u"t.ptm"_s}},
     .path = u"t.ptm"_s,
     .converted = Linked,
     .place = Place::Ext4,
     .inPlace = true},
    // A finished write whose copy cannot be removed says so; the next
    // conversion never puts that copy back, and removes it.
    {.name = "CopyThatCannotBeRemoved",
     .layout = hardLinked(),
     .path = u"t.ptm"_s,
     .child = {.options = {u"--fail"_s, u"unlinkat=EPERM"_s}},
     .converted = Linked,
     .added = {Copy, Record},
     .addedToState = {u"journal-*"_s},
     .inPlace = true,
     .convertAgain = true,
     .copyLeft = true},
    // Where neither the folder nor the state folder can take the copy of
    // the old bytes, an in-place write is refused: /tmp does not survive a
    // restart.
    {.name = "NoPlaceForTheCopy",
     .layout
     = {{u"locked"_s, Kind::Folder, {}, 0555}, {u"locked/t.ptm"_s, Kind::File, {}, 0666, Root}},
     .path = u"locked/t.ptm"_s,
     .child = {.asNobody = true},
     .message
     = u"Cannot create file \"%1/locked/t.ptm\". Writing it in place needs a copy of its old bytes where a restart keeps it, beside it or in \"%s/template-converter\", and neither can be written"_s,
     .stateUnwritable = true},

    // A file only in an overlay's lower layer: deciding that it may be
    // written copies nothing up.
    {.name = "OverlayLowerLayer",
     .layout = oneFile(),
     .path = u"t.ptm"_s,
     .converted = {u"t.ptm"_s},
     .place = Place::Overlay},
    // A lower file with several names: the copy-up gives the name written
    // an inode of its own (the overlay parts it from the others, which keep
    // the lower file and its old bytes), and it is converted all the same.
    {.name = "OverlayLowerLayerHardLinked",
     .layout = hardLinked(),
     .path = u"t.ptm"_s,
     .converted = {u"t.ptm"_s},
     .place = Place::Overlay},
    {.name = "OverlayLowerLayerAlreadyConverted",
     .layout = oneFile(),
     .path = u"t.ptm"_s,
     .content = Content::Converted,
     .place = Place::Overlay},

    // What a write in place takes from a file (the kernel clears set-id bits
    // and the capability on every write) is put back, as root and as the
    // owner; a capability that only root could put back is refused.
    {.name = "SetIdBitsInPlace",
     .layout = {{u"t.ptm"_s, Kind::File, {}, 06775, SomeoneElse},
                {u"twin.ptm"_s, Kind::HardLink, u"t.ptm"_s}},
     .path = u"t.ptm"_s,
     .converted = Linked,
     .inPlace = true},
    {.name = "Capability",
     .layout = {{.name = u"t.ptm"_s, .mode = 0755, .capability = u"cap_net_bind_service+ep"_s}},
     .path = u"t.ptm"_s,
     .converted = {u"t.ptm"_s}},
    {.name = "CapabilityInPlace",
     .layout = {{.name = u"t.ptm"_s, .mode = 0755, .capability = u"cap_net_bind_service+ep"_s},
                {u"twin.ptm"_s, Kind::HardLink, u"t.ptm"_s}},
     .path = u"t.ptm"_s,
     .converted = Linked,
     .inPlace = true},
    {.name = "SetIdBitsInPlaceAsOwner",
     .layout
     = {{u"t.ptm"_s, Kind::File, {}, 06755, Nobody}, {u"twin.ptm"_s, Kind::HardLink, u"t.ptm"_s}},
     .path = u"t.ptm"_s,
     .child = {.asNobody = true},
     .converted = Linked,
     .inPlace = true},
    {.name = "CapabilityAsOwnerIsRefused",
     .layout = {{.name = u"t.ptm"_s,
                 .mode = 0755,
                 .owner = Nobody,
                 .capability = u"cap_net_bind_service+ep"_s}},
     .path = u"t.ptm"_s,
     .child = {.asNobody = true},
     .message = u"Cannot create file \"%1/t.ptm\". Operation not permitted"_s},
};

class FaultTest : public testing::TestWithParam<FaultCase>
{};

} // namespace

TEST_P(FaultTest, LeavesOldOrWholeNewContent)
{
    const FaultCase &fault = GetParam();
    if (const QString reason = unavailable(fault); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();

    QTemporaryDir temporary(QDir::tempPath() + u"/reliability-XXXXXX"_s);
    QTemporaryDir stateHome(QDir::tempPath() + u"/reliability-state-XXXXXX"_s);
    ASSERT_TRUE(temporary.isValid() && stateHome.isValid());
    const QDir folder(temporary.path());
    Mount mount;
    if (const QString reason = mount.mountOn(folder.path(), fault.place); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    // Another user must get through to the files, and may keep its state.
    ASSERT_EQ(::chmod(native(folder.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(native(stateHome.path()).constData(), fault.stateUnwritable ? 0755 : 01777),
              0);
    layOut(folder, fault);
    if (HasFatalFailure())
        return;
    if (fault.place == Place::Overlay) {
        if (const QString reason = mount.overlayOn(folder.path()); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
    }

    const QString n = aimedCall(fault);
    ChildSetup setup = fault.child;
    for (QString &option : setup.options)
        option.replace(u"%n"_s, n);
    const QString pid = QString::number(::getpid());
    const QString path = QString(fault.path).replace(u"%p"_s, pid);

    std::vector<std::unique_ptr<QFile>> locks;
    for (const QString &name : fault.lockedByUs) {
        locks.push_back(std::make_unique<QFile>(folder.filePath(name)));
        ASSERT_TRUE(locks.back()->open(QIODevice::ReadOnly));
        ASSERT_EQ(::flock(locks.back()->handle(), LOCK_EX | LOCK_NB), 0);
    }
    const QString target = folder.filePath(u"t.ptm"_s);
    if (fault.bindMount) {
        if (::mount(native(folder.filePath(u"source.ptm"_s)).constData(),
                    native(target).constData(), nullptr, MS_BIND, nullptr)
            != 0)
            GTEST_SKIP() << "a file cannot be bind-mounted here: " << strerror(errno);
    }
    const QByteArray procBefore = path.startsWith(u"/proc/"_s) ? readAll(path) : QByteArray();

    Snapshot before = snapshotOf(folder);
    const auto change = [&] {
        if (fault.change == Change::Append) {
            QFile file(target);
            EXPECT_TRUE(file.open(QIODevice::Append) && file.write("appended\n") == 9);
        } else if (fault.change == Change::SwapForLink) {
            EXPECT_TRUE(QFile::rename(target, folder.filePath(u"moved.ptm"_s)));
            EXPECT_TRUE(QFile::link(u"other.ptm"_s, target));
        } else if (fault.change == Change::Rewrite) {
            struct stat was {};
            EXPECT_EQ(::stat(native(target).constData(), &was), 0);
            const int fd = ::open(native(target).constData(), O_WRONLY | O_CLOEXEC);
            EXPECT_EQ(::pwrite(fd, "[", 1, 0), 1);
            const struct timespec times[2] = {was.st_atim, was.st_mtim};
            EXPECT_EQ(::futimens(fd, times), 0);
            ::close(fd);
        }
        before = snapshotOf(folder);
        // The conversion's own temporary file, named for the exchange, is no layout.
        std::erase_if(before, [](const auto &entry) {
            return entry.first.startsWith(u".tplconv-"_s) && entry.first.size() == 15;
        });
    };
    const ChildOutcome outcome
        = RunConversion(folder.path(), path, setup, stateHome.path(), change);
    const Snapshot after = snapshotOf(folder);
    if (fault.bindMount)
        ::umount2(native(target).constData(), MNT_DETACH);

    ASSERT_TRUE(outcome.started);
    ASSERT_TRUE(outcome.finished) << "the conversion blocked";
    EXPECT_EQ(outcome.crashed, fault.endsBySignal) << outcome.errors.toStdString();
    QString message = QString(fault.message)
                          .replace(u"%1"_s, folder.path())
                          .replace(u"%p"_s, pid)
                          .replace(u"%s"_s, stateHome.path())
                          .replace(u"%c"_s, folder.filePath(copyName(before, after)));
    if (!message.isEmpty())
        message += u'\n';
    EXPECT_EQ(outcome.errors.toStdString(), message.toStdString());
    if (!fault.endsBySignal) {
        EXPECT_EQ(outcome.exitCode, fault.message.isEmpty() ? 0 : 1);
    }
    if (fault.content == Content::Converted && fault.message.isEmpty()) {
        EXPECT_TRUE(outcome.output.contains(u"result unchanged"_s))
            << outcome.output.join(u'\n').toStdString();
    }
    const bool saysLeft
        = std::any_of(outcome.output.begin(), outcome.output.end(),
                      [](const QString &line) { return line.startsWith(u"left "_s); });
    EXPECT_EQ(saysLeft, fault.copyLeft) << outcome.output.join(u'\n').toStdString();
    EXPECT_EQ(outcome.output.filter(QRegularExpression(u"^ignored "_s)).size(), fault.ignored)
        << outcome.output.join(u'\n').toStdString();
    if (!procBefore.isEmpty()) {
        EXPECT_EQ(readAll(path), procBefore) << "a kernel setting was written";
    }

    const QDir state(stateHome.path() + u"/template-converter"_s);
    checkAfter(fault, before, after);
    {
        SCOPED_TRACE("the state folder");
        checkAdded(fault, {}, snapshotOf(state), fault.addedToState);
    }

    if (fault.convertAgain) {
        // The same user, with no fault.
        const ChildSetup plain{.asNobody = fault.child.asNobody, .group = fault.child.group};
        const ChildOutcome again = RunConversion(folder.path(), path, plain, stateHome.path());
        EXPECT_EQ(again.errors.toStdString(), "");
        FaultCase converted = fault;
        converted.converted += fault.torn;
        converted.torn.clear();
        converted.added.clear();
        SCOPED_TRACE("after a second conversion");
        checkAfter(converted, before, snapshotOf(folder));
        checkAdded(fault, {}, snapshotOf(state), {});
    }

    // Lets a user who is not root remove what the case locked.
    for (const Entry &entry : fault.layout)
        if (entry.kind == Kind::Folder)
            ::chmod(native(folder.filePath(entry.name)).constData(), 0700);
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultTest, testing::ValuesIn(FaultCases),
                         [](const testing::TestParamInfo<FaultCase> &row) {
                             return row.param.name;
                         });

// A folder more than PATH_MAX deep below a temporary one, made and reached
// through folder descriptors.
class DeepFolder
{
public:
    DeepFolder()
    {
        const QByteArray part(250, 'd');
        fd = ::open(native(temporary.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        for (int depth = 0; depth < 20 && fd >= 0; ++depth) {
            const int deeper = ::mkdirat(fd, part.constData(), 0755) == 0
                ? ::openat(fd, part.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC)
                : -1;
            ::close(fd);
            fd = deeper;
            relative += QString::fromLatin1(part) + u'/';
        }
    }
    // Qt's removal works with whole paths, too long here; rm goes folder by folder.
    ~DeepFolder()
    {
        if (fd >= 0)
            ::close(fd);
        QProcess::execute(u"rm"_s, {u"-rf"_s, u"--"_s, temporary.path()});
    }
    DeepFolder(const DeepFolder &) = delete;
    DeepFolder &operator=(const DeepFolder &) = delete;

    bool valid() const { return temporary.isValid() && fd >= 0 && relative.size() > PATH_MAX; }
    QString top() const { return temporary.path(); }
    // From top() to the deep folder, ending in a slash.
    const QString &path() const { return relative; }

    bool write(const char *name, const QByteArray &bytes) const
    {
        const int file = ::openat(fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        const bool written
            = file >= 0 && ::write(file, bytes.constData(), size_t(bytes.size())) == bytes.size();
        if (file >= 0)
            ::close(file);
        return written;
    }
    QByteArray read(const char *name) const
    {
        QFile file;
        const int opened = ::openat(fd, name, O_RDONLY | O_CLOEXEC);
        return opened >= 0 && file.open(opened, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)
            ? file.readAll()
            : QByteArray("<unreadable>");
    }
    QStringList names() const
    {
        QStringList found;
        if (DIR *entries = ::fdopendir(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))) {
            while (const dirent *entry = ::readdir(entries))
                found << QFile::decodeName(entry->d_name);
            ::closedir(entries);
        }
        found.sort();
        return found;
    }

private:
    QTemporaryDir temporary{QDir::tempPath() + u"/reliability-XXXXXX"_s};
    int fd = -1;
    QString relative;
};

// A path longer than PATH_MAX: the conversion must reach the file through
// folder descriptors, and its message still names the whole path. A walk
// reaches it as well, every folder opened through the one above it, and
// names a folder it cannot read.
TEST(LongPath, IsConvertedWalkedAndNamedInFull)
{
    const DeepFolder deep;
    ASSERT_TRUE(deep.valid());
    ASSERT_TRUE(deep.write("t.ptm", GrowingLine) && deep.write("w.ptm", GrowingLine));
    const QString state = deep.top() + u"/state"_s;

    const ChildOutcome converted = RunConversion(deep.top(), deep.path() + u"t.ptm"_s, {}, state);
    EXPECT_EQ(converted.errors.toStdString(), "");
    EXPECT_TRUE(deep.read("t.ptm") == bytesAfter(Content::Grows, 1)) << "not converted";
    const ChildOutcome missing
        = RunConversion(deep.top(), deep.path() + u"missing.ptm"_s, {}, state);
    EXPECT_EQ(missing.errors,
              u"Cannot open file \"%1/%2missing.ptm\". No such file or directory\n"_s.arg(
                  deep.top(), deep.path()));

    const ChildOutcome walked
        = RunConversion(deep.top(), u"."_s, {.options = {u"--recursive"_s}}, state);
    EXPECT_EQ(walked.errors.toStdString(), "");
    EXPECT_EQ(
        walked.output.join(u'\n'),
        u"file ./%1t.ptm\nresult unchanged\nfile ./%1w.ptm\nresult changed"_s.arg(deep.path()));
    EXPECT_TRUE(deep.read("w.ptm") == bytesAfter(Content::Grows, 1)) << "not converted";
    // The second folder's listing fails (the first is the walk's start).
    const ChildOutcome unread
        = RunConversion(deep.top(), u"."_s,
                        {.options = {u"--recursive"_s, u"--fail"_s, u"listFolder=EIO@2"_s}}, state);
    EXPECT_EQ(unread.errors,
              u"Cannot read folder \"%1/%2\". Input/output error\n"_s.arg(deep.top(),
                                                                          deep.path().left(250)));
    EXPECT_EQ(unread.exitCode, 1);

    // Nothing else was left in the deepest folder.
    EXPECT_EQ(deep.names().join(u' ').toStdString(), ". .. t.ptm w.ptm");
}

// Two conversions of one hard-linked file at once: the second is refused
// while the first holds the file, which the first then converts whole.
TEST(TwoConversions, TheSecondIsRefusedWhileTheFirstRuns)
{
    QTemporaryDir temporary(QDir::tempPath() + u"/reliability-XXXXXX"_s);
    QTemporaryDir stateHome(QDir::tempPath() + u"/reliability-state-XXXXXX"_s);
    ASSERT_TRUE(temporary.isValid() && stateHome.isValid());
    const QDir folder(temporary.path());
    ASSERT_TRUE(WriteFileBytes(folder.filePath(u"t.ptm"_s), GrowingLine));
    ASSERT_EQ(::link(native(folder.filePath(u"t.ptm"_s)).constData(),
                     native(folder.filePath(u"twin.ptm"_s)).constData()),
              0);

    ChildOutcome second;
    const ChildOutcome first = RunConversion(
        folder.path(), u"t.ptm"_s, {.options = {u"--pause"_s, u"pwrite@1"_s}}, stateHome.path(),
        [&] { second = RunConversion(folder.path(), u"twin.ptm"_s, {}, stateHome.path()); });

    EXPECT_EQ(second.errors,
              u"Cannot open file \"%1/twin.ptm\". The file is locked by another program\n"_s.arg(
                  folder.path()));
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(first.errors.toStdString(), "");
    EXPECT_EQ(first.exitCode, 0);
    for (const QString &name : {u"t.ptm"_s, u"twin.ptm"_s}) {
        EXPECT_TRUE(readAll(folder.filePath(name)) == bytesAfter(Content::Grows, 1))
            << name.toStdString() << " not converted";
    }
    EXPECT_EQ(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                  .join(u' ')
                  .toStdString(),
              "t.ptm twin.ptm");
}

// A folder on an ext4 image of its own, with a state folder beside.
class OnExt4 : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temporary.isValid() && stateHome.isValid());
        if (const QString reason = mount.mountOn(folder.path(), Place::Ext4); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
    }

    QTemporaryDir temporary{QDir::tempPath() + u"/reliability-XXXXXX"_s};
    QTemporaryDir stateHome{QDir::tempPath() + u"/reliability-state-XXXXXX"_s};
    const QDir folder{temporary.path()};
    Mount mount;
};

// What an interrupted in-place write leaves is found by the file's key, not
// by the device number its disk happens to have: attached again under
// another number, the torn file is put back first, through any of its names.
TEST_F(OnExt4, InterruptedWriteIsFoundWhenTheDiskIsAttachedAgain)
{
    const QByteArray before = bytesBefore(Content::Shrinks, 1);
    ASSERT_TRUE(folder.mkdir(u"other"_s));
    ASSERT_TRUE(WriteFileBytes(folder.filePath(u"t.ptm"_s), before));
    ASSERT_EQ(::link(native(folder.filePath(u"t.ptm"_s)).constData(),
                     native(folder.filePath(u"other/twin.ptm"_s)).constData()),
              0);
    const ChildOutcome killed
        = RunConversion(folder.path(), u"t.ptm"_s, {.options = {u"--kill-at"_s, u"ftruncate@1"_s}},
                        stateHome.path());
    ASSERT_TRUE(killed.crashed);
    ASSERT_NE(readAll(folder.filePath(u"t.ptm"_s)), before) << "the write was not under way";

    struct stat was {
    }, now{};
    ASSERT_EQ(::stat(native(folder.path()).constData(), &was), 0);
    if (const QString reason = mount.reattach(); !reason.isEmpty())
        FAIL() << reason.toStdString();
    ASSERT_EQ(::stat(native(folder.path()).constData(), &now), 0);
    ASSERT_NE(was.st_dev, now.st_dev) << "attached under the same number";

    const ChildOutcome again
        = RunConversion(folder.path(), u"other/twin.ptm"_s, {}, stateHome.path());
    EXPECT_EQ(again.errors.toStdString(), "");
    const QByteArray after = bytesAfter(Content::Shrinks, 1);
    EXPECT_TRUE(readAll(folder.filePath(u"t.ptm"_s)) == after) << "not put back, then converted";
    EXPECT_TRUE(readAll(folder.filePath(u"other/twin.ptm"_s)) == after);
    EXPECT_EQ(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                  .join(u' ')
                  .toStdString(),
              "lost+found other t.ptm");
    EXPECT_TRUE(QDir(stateHome.filePath(u"template-converter"_s))
                    .entryList(QDir::Files | QDir::Hidden)
                    .isEmpty());
}

// A record left by a killed write whose file is gone, its inode since
// given to a new file: that file is converted as any other, and the record
// and copy of the file that is gone stay as they are. Where the file
// system keeps a generation or a birth time, the new file has another key;
// where it keeps neither (made so through the seam), its bytes tell.
class ReusedInode : public OnExt4, public testing::WithParamInterface<bool>
{};

TEST_P(ReusedInode, NeverMatchesAnotherFilesRecord)
{
    const bool keyless = GetParam();
    const QStringList noKey = keyless
        ? QStringList{u"--fail"_s, u"statx=ENOSYS"_s, u"--fail"_s, u"ioctl=ENOTTY"_s}
        : QStringList{};
    const QString old = folder.filePath(u"old.ptm"_s);
    ASSERT_TRUE(WriteFileBytes(old, bytesBefore(Content::Shrinks, 1)));
    ASSERT_EQ(::link(native(old).constData(), native(folder.filePath(u"twin.ptm"_s)).constData()),
              0);
    struct stat oldInfo {
    }, newInfo{};
    ASSERT_EQ(::stat(native(old).constData(), &oldInfo), 0);
    const ChildOutcome killed = RunConversion(
        folder.path(), u"old.ptm"_s,
        {.options = noKey + QStringList{u"--kill-at"_s, u"ftruncate@1"_s}}, stateHome.path());
    ASSERT_TRUE(killed.crashed);
    ASSERT_TRUE(QFile::remove(old) && QFile::remove(folder.filePath(u"twin.ptm"_s)));
    const QStringList left
        = folder.entryList({u".tplconv-*"_s}, QDir::Files | QDir::Hidden, QDir::Name);
    ASSERT_EQ(left.size(), 2) << left.join(u' ').toStdString();

    const QString reused = folder.filePath(u"new.ptm"_s);
    ASSERT_TRUE(WriteFileBytes(reused, GrowingLine));
    ASSERT_EQ(::stat(native(reused).constData(), &newInfo), 0);
    if (newInfo.st_ino != oldInfo.st_ino)
        GTEST_SKIP() << "the file system gave the new file another inode";

    const ChildOutcome converted
        = RunConversion(folder.path(), u"new.ptm"_s, {.options = noKey}, stateHome.path());
    EXPECT_EQ(converted.errors.toStdString(), "");
    EXPECT_TRUE(readAll(reused) == bytesAfter(Content::Grows, 1)) << "not converted";
    EXPECT_EQ(folder.entryList({u".tplconv-*"_s}, QDir::Files | QDir::Hidden, QDir::Name), left);
}

INSTANTIATE_TEST_SUITE_P(Keys, ReusedInode, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &row) {
                             return row.param ? "WithoutGenerationOrBirth" : "WithGeneration";
                         });

// Names swapped for links after the walk, by another user who owns the
// tree: a file for a link to a file outside it, a folder for a link to a
// folder outside it. Both are refused, never followed; the rest converts.
TEST(Walk, ANameSwappedForALinkAfterTheWalkIsRefused)
{
    QTemporaryDir temporary(QDir::tempPath() + u"/reliability-XXXXXX"_s);
    ASSERT_TRUE(temporary.isValid());
    const QDir folder(temporary.path());
    for (const QString &name : {u"tree"_s, u"tree/sub"_s, u"outside"_s})
        ASSERT_TRUE(folder.mkdir(name));
    for (const QString &name : {u"tree/a.ptm"_s, u"tree/z.ptm"_s, u"tree/sub/y.ptm"_s,
                                u"outside/secret.ptm"_s, u"outside/y.ptm"_s})
        ASSERT_TRUE(WriteFileBytes(folder.filePath(name), GrowingLine));
    const auto swap = [&] {
        EXPECT_TRUE(QFile::remove(folder.filePath(u"tree/z.ptm"_s)));
        EXPECT_TRUE(QFile::link(u"../outside/secret.ptm"_s, folder.filePath(u"tree/z.ptm"_s)));
        EXPECT_TRUE(QDir(folder.filePath(u"tree/sub"_s)).removeRecursively());
        EXPECT_TRUE(QFile::link(u"../outside"_s, folder.filePath(u"tree/sub"_s)));
    };
    // Paused at the first file's lock: the walk is over, no conversion has begun.
    const ChildOutcome outcome = RunConversion(
        folder.path(), u"tree"_s, {.options = {u"--recursive"_s, u"--pause"_s, u"flock@1"_s}},
        folder.filePath(u"state"_s), swap);
    const QString refused = u"Cannot open file \"%1/%2\". It is a symbolic link now, and links "
                            u"met in a folder are not followed\n"_s;
    EXPECT_EQ(outcome.errors,
              refused.arg(folder.path(), u"tree/sub/y.ptm"_s)
                  + refused.arg(folder.path(), u"tree/z.ptm"_s));
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_TRUE(readAll(folder.filePath(u"tree/a.ptm"_s)) == bytesAfter(Content::Grows, 1));
    for (const QString &name : {u"outside/secret.ptm"_s, u"outside/y.ptm"_s})
        EXPECT_TRUE(readAll(folder.filePath(name)) == GrowingLine) << name.toStdString();
}
