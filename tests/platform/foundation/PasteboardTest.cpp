// One contract, run against the desktop clipboard (offscreen platform) and the in-memory
// double, so tests that use the double see what the program sees.
#include "platform/foundation/MemoryPasteboard.h"
#include "platform/foundation/SystemPasteboard.h"

#include <gtest/gtest.h>

#include <memory>

using namespace zembo;

namespace {

template <typename T> class PasteboardContract : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_board = std::make_unique<T>();
        m_board->clear();
    }
    void TearDown() override { m_board->clear(); }
    Pasteboard &board() { return *m_board; }

private:
    std::unique_ptr<Pasteboard> m_board;
};

using Implementations = ::testing::Types<SystemPasteboard, MemoryPasteboard>;
TYPED_TEST_SUITE(PasteboardContract, Implementations);

} // namespace

TYPED_TEST(PasteboardContract, FilesTravelAsUriListAndPaths)
{
    const QList<QUrl> urls = {QUrl::fromLocalFile("/home/u/a b.txt"),
                              QUrl::fromLocalFile(QStringLiteral("/tmp/\u00e9t\u00e9#1")),
                              QUrl("ftp://user@host:21/dir/file.bin")};
    int changed = 0;
    // The count lives only as long as this test's body: the connection ends with it, before
    // TearDown's clear() reports a change again.
    QObject counting;
    QObject::connect(&this->board(), &Pasteboard::changed, &counting, [&changed] { ++changed; });
    this->board().setURLs(urls);
    EXPECT_GE(changed, 1);
    EXPECT_EQ(this->board().urls(), urls);
    EXPECT_TRUE(this->board().hasURLs());
    EXPECT_EQ(
        this->board().data("text/uri-list"),
        "file:///home/u/a%20b.txt\r\nfile:///tmp/%C3%A9t%C3%A9%231\r\nftp://user@host:21/dir/file.bin\r\n");
    EXPECT_EQ(this->board().text(), QStringLiteral("/home/u/a b.txt\n/tmp/\u00e9t\u00e9#1\n/dir/file.bin\n"));

    this->board().setURLs({QUrl::fromLocalFile("/x")}, false);
    EXPECT_EQ(this->board().text(), "/x");
}

TYPED_TEST(PasteboardContract, ContentIsReplacedAsAWhole)
{
    this->board().setURLs({QUrl::fromLocalFile("/a")});
    this->board().setText("just text");
    EXPECT_FALSE(this->board().hasURLs());
    EXPECT_EQ(this->board().text(), "just text");

    this->board().setContents(
        {{"application/x-zembo-test", QByteArray("\x00\x01\x02", 3)}, {"text/plain", "t"}});
    EXPECT_EQ(this->board().data("application/x-zembo-test"), QByteArray("\x00\x01\x02", 3));
    EXPECT_TRUE(this->board().formats().contains("application/x-zembo-test"));

    this->board().setURLs({});
    EXPECT_FALSE(this->board().hasURLs());
    EXPECT_TRUE(this->board().text().isEmpty());
}

TYPED_TEST(PasteboardContract, ForeignUriListsAreReadCarefully)
{
    // What another application may offer: comments, LF endings, junk lines, relative refs.
    this->board().setContents(
        {{"text/uri-list", "# copied\nfile:///one\n\nnot a url\n  file:///two  \r\n../rel\n"}});
    EXPECT_EQ(this->board().urls(), (QList<QUrl>{QUrl("file:///one"), QUrl("file:///two")}));
}

TEST(Pasteboard, GeneralIsReplaceable)
{
    Pasteboard &system = Pasteboard::general();
    {
        MemoryPasteboard memory;
        Pasteboard::setGeneral(&memory);
        EXPECT_EQ(&Pasteboard::general(), &memory);
        Pasteboard::setGeneral(nullptr);
    }
    EXPECT_EQ(&Pasteboard::general(), &system);
}
