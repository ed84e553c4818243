/*
 * Copies byte arrays to the Qt clipboard through the hexadecimal and the plain text owner, then
 * reads back both the text and the private record that stands for the array itself. The fixture
 * installs the dispatcher and makes a fresh pasteboard the general one before each test. The text
 * is checked straight after the owning call, while the record is resolved back to a byte array
 * through the owner behind it. The later tests post the notification that precedes a change to a
 * file and check that the owner either stops depending on that file or gives up its record.
 */
#include "BLFileReference.h"
#include "BLHexPasteboardOwner.h"
#include "BLNotificationCenter.h"
#include "BLQtMainThreadDispatcher.h"
#include "BLQtPasteboard.h"
#include "BLRepeatingDataByteSlice.h"
#include "BLStringEncodingPasteboardOwner.h"
#include "EngineTestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <unistd.h>

#include <gtest/gtest.h>

using namespace byteloom;
using namespace byteloom::test;

namespace {

// Offers both forms, so one copy can be checked as text and as a private record.
const std::vector<std::string> kTypes = {BLPasteboard::kTextType, BLPasteboardOwner::kPrivateByteArrayType};

class BLPasteboardOwnerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        BLQtMainThreadDispatcher::install();
        pasteboard = std::make_shared<BLQtPasteboard>();
        BLPasteboard::setGeneral(pasteboard);
    }
    // The general pasteboard is global state; clearing it keeps one test's pasteboard from being
    // found by the next.
    void TearDown() override { BLPasteboard::setGeneral(nullptr); }

    // Asks Qt's clipboard rather than the pasteboard object, so the check covers what was really
    // put there.
    std::string clipboardText() const { return QGuiApplication::clipboard()->text().toStdString(); }

    std::shared_ptr<BLQtPasteboard> pasteboard;
};

// The hexadecimal text of a file region, checked against hexdump on the same file.
TEST_F(BLPasteboardOwnerTest, HexTextMatchesHexdump)
{
    if (!requireTool("hexdump"))
        GTEST_SKIP() << "hexdump missing";
    TempDir dir;
    std::mt19937_64 rng(4);
    const auto bytes = randomBytes(200000, rng);
    writeFile(dir.file("f"), bytes);
    auto array = arrayOverFile(BLFileReference::createWithPath(dir.file("f")));
    auto selection = array->subarrayWithRange(BLRange{1234, 150000});
    BLHexPasteboardOwner::ownPasteboardForByteArrayWithTypes(*pasteboard, selection, kTypes);
    std::string expected;
    // -v keeps hexdump from folding repeated lines into a star, and -s and -n select the same
    // region as the subarray. The format ends each byte with a space, so the output has one
    // character more than the clipboard text.
    ASSERT_EQ(runProgram({"hexdump", "-v", "-s", "1234", "-n", "150000", "-e", "/1 \"%02X \"", dir.file("f")},
                         &expected),
              0);
    expected.pop_back(); // no trailing space
    EXPECT_EQ(clipboardText(), expected);

    BLHexPasteboardOwner::ownPasteboardForByteArrayWithTypes(*pasteboard, arrayWithBytes({0x00, 0xAB, 0x7F}),
                                                             kTypes);
    EXPECT_EQ(clipboardText(), "00 AB 7F");
}

TEST_F(BLPasteboardOwnerTest, PlainTextUsesTheSingleByteEncoding)
{
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<std::uint8_t>(i);
    BLStringEncodingPasteboardOwner::ownPasteboardForByteArrayWithTypes(*pasteboard, arrayWithBytes(all),
                                                                        kTypes);
    const QString text = QGuiApplication::clipboard()->text();
    // Byte i becomes code point i with the default encoding, and the zero byte at the start must
    // not cut the text short.
    ASSERT_EQ(text.size(), 256);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(text.at(i).unicode(), i) << i;

    // In this encoding 0x80 is the euro sign, U+20AC, and 0x9F is U+0178, so a decoder that kept
    // the byte values as code points would fail here; 0x41 is A in both.
    BLStringEncodingPasteboardOwner::ownPasteboardForByteArrayWithTypes(
        *pasteboard, arrayWithBytes({0x80, 0x41, 0x9F}), kTypes, BLStringEncoding::WindowsCP1252);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("\u20ACA\u0178"));

    // Large selections get all of their text.
    std::vector<std::uint8_t> big(6 << 20, 'x');
    BLHexPasteboardOwner::ownPasteboardForByteArrayWithTypes(*pasteboard, arrayWithBytes(big), kTypes);
    // Each byte takes two digits and a space, less the last space: 6291456 bytes give 18874367
    // characters.
    EXPECT_EQ(QGuiApplication::clipboard()->text().size(), 3 * (6 << 20) - 1);
}

// A copy whose text would pass the limit offers only the private record (a paste inside the
// program still works) and says so; up to the limit the whole text is written.
TEST_F(BLPasteboardOwnerTest, TextAboveTheLimitIsLeftOutAndReported)
{
    const std::uint64_t limit = BLPasteboardOwner::kMaximumTextLength;
    struct Case
    {
        const char *what;
        bool hex;
        std::uint64_t bytes;
        bool written;
    };
    // Hexadecimal text of n bytes has 3n - 1 characters. With q = limit / 3, the first case needs
    // 3q - 1 characters, which is within the limit, and the second needs 3q + 2. Plain text takes
    // one character a byte, so limit + 1 bytes are one too many.
    const Case cases[] = {
        {"hex text at the limit", true, limit / 3, true},
        {"hex text one byte over", true, limit / 3 + 1, false},
        {"plain text one byte over", false, limit + 1, false},
        {"hex text of 100 GiB", true, 100ull << 30, false},
    };
    for (const Case &c : cases) {
        auto array = BLBTreeByteArray::create();
        // The slice is described by its length alone, which lets the 100 GiB case run without a
        // buffer of that size.
        array->insertByteSliceInRange(BLRepeatingDataByteSlice::createWithRepeatingDataLength(c.bytes),
                                      BLRange{0, 0});
        std::shared_ptr<BLPasteboardOwner> owner;
        if (c.hex)
            owner = BLHexPasteboardOwner::ownPasteboardForByteArrayWithTypes(*pasteboard, array, kTypes);
        else
            owner = BLStringEncodingPasteboardOwner::ownPasteboardForByteArrayWithTypes(*pasteboard, array,
                                                                                        kTypes);
        EXPECT_EQ(owner->textFitsForDataLength(c.bytes), c.written) << c.what;
        // The record must resolve to the full length in every case, whether or not the text was
        // written.
        auto pasted = BLPasteboardOwner::unpackByteArrayFromPasteboard(*pasteboard);
        ASSERT_TRUE(pasted) << c.what;
        EXPECT_EQ(pasted->length(), c.bytes) << c.what;
        if (c.written) {
            EXPECT_EQ(owner->textResult(), BLPasteboardOwner::TextResult::Written) << c.what;
            EXPECT_EQ(static_cast<std::uint64_t>(QGuiApplication::clipboard()->text().size()),
                      3 * c.bytes - 1)
                << c.what;
        } else {
            EXPECT_EQ(owner->textResult(), BLPasteboardOwner::TextResult::TooLarge) << c.what;
            EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasText()) << c.what;
        }
    }
}

// The record holds a line with the process's UUID and a line with a token, not the bytes. Both
// must match a live owner for the array to be found.
TEST_F(BLPasteboardOwnerTest, PrivateRecordResolvesOnlyThroughTheRegistry)
{
    const std::vector<std::uint8_t> bytes{1, 2, 3, 4};
    auto owner =
        BLHexPasteboardOwner::ownPasteboardForByteArrayWithTypes(*pasteboard, arrayWithBytes(bytes), kTypes);
    auto pasted = BLPasteboardOwner::unpackByteArrayFromPasteboard(*pasteboard);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(contents(*pasted), bytes);
    const std::string record = *pasteboard->dataForType(BLPasteboardOwner::kPrivateByteArrayType);

    // The token is the real one, but under another UUID. The 12 skips "BLByteArray " with its
    // space.
    const std::string otherProcess = "BLUUID 00000000-0000-4000-8000-000000000000\nBLByteArray " +
                                     record.substr(record.find("BLByteArray ") + 12);
    // Here the UUID is the real one and the token is one that no copy was given.
    const std::string forgedToken =
        record.substr(0, record.find("BLByteArray ") + 12) + std::string(32, 'a') + "\n";
    // Carries the real UUID and the address of a live array: a number in a record must not be
    // taken for a pointer.
    const std::string propertyList = "<?xml version=\"1.0\"?><plist><dict><key>BLByteArray</key><integer>" +
                                     std::to_string(reinterpret_cast<std::uintptr_t>(pasted.get())) +
                                     "</integer><key>BLUUID</key><string>" + BLPasteboardOwner::uuid() +
                                     "</string></dict></plist>";
    // The last two are an empty record and the real one with a character added, so a matching
    // beginning is not enough.
    for (const std::string &bad : {otherProcess, forgedToken, propertyList, std::string(), record + "x"})
        EXPECT_FALSE(BLPasteboardOwner::unpackByteArrayFromRecord(bad, *pasteboard)) << bad;

    // A newer copy replaces the older: its record no longer resolves.
    BLHexPasteboardOwner::ownPasteboardForByteArrayWithTypes(*pasteboard, arrayWithBytes({9}), kTypes);
    // The test still holds the first owner, so it is the newer copy and not the owner's
    // destruction that ends its record.
    EXPECT_FALSE(owner->standsBehindRecord());
    EXPECT_FALSE(BLPasteboardOwner::unpackByteArrayFromRecord(record, *pasteboard));
    EXPECT_EQ(contents(*BLPasteboardOwner::unpackByteArrayFromPasteboard(*pasteboard)),
              std::vector<std::uint8_t>{9});
}

TEST_F(BLPasteboardOwnerTest, CopiesStopReadingFileRangesASaveWillChange)
{
    TempDir dir;
    std::mt19937_64 rng(10);
    const auto original = randomBytes(300000, rng);
    writeFile(dir.file("doc"), original);
    auto file = BLFileReference::createWithPath(dir.file("doc"));
    auto document = arrayOverFile(file);
    auto owner = BLHexPasteboardOwner::ownPasteboardForByteArrayWithTypes(
        *pasteboard, document->subarrayWithRange(BLRange{1000, 50000}), kTypes);
    document->deleteBytesInRange(BLRange{0, 10}); // everything after moves: the copied bytes get overwritten

    bool cancelled = true;
    BLNotification notification{BLPrepareForChangeInFileNotification, file.get(), {}};
    // The user info holds std::any values, which are read back only by their exact type, so the
    // casts to pointers to const are part of the contract with the observer.
    notification.userInfo[BLChangeInFileByteArrayKey] = static_cast<const BLByteArray *>(document.get());
    notification.userInfo[BLChangeInFileModifiedRangesKey] =
        document->rangesOfFileModifiedIfSavedToFile(*file);
    // The flag is passed by address, so the same notification can be posted twice with a different
    // answer; the variable must outlive both posts.
    notification.userInfo[BLChangeInFileShouldCancelKey] = static_cast<const bool *>(&cancelled);
    BLNotificationCenter::defaultCenter().post(notification);
    EXPECT_NE(owner->byteArray()->byteSlices()[0]->sourceRangeForFile(*file), BLNoRange)
        << "a cancelled save changes nothing";

    cancelled = false;
    BLNotificationCenter::defaultCenter().post(notification);
    // After the post no slice may still point into the file, because the save below overwrites the
    // offsets the copy was reading.
    for (const auto &slice : owner->byteArray()->byteSlices())
        EXPECT_EQ(slice->sourceRangeForFile(*file), BLNoRange);
    ASSERT_TRUE(document->writeToFileTrackingProgressError(dir.file("doc"), nullptr, nullptr));
    auto pasted = BLPasteboardOwner::unpackByteArrayFromPasteboard(*pasteboard);
    ASSERT_TRUE(pasted);
    // The copy began at 1000 with 50000 bytes, so it ends before 51000 in the original content,
    // untouched by the deletion or the save.
    EXPECT_EQ(contents(*pasted),
              std::vector<std::uint8_t>(original.begin() + 1000, original.begin() + 51000));
}

TEST_F(BLPasteboardOwnerTest, FileTruncatedBehindOurBackGivesNoTextAndNoCrash)
{
    TempDir dir;
    writeFile(dir.file("t"), std::vector<std::uint8_t>(100000, 0x41));
    auto file = BLFileReference::createWithPath(dir.file("t"));
    auto document = arrayOverFile(file);
    // The file reference was opened at 100000 bytes; with 10 left, the region from 50000 on can no
    // longer be read.
    ASSERT_EQ(truncate(dir.file("t").c_str(), 10), 0);
    // Standard error is captured just around the copy, which is where the failed read gets
    // reported.
    testing::internal::CaptureStderr();
    auto owner = BLStringEncodingPasteboardOwner::ownPasteboardForByteArrayWithTypes(
        *pasteboard, document->subarrayWithRange(BLRange{50000, 100}), kTypes);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Read result:"), std::string::npos);
    EXPECT_EQ(clipboardText(), "");
    EXPECT_EQ(owner->textResult(), BLPasteboardOwner::TextResult::Failed);
    bool cancelled = false;
    BLNotification notification{BLPrepareForChangeInFileNotification, file.get(), {}};
    // The change covers the copied region, so the owner would have to take its bytes out of the
    // file first, and that read fails.
    notification.userInfo[BLChangeInFileModifiedRangesKey] = std::vector<BLRange>{{0, 100000}};
    notification.userInfo[BLChangeInFileShouldCancelKey] = static_cast<const bool *>(&cancelled);
    BLNotificationCenter::defaultCenter().post(notification);
    EXPECT_FALSE(owner->standsBehindRecord()) << "a copy that cannot be kept is given up";
}

TEST_F(BLPasteboardOwnerTest, OwnerGivesUpWhenTheCopyIsTooLargeToKeep)
{
    TempDir dir;
    {
        // The writable reference is released at the end of this block, before the file is opened
        // again for reading.
        auto w = BLFileReference::createWritableWithPath(dir.file("big"));
        ASSERT_TRUE(w->setLength(20 << 20));
    }
    auto file = BLFileReference::createWithPath(dir.file("big"));
    auto document = arrayOverFile(file);
    // Only the private type is offered, so no text of 18 MiB comes into play.
    auto owner = BLStringEncodingPasteboardOwner::ownPasteboardForByteArrayWithTypes(
        *pasteboard, document->subarrayWithRange(BLRange{0, 18 << 20}),
        {BLPasteboardOwner::kPrivateByteArrayType});
    // The record resolves before the notification, which ties the failure below to the post.
    ASSERT_TRUE(BLPasteboardOwner::unpackByteArrayFromPasteboard(*pasteboard));
    bool cancelled = false;
    BLNotification notification{BLPrepareForChangeInFileNotification, file.get(), {}};
    notification.userInfo[BLChangeInFileModifiedRangesKey] = std::vector<BLRange>{{0, 20 << 20}};
    notification.userInfo[BLChangeInFileShouldCancelKey] = static_cast<const bool *>(&cancelled);
    BLNotificationCenter::defaultCenter().post(notification);
    // Unlike the 50000 bytes kept in the earlier test, 18 MiB are not copied out of the file: the
    // owner lets go of the pasteboard, and a later paste finds no array instead of changed bytes.
    EXPECT_FALSE(owner->standsBehindRecord());
    EXPECT_EQ(owner->pasteboard(), nullptr);
    EXPECT_FALSE(BLPasteboardOwner::unpackByteArrayFromPasteboard(*pasteboard));
}

} // namespace
