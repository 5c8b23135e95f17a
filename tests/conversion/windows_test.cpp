// What only Windows has: its code pages and letter case compared with the
// Linux build's, and the file side's answers to sharing, attributes, long
// paths, names outside the ANSI code page and hard links.
#include "code_page_rows.h"
#include "file_error.h"
#include "native_names.h"
#include "scratch.h"
#include "template_conversion.h"
#include "test_support.h"

#include "decode/system_code_pages.h"
#include "rewrite/case_folding.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string_view>

namespace {

// ---- Code pages: the system's decoding against the Linux build's (ICU) ----

struct TableRow {
    // Taken as the count of bytes handed to the decoder, so `second` does not matter in a row of
    // length 1.
    int length; // one byte alone, or a pair
    unsigned first, second;
    char16_t unit, next; // what Linux makes of them; `next` 0 for one unit
};

// The tests rely on the order of the rows: the first 256 are windows-1252, indexed directly by
// byte value, and the rows from 256 on are windows-932, each carrying its own bytes. A row put in
// or left out among the first 256 would shift the rest against their bytes.
const TableRow LinuxDecoding[] = {
#include "code_page_tables.inc"
};

std::u16string linuxText(const TableRow &row)
{
    // The first unit is kept even when it is 0, so a row for byte 0x00 gives a string of one unit
    // and not an empty one.
    std::u16string text(1, row.unit);
    if (row.next)
        text += row.next;
    return text;
}

std::u16string windowsText(const TableRow &row, const std::string &codePage)
{
    // Both bytes go into the array whatever the row's kind; `length` then decides whether the
    // decoder sees one or two of them.
    const char bytes[] = {char(row.first), char(row.second)};
    return DecodedPiece(codePage, std::string_view(bytes, std::size_t(row.length)));
}

std::string bytesOf(const TableRow &row)
{
    return test_support_detail::Hex(row.first, 2)
        + (row.length == 2 ? " " + test_support_detail::Hex(row.second, 2) : "");
}

TEST(WindowsCodePages, Windows1252AgreesWithLinuxForEveryByte)
{
    const char16_t *table = SingleByteTable("windows-1252");
    // Fatal, because the loop below reads through the pointer.
    ASSERT_NE(table, nullptr);
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(int(table[b]), int(LinuxDecoding[b].unit))
            << "byte " << test_support_detail::Hex(unsigned(b), 2);
}

// Every byte of 932 alone and every lead byte with every second byte: the
// same text as on Linux, but for a byte that Linux keeps as its own number
// and the system maps (Windows gives 0xA0 and 0xFD to 0xFF private-use
// characters; Wine refuses them, and they keep their number).
TEST(WindowsCodePages, Windows932AgreesWithLinuxForEveryByteAndPair)
{
    int systemMapped = 0;
    // Starts behind the 256 rows of windows-1252, which are no concern of this code page.
    for (std::size_t i = 256; i < std::size(LinuxDecoding); ++i) {
        const TableRow &row = LinuxDecoding[i];
        const std::u16string linux = linuxText(row);
        const std::u16string windows = windowsText(row, "windows-932");
        if (windows == linux)
            continue;
        // Only a single byte can be excused, and only when Linux gave it back as its own number,
        // as 0xA0 to U+00A0. A pair that differs fails the test.
        const bool linuxUnassigned
            = row.length == 1 && linux == std::u16string(1, char16_t(row.first));
        EXPECT_TRUE(linuxUnassigned)
            << bytesOf(row) << ": Linux " << Escaped(linux) << ", Windows " << Escaped(windows);
        ++systemMapped;
    }
    std::printf("windows-932: %d bytes the system maps where Linux keeps their number\n",
                systemMapped);
}

#include "code_page_rows.inc"

// Every code page the Windows build reads: each byte alone gives the same
// character as on Linux, but for a byte that Linux keeps as its own number
// and the system maps to another; each lead byte is one on both, and with
// each second byte gives the same text.
TEST(WindowsCodePages, EveryCodePageAgreesWithLinux)
{
    for (const UpperHalf &page : LinuxUpperHalves) {
        // Null stands for a code page with lead bytes, which has no table of 256 characters; its
        // bytes are then decoded one at a time, and its pairs are checked further down.
        const char16_t *table = SingleByteTable(page.codePage);
        int systemMapped = 0;
        for (unsigned b = 0; b < 256; ++b) {
            const std::u16string windows = table
                ? std::u16string(1, table[b])
                : DecodedPiece(page.codePage, std::string(1, char(b)));
            // The rows hold only the upper half, so byte 0x85 is found at units[5]; below 0x80 a
            // byte is expected to be the character of the same number.
            const char16_t linux = b < 0x80 ? char16_t(b) : page.units[b - 0x80];
            if (windows == std::u16string(1, linux))
                continue;
            // Reached only when the two sides differ. The difference is accepted if Linux kept the
            // byte's own number and fails otherwise.
            EXPECT_EQ(int(linux), int(b))
                << page.codePage << " byte " << test_support_detail::Hex(b, 2) << ": Linux "
                << Escaped(std::u16string(1, linux)) << ", Windows " << Escaped(windows);
            ++systemMapped;
        }
        if (systemMapped)
            std::printf("%s: %d bytes the system maps where Linux keeps their number\n",
                        page.codePage, systemMapped);
        // A code page with a table has no lead bytes, so there are no pairs to compare.
        if (table)
            continue;
        // One decoder serves all lead bytes of the page, which is why each round below has to
        // leave it with nothing held.
        MultiByteDecoder decoder(page.codePage);
        std::ptrdiff_t capacity = 8;
        std::unique_ptr<char16_t[]> units(new char16_t[std::size_t(capacity)]);
        for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
            const char byte = char(lead);
            // The decoder is told that more is to come. Making no unit from the byte then means
            // that it holds the byte as a lead byte and waits for the second; a complete character
            // would have come out at once.
            const bool held = decoder.decode(&byte, 1, false, units, capacity) == 0;
            // Ends the text, so that the held byte is given up. Otherwise the next lead byte tried
            // would be taken as the second byte of this one.
            decoder.decode(nullptr, 0, true, units, capacity);
            // A lead byte without a row is not one on Linux, so finding a row has to coincide with
            // the decoder holding the byte.
            const auto *row = std::find_if(
                std::begin(LinuxPairRows), std::end(LinuxPairRows), [&](const PairRow &r) {
                    // One side is made a string_view so that the names are compared as text and
                    // not as pointers.
                    return std::string_view(r.codePage) == page.codePage && r.lead == lead;
                });
            EXPECT_EQ(held, row != std::end(LinuxPairRows))
                << page.codePage << " lead byte " << test_support_detail::Hex(lead, 2);
            // Also guards the use of `row` below, which must not be the end iterator.
            if (!held || row == std::end(LinuxPairRows))
                continue;
            // One hash covers the text of all second bytes under this lead byte. A mismatch
            // therefore tells which lead byte is affected, but not which pair.
            RowHash hash;
            // The braces make a string of exactly these two bytes, a second byte of 0 included;
            // with parentheses the first would be taken as a count.
            for (unsigned trail = 0; trail <= LastHashedTrail; ++trail)
                hash.add(DecodedPiece(page.codePage, std::string{char(lead), char(trail)}));
            EXPECT_EQ(hash.value, row->hash)
                << page.codePage << " lead byte " << test_support_detail::Hex(lead, 2)
                << " with a second byte differs from Linux";
        }
    }
}

// The views refer to string literals, which live as long as the program, so the rows can be copied
// or kept freely.
struct InvalidSequence {
    const char *codePage;
    std::string_view bytes;
    std::u16string_view linux; // what the Linux build (ICU) makes of them
};

// Bytes that make no character, decoded in one piece and cut after each
// byte: the same text as on Linux, and the byte after a lead byte that
// makes no pair with it is kept.
TEST(WindowsCodePages, InvalidSequencesDecodeAsOnLinux)
{
    using namespace std::literals;
    // The same bytes can be broken in one code page and whole in another: 0x82 before "{" is no
    // pair in windows-932, so the brace and the code after it survive, while in windows-936 the
    // two make U+5007 and the brace is gone.
    const InvalidSequence cases[] = {
        {"windows-932", "\x82{%value=3}"sv, u"\u0082{%value=3}"sv},
        {"windows-932", "a\x82"sv, u"a\u0082"sv},
        {"windows-932", "\x82\r\n"sv, u"\u0082\r\n"sv},
        {"windows-932", "\x82\n"sv, u"\u0082\n"sv},
        {"windows-932", "\x85\x80\x82\xA0"sv, u"\u0085\u0080\u3042"sv},
        {"windows-932", "\x81\xFD"sv, u"\u0081\u00FD"sv},
        {"windows-936", "\x82{%value=3}"sv, u"\u5007%value=3}"sv},
        {"windows-936", "\x82%value"sv, u"\u0082%value"sv},
        {"windows-936", "a\x82"sv, u"a\u0082"sv},
        {"windows-936", "\x82\r\n"sv, u"\u0082\r\n"sv},
        {"windows-936", "\x81\xFF\xFF"sv, u"\u0081\uF8F5\uF8F5"sv},
        {"windows-949", "\x82{%value=3}"sv, u"\u0082{%value=3}"sv},
        {"windows-949", "a\x82"sv, u"a\u0082"sv},
        {"windows-949", "\x82\n"sv, u"\u0082\n"sv},
        {"windows-949", "\xC7\x80\xB0\xA1"sv, u"\u00C7\u0080\uAC00"sv},
        {"windows-949", "\x81\xFF"sv, u"\u0081\uF8F7"sv},
        {"windows-950", "\x82\r\n"sv, u"\u0082\r\n"sv},
        {"windows-950", "a\x82"sv, u"a\u0082"sv},
        {"windows-950", "\x82\xA0\xA4\x40"sv, u"\u0082\u00A0\u4E00"sv},
        {"windows-950", "\x81\xFF"sv, u"\u0081\uF8F8"sv},
    };
    for (const InvalidSequence &c : cases) {
        // Both ends are included: a cut at 0 gives an empty first piece and then everything, a cut
        // at the full size gives everything and then an empty last piece. The three bytes of
        // "\x82\r\n" are thus tried in four ways.
        for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
            // A new decoder for each cut, so that no byte held from the former run gets into this
            // one.
            MultiByteDecoder decoder(c.codePage);
            // Deliberately small against the cases: "\x82{%value=3}" makes 11 units, so with a
            // late cut the decoder has to provide more room through `units` and `capacity` before
            // the text is appended below.
            std::ptrdiff_t capacity = 4;
            std::unique_ptr<char16_t[]> units(new char16_t[std::size_t(capacity)]);
            std::u16string text;
            // The first piece is decoded as unfinished and the second as the last. A lead byte at
            // the end of the first has to wait for its partner; at the end of the second it has to
            // come out alone.
            for (const bool last : {false, true}) {
                const std::string_view piece = last ? c.bytes.substr(cut) : c.bytes.substr(0, cut);
                const std::ptrdiff_t made = decoder.decode(
                    piece.data(), std::ptrdiff_t(piece.size()), last, units, capacity);
                text.append(units.get(), std::size_t(made));
            }
            // Escaped on both sides, so that a failure shows control characters and unassigned
            // ones legibly.
            EXPECT_EQ(Escaped(text), Escaped(c.linux))
                << c.codePage << " " << Escaped(c.bytes) << " cut after " << cut;
        }
    }
}

TEST(WindowsCodePages, SystemCodePageIsTheAnsiOne)
{
    // Needs a system whose ANSI code page is a single-byte one: with 1252, for example, the name
    // asked for is "windows-1252", which has a table.
    EXPECT_NE(SingleByteTable("windows-" + std::to_string(GetACP())), nullptr);
    // An unknown code page throws, whereas one with lead bytes gives null; callers can tell the
    // two apart.
    EXPECT_THROW(SingleByteTable("windows-1"), std::runtime_error);
}

// Simple case folding's classes, as the system's tables give them.
TEST(WindowsCaseFolding, FoldsLettersWithTheirCases)
{
    // The first of a pair is not always a capital: final sigma, long s and the micro sign are
    // small letters that share a class with another letter. The last pair lies beyond U+FFFF,
    // where UTF-16 needs two units for a character.
    const std::pair<char32_t, char32_t> same[] = {
        {U'A', U'a'},           {U'\u00C9', U'\u00E9'},
        {U'\u03A3', U'\u03C3'}, {U'\u03C2', U'\u03C3'},
        {U'\u0416', U'\u0436'}, {U'\u017F', U's'},
        {U'\u212A', U'k'},      {U'\u00B5', U'\u03BC'},
        {U'\uFF21', U'\uFF41'}, {U'\U00010400', U'\U00010428'},
    };
    // Both sides are folded, so the test asks only that they meet, not which member of the class
    // the folding picks.
    for (const auto &[upper, lower] : same)
        EXPECT_EQ(FoldCase(upper), FoldCase(lower)) << test_support_detail::Hex(unsigned(upper), 4);
    for (const char32_t unchanged : {U'{', U'%', U'=', U'1', U'\u4E2D', U'\U0001F600'})
        EXPECT_EQ(FoldCase(unchanged), unchanged)
            << test_support_detail::Hex(unsigned(unchanged), 4);
    // Without this, a folding that sent all letters to one value would satisfy the equalities
    // above.
    EXPECT_NE(FoldCase(U'a'), FoldCase(U'b'));
}

// ---- The file side ----

const std::string OldBytes = "a {%value=2}\n{%VALUE=18} b\n";
// What converting OldBytes has to give: {%value=2} becomes {%value=title}, {%VALUE=18} is dropped
// so that its line keeps only " b", and each line feed becomes a carriage return and line feed.
const std::string NewBytes = ConvertedBytes(u"a {%value=title}\r\n b\r\n");

// The order is the one the directory iteration happens to give, so a test that expects more than
// one name sorts them first.
std::vector<std::string> namesIn(const std::filesystem::path &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(NativeFileName(PathText(entry.path().filename())));
    return names;
}

class WindowsFiles : public testing::Test
{
protected:
    // Has to be declared before `file`, whose initializer uses it; members are initialized in
    // order of declaration.
    ScratchFolder scratch;
    std::filesystem::path file = scratch / "t.ptm";
    // A fatal failure here keeps the test's body from running, so the tests can take the file with
    // its old bytes for granted.
    void SetUp() override { ASSERT_TRUE(WriteFileBytes(file, OldBytes)); }

    // Converting throws this kind and leaves the file and the folder as they were.
    FileError refused(FileError::Kind kind)
    {
        try {
            ConvertTemplateFile(file, false);
        } catch (const FileError &error) {
            EXPECT_EQ(error.kind(), kind) << NativeFileName(error.message());
            EXPECT_EQ(ReadFileBytes(file), OldBytes);
            // The folder may hold nothing but the template, which also proves that no temporary
            // file stayed behind. Tests that put further files beside it have to make their own
            // checks.
            EXPECT_EQ(namesIn(scratch.path()), std::vector<std::string>{"t.ptm"});
            return error;
        }
        // Reached only if nothing was thrown. An exception of another type is not caught here and
        // fails the test by itself.
        ADD_FAILURE() << "converted";
        return FileError::changed(file);
    }
};

TEST_F(WindowsFiles, ConvertsAndLeavesNothingElse)
{
    const ConversionSummary summary = ConvertTemplateFile(file, false);
    EXPECT_TRUE(summary.changed);
    // The old bytes are plain ASCII without a byte order mark, so nothing in them names an
    // encoding, and the system's ANSI code page is reported.
    EXPECT_EQ(summary.encoding, "windows-" + std::to_string(GetACP()));
    EXPECT_EQ(ReadFileBytes(file), NewBytes);
    EXPECT_EQ(namesIn(scratch.path()), std::vector<std::string>{"t.ptm"});
}

TEST_F(WindowsFiles, AlreadyConvertedFileIsNotWritten)
{
    const ConversionSummary first = ConvertTemplateFile(file, false);
    const ConversionSummary second = ConvertTemplateFile(file, false);
    EXPECT_FALSE(second.changed);
    EXPECT_EQ(second.result, first.result); // same file, same times
}

TEST_F(WindowsFiles, FileOpenElsewhereWithoutDeleteSharingIsLeftAsItIs)
{
    // Reading and writing are shared but deleting is not. The converter can therefore open and
    // read the template, and fails only when it comes to replacing it, hence the kind Create and
    // not Open.
    const HANDLE other = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    // Windows says the one, Wine the other.
    const FileError error = refused(FileError::Kind::Create);
    EXPECT_TRUE(error.error() == ERROR_SHARING_VIOLATION || error.error() == ERROR_ACCESS_DENIED)
        << error.error();
    CloseHandle(other);
    // Shows that the open handle was the only obstacle and that the refused attempt left nothing
    // in the way of another.
    EXPECT_TRUE(ConvertTemplateFile(file, false).changed);
}

TEST_F(WindowsFiles, FileBeingWrittenElsewhereCannotBeOpened)
{
    // This handle has write access, so another open succeeds only if it shares writing. The
    // sharing violation shows that the converter does not, and so cannot read a template halfway
    // through being written.
    const HANDLE other = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(refused(FileError::Kind::Open).error(), ERROR_SHARING_VIOLATION);
    CloseHandle(other);
}

TEST_F(WindowsFiles, SecondConversionOfALockedFileFails)
{
    // Reading and deleting are shared, so that it is the lock taken below, and not the sharing
    // mode, that stands in the converter's way.
    const HANDLE other
        = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    // Zeroed, so the locked range begins at offset 0; with both halves of the length at their
    // maximum it covers the file whatever its size.
    OVERLAPPED whole{};
    ASSERT_TRUE(LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole));
    refused(FileError::Kind::Open);
    CloseHandle(other);
}

TEST_F(WindowsFiles, ReadOnlyAttributeRefusesTheWriteEvenWhenNothingChanges)
{
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
    const FileError error = refused(FileError::Kind::Create);
    EXPECT_EQ(error.message(),
              u"Cannot create file \"" + PathText(file) + u"\". " + ErrorText(ERROR_ACCESS_DENIED));
    // The attribute is lifted for one real conversion and then set again, so that the next attempt
    // meets a read-only file in which nothing is left to change.
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL));
    ConvertTemplateFile(file, false);
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_THROW(ConvertTemplateFile(file, false), FileError);
    // A check writes nothing, so the attribute that refuses the conversion does not refuse it.
    EXPECT_FALSE(ConvertTemplateFile(file, ConversionOptions{.checkOnly = true}).changed);
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// What the file's access list denies is refused as the read-only attribute
// is, by conversion and restore alike, the file and its folder left as they
// were. Wine keeps no access lists, so the check is made to deny; it grants
// everything else these tests write.
TEST_F(WindowsFiles, AccessListDenyingWritesRefusesAsReadOnlyDoes)
{
    const std::filesystem::path copy = scratch / "old";
    // Converted before any call is made to fail, which provides both the kept copy and the
    // `result` that the restore below needs.
    const ConversionSummary summary
        = ConvertTemplateFile(file, ConversionOptions{.keepOldContentAs = copy});
    ASSERT_TRUE(summary.changed);
    // Converted content with one more code at its end, so that there is something to change again;
    // the check further down confirms it before the refusal is tried.
    const std::string changed = NewBytes + "{%value=2}";
    // In force until the end of the test. Returning 0 lets a call go ahead, so the writes and
    // reads of the test itself are not touched.
    const FailingCalls denying(
        [](std::string_view call) { return call == "AccessCheck" ? ERROR_ACCESS_DENIED : 0; });
    // Runs the action, expects the message of the read-only case, and then compares the file with
    // `bytes` and the folder with its two names. `bytes` is a parameter because the file's content
    // differs between the calls.
    const auto refuses = [&](const std::function<void()> &action, const std::string &bytes) {
        try {
            action();
            ADD_FAILURE() << "written";
        } catch (const FileError &error) {
            EXPECT_EQ(error.message(),
                      u"Cannot create file \"" + PathText(file) + u"\". "
                          + ErrorText(ERROR_ACCESS_DENIED));
        }
        EXPECT_EQ(ReadFileBytes(file), bytes);
        std::vector<std::string> names = namesIn(scratch.path());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"old", "t.ptm"}));
    };
    // The file is still as the conversion left it, so the denied access is the only reason for the
    // restore to fail.
    refuses([&] { RestoreTemplateFile(file, copy, summary.result); }, NewBytes);
    refuses([&] { ConvertTemplateFile(file, false); }, NewBytes); // nothing to change
    ASSERT_TRUE(WriteFileBytes(file, changed));
    EXPECT_TRUE(ConvertTemplateFile(file, ConversionOptions{.checkOnly = true}).changed);
    refuses([&] { ConvertTemplateFile(file, false); }, changed);
}

TEST_F(WindowsFiles, CheckListsTheChangesWhenAsked)
{
    // The list is limited to one change while the file holds two, so the second can only show in
    // `moreChanges`.
    const ConversionSummary summary
        = ConvertTemplateFile(file, ConversionOptions{.checkOnly = true, .listChanges = 1});
    ASSERT_EQ(summary.changes.size(), 1u);
    EXPECT_EQ(summary.changes[0].line, 1);
    EXPECT_TRUE(summary.changes[0].after == u"{%value=title}");
    EXPECT_TRUE(summary.moreChanges); // {%VALUE=18} on line 2
    EXPECT_EQ(ReadFileBytes(file), OldBytes);
}

TEST_F(WindowsFiles, HiddenAttributeIsKept)
{
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_HIDDEN));
    ConvertTemplateFile(file, false);
    EXPECT_EQ(ReadFileBytes(file), NewBytes);
    // The attribute has to be carried over to the new content, since the template's name ends up
    // on the file that was written beside it.
    EXPECT_TRUE(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_HIDDEN);
}

// The temporary file is hidden while it is written; the template does not
// take that over.
TEST_F(WindowsFiles, ConvertedFileIsNotHidden)
{
    ConvertTemplateFile(file, false);
    EXPECT_EQ(ReadFileBytes(file), NewBytes);
    const DWORD now = GetFileAttributesW(file.c_str());
    EXPECT_EQ(now & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY), 0u) << now;
}

// What a killed conversion left goes with the next conversion in the
// folder, however young; a live conversion's temporary file, held without
// sharing, and names not of the temporary form stay.
TEST_F(WindowsFiles, TemporaryFileOfAKilledConversionGoesWithTheNext)
{
    // The temporary form shows in the three names: "k1lLed" and "live00" are six characters after
    // the prefix, while "old-1234" is longer and has a dash, so that file is not taken for a
    // temporary one.
    const std::filesystem::path killed = scratch / ".tplconv-k1lLed";
    ASSERT_TRUE(WriteFileBytes(killed, std::string(3 << 20, 'x')));
    ASSERT_TRUE(SetFileAttributesW(killed.c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(WriteFileBytes(scratch / ".tplconv-old-1234", OldBytes));
    // A sharing mode of 0 refuses any other open for reading, writing or deleting while the handle
    // lives, which is what marks the conversion as live.
    const HANDLE live = CreateFileW((scratch / ".tplconv-live00").c_str(), GENERIC_WRITE, 0,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    ASSERT_NE(live, INVALID_HANDLE_VALUE);
    ConvertTemplateFile(file, false);
    // Closed only after the conversion; closed earlier, the file would look like one that a killed
    // conversion left.
    CloseHandle(live);
    std::vector<std::string> names = namesIn(scratch.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".tplconv-live00", ".tplconv-old-1234", "t.ptm"}));
}

TEST_F(WindowsFiles, HardLinkedFileIsRefusedWithItsReason)
{
    // Gives the same file a second name. Replacing the file under one name would leave the other
    // with the old content, so both are read again at the end.
    ASSERT_TRUE(CreateHardLinkW((scratch / "u.ptm").c_str(), file.c_str(), nullptr));
    try {
        ConvertTemplateFile(file, false);
        ADD_FAILURE() << "converted";
    } catch (const FileError &error) {
        EXPECT_EQ(error.kind(), FileError::Kind::Create);
        EXPECT_NE(error.message().find(u"hard links"), std::u16string::npos);
    }
    EXPECT_EQ(ReadFileBytes(file), OldBytes);
    EXPECT_EQ(ReadFileBytes(scratch / "u.ptm"), OldBytes);
}

TEST_F(WindowsFiles, FailedFlushLeavesTheOldContentAndNoTemporaryFile)
{
    // The flush comes before the template is replaced, so a full disk reported there must cost
    // only the temporary file; `refused` checks the bytes and the folder.
    const FailingCalls failing(
        [](std::string_view call) { return call == "FlushFileBuffers" ? ERROR_DISK_FULL : 0; });
    EXPECT_EQ(refused(FileError::Kind::Write).error(), ERROR_DISK_FULL);
}

TEST_F(WindowsFiles, ShortReadsAndWritesConvertAsInOneGo)
{
    // Answers 3 whatever length is asked for, so the 27 old bytes take at least nine reads, and
    // codes such as {%value=2} are split between them.
    const ShortCalls shortened([](std::string_view, size_t) { return size_t(3); });
    ConvertTemplateFile(file, false);
    EXPECT_EQ(ReadFileBytes(file), NewBytes);
}

TEST_F(WindowsFiles, OldBytesAreKeptAndPutBack)
{
    const std::filesystem::path copy = scratch / "old";
    const ConversionSummary summary
        = ConvertTemplateFile(file, ConversionOptions{.keepOldContentAs = copy});
    EXPECT_EQ(ReadFileBytes(copy), OldBytes);
    // `summary.result` describes the file as the conversion left it; the restore goes ahead only
    // while the file still matches.
    RestoreTemplateFile(file, copy, summary.result);
    EXPECT_EQ(ReadFileBytes(file), OldBytes);
}

TEST_F(WindowsFiles, FileChangedSinceIsNotPutBack)
{
    const std::filesystem::path copy = scratch / "old";
    const ConversionSummary summary
        = ConvertTemplateFile(file, ConversionOptions{.keepOldContentAs = copy});
    // Comes between the conversion and the restore, so the file no longer matches
    // `summary.result`, and putting the old bytes back would destroy the edit.
    ASSERT_TRUE(WriteFileBytes(file, "edited"));
    try {
        RestoreTemplateFile(file, copy, summary.result);
        ADD_FAILURE() << "put back";
    } catch (const FileError &error) {
        EXPECT_EQ(error.kind(), FileError::Kind::Changed);
    }
    EXPECT_EQ(ReadFileBytes(file), "edited");
}

TEST_F(WindowsFiles, PathLongerThanMaxPath)
{
    // With this prefix Windows accepts paths beyond MAX_PATH, which the test needs to create the
    // folders itself.
    std::wstring folder = LR"(\\?\)" + scratch.path().native();
    // Each round adds 41 characters and creates one level, since CreateDirectoryW does not create
    // missing parents. It ends at 300 characters or more.
    while (folder.size() < MAX_PATH + 40) {
        folder += L"\\" + std::wstring(40, L'd');
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    }
    // Drops the four characters of the prefix. At least 296 remain, and "\t.ptm" brings them to
    // 302 or more, above the 260 of MAX_PATH. The converter gets this plain form and has to cope
    // with the length itself.
    const std::filesystem::path deep = std::filesystem::path(folder.substr(4)) / L"t.ptm";
    ASSERT_GT(deep.native().size(), std::size_t(MAX_PATH));
    ASSERT_TRUE(WriteFileBytes(folder + L"\\t.ptm", OldBytes));
    const ConversionSummary summary = ConvertTemplateFile(deep, false);
    EXPECT_TRUE(summary.changed);
    EXPECT_EQ(ReadFileBytes(folder + L"\\t.ptm"), NewBytes);
    try {
        ConvertTemplateFile(deep.parent_path() / L"missing.ptm", false);
        ADD_FAILURE() << "converted";
    } catch (const FileError &error) {
        EXPECT_EQ(error.path(), deep.parent_path() / L"missing.ptm"); // no \\?\ in messages
    }
}

// Every form a user types or Explorer passes keeps its form: the standard's
// absolute() would rebuild \\server and \\?\ paths on the current drive.
TEST(WindowsPaths, EveryFormStaysWhatItIs)
{
    const std::wstring here = std::filesystem::current_path().native();
    // Each pair is the path as given and the absolute path expected. Slashes turn into
    // backslashes, ".." is resolved, and a relative name is set under the current folder even at
    // 300 characters. None of the files has to exist.
    const std::pair<std::wstring, std::wstring> forms[] = {
        {LR"(\\nas\movies\a.ptm)", LR"(\\nas\movies\a.ptm)"},
        {LR"(//nas/movies/a.ptm)", LR"(\\nas\movies\a.ptm)"},
        {LR"(\\?\C:\x\a.ptm)", LR"(\\?\C:\x\a.ptm)"},
        {LR"(\\?\UNC\nas\m\a.ptm)", LR"(\\?\UNC\nas\m\a.ptm)"},
        {LR"(C:\x\..\a.ptm)", LR"(C:\a.ptm)"},
        {L"a.ptm", here + L"\\a.ptm"},
        {std::wstring(300, L'd') + L"\\a.ptm", here + L"\\" + std::wstring(300, L'd') + L"\\a.ptm"},
    };
    for (const auto &[given, absolute] : forms) {
        EXPECT_EQ(AbsolutePath(given).native(), absolute);
        EXPECT_EQ(MessagePath(given).native(), absolute);
    }
}

// Opening a device may already act on it (a serial port, the console).
TEST(WindowsPaths, DevicesAreRefusedUnopened)
{
    // A reserved name stays a device with an extension behind it, as in "nul.ptm", and in lower
    // case; the last form names the device directly.
    for (const wchar_t *device : {L"CON", L"nul.ptm", L"COM1", LR"(\\.\CON)"}) {
        try {
            ConvertTemplateFile(device, false);
            ADD_FAILURE() << "converted";
        } catch (const FileError &error) {
            EXPECT_NE(error.message().find(u"It names a device, not a file"), std::u16string::npos)
                << NativeFileName(error.message());
        }
    }
}

TEST_F(WindowsFiles, NameOutsideTheAnsiCodePage)
{
    // Chinese, Cyrillic and a character beyond U+FFFF together, so that no single ANSI code page
    // can hold the whole name.
    const std::filesystem::path named = scratch / L"\u4E2D\u6587 \u0416 \U0001F600.ptm";
    ASSERT_TRUE(WriteFileBytes(named, OldBytes));
    ConvertTemplateFile(named, false);
    EXPECT_EQ(ReadFileBytes(named), NewBytes);
    // The way to text and back must lose nothing, or the path would lead to another file or to
    // none.
    EXPECT_EQ(PathFromText(PathText(named)), named);
    try {
        ConvertTemplateFile(scratch / L"\u4E2D-missing.ptm", false);
        ADD_FAILURE() << "converted";
    } catch (const FileError &error) {
        // Looks for the name with the closing quote behind it, so the message must carry the
        // characters themselves and not question marks in their place.
        EXPECT_NE(error.message().find(u"\u4E2D-missing.ptm\""), std::u16string::npos);
    }
}

} // namespace
