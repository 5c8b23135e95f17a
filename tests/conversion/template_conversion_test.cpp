#include "reference_model.h"
#include "template_conversion.h"
#include "test_printing.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

class TemplateFile : public testing::Test
{
protected:
    QString path(const QString &name) const { return dir.filePath(name); }

    QString write(const QByteArray &bytes, const QString &name = u"t.ptm"_qs) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    static QByteArray read(const QString &path)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        return file.readAll();
    }

    static QByteArray convert(const QString &path, bool people = false)
    {
        ConvertTemplateFile(path, people);
        return read(path);
    }

    static QString failure(const QString &path)
    {
        try {
            ConvertTemplateFile(path, false);
        } catch (const FileError &error) {
            return error.message();
        }
        return u"no failure"_qs;
    }

    QTemporaryDir dir;
};

struct Conversion {
    QByteArray input;
    bool people;
    QByteArray output;
};

class ConvertTemplateFileTest : public TemplateFile,
                                public testing::WithParamInterface<Conversion> {};

TEST_P(ConvertTemplateFileTest, WritesUtf16WithCrLfAndNamedTags)
{
    const Conversion &c = GetParam();
    const QString file = write(c.input);
    const QByteArray once = convert(file, c.people);
    EXPECT_EQ(once, c.output);
    EXPECT_EQ(convert(file, c.people), once) << "a second pass changed the file";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertTemplateFileTest,
    testing::Values(
        Conversion{"", false, "\xFF\xFE"},
        Conversion{"A", false, QByteArray("\xFF\xFE" "A\0\r\0\n\0", 8)},
        Conversion{"x\ny", false, ConvertedBytes(u"x\r\ny\r\n")},
        Conversion{"x\ry", false, ConvertedBytes(u"x\r\ny\r\n")},
        Conversion{"x\r\ny", false, ConvertedBytes(u"x\r\ny\r\n")},
        Conversion{"x\n\ry", false, ConvertedBytes(u"x\r\n\r\ny\r\n")},
        Conversion{"{%value=2}{%value=18}{%value=year}\n\x80", false,
                   ConvertedBytes(u"{%value=title}{%value=year}\r\n\u20AC\r\n")},
        Conversion{"<b>{%value=3}</b>\r\n{%value=12 x}", true,
                   ConvertedBytes(u"<b>{%value=altnames}</b>\r\n\r\n")},
        Conversion{QByteArray("\xFE\xFF\0A\0\n\xD8\x3D\xDE\0", 10), false,
                   ConvertedBytes(u"A\r\n\U0001F600\r\n")},
        Conversion{"\xEF\xBB\xBF\xC3\xA9{%value=3}\r\n", false, ConvertedBytes(u"\u00E9{%value=origtitle}\r\n")},
        Conversion{ConvertedBytes(u"a{%value=5}\r\n"), false, ConvertedBytes(u"a{%value=year}\r\n")},
        Conversion{ConvertedBytes(QStringView(u"\xDC00\0\r\n", 4)), false,
                   ConvertedBytes(QStringView(u"\xDC00\0\r\n", 4))},
        Conversion{QByteArray("a\0b", 3), false, ConvertedBytes(QStringView(u"a\0b\r\n", 5))}));

TEST_F(TemplateFile, MissingFileFailsWithTheOpenMessageAndCreatesNothing)
{
    EXPECT_EQ(failure(path(u"sub/../missing.ptm"_qs)),
              QStringLiteral("Cannot open file \"%1\". No such file or directory")
                  .arg(path(u"missing.ptm"_qs)));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
}

TEST_F(TemplateFile, FolderFailsWithTheOpenMessage)
{
    QDir(dir.path()).mkdir(u"folder.ptm"_qs);
    EXPECT_EQ(failure(path(u"folder.ptm"_qs)),
              QStringLiteral("Cannot open file \"%1\". Is a directory").arg(path(u"folder.ptm"_qs)));
}

TEST_F(TemplateFile, FileThatNoOneMayWriteFailsWithTheCreateMessageAndKeepsItsContent)
{
    const QString file = write("{%value=3}");
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0444), 0);
    EXPECT_EQ(failure(file),
              QStringLiteral("Cannot create file \"%1\". Permission denied").arg(file));
    EXPECT_EQ(read(file), "{%value=3}");
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0444u);
}

TEST_F(TemplateFile, InvalidUtf8FailsAndKeepsTheFile)
{
    const QByteArray bad("\xEF\xBB\xBF" "ok\n\xC3");
    const QString file = write(bad);
    EXPECT_EQ(failure(file),
              QStringLiteral("Invalid UTF-8 text in file \"%1\" at byte 6.").arg(file));
    EXPECT_EQ(read(file), bad);
}

} // namespace
