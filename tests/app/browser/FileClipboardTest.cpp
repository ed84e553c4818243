/*
 * Checks how file lists and links travel through the general pasteboard, written by FileClipboard
 * itself or put there from outside. Each test installs an in-memory pasteboard, fills it, and
 * compares the raw formats or what FileClipboard::read() makes of them. The token stored under
 * ownFormat() separates the two cases. With the right token the content may be a pending cut or
 * name remote files; without it the content is read as a copy, and only existing local files
 * count.
 */
#include "app/browser/FileClipboard.h"
#include "platform/foundation/MemoryPasteboard.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace zembo;

namespace {

struct Board
{
    // The general pasteboard is a bare pointer to this member, so the destructor sets it back to
    // null before the member goes.
    MemoryPasteboard memory;
    QTemporaryDir dir;
    Board() { Pasteboard::setGeneral(&memory); }
    ~Board() { Pasteboard::setGeneral(nullptr); }
    // Creates an empty file and answers its URL. Outside content that names a file which does not
    // exist is not pasteable, so the tests need real ones.
    QUrl file(const QString &name)
    {
        QFile f(dir.path() + "/" + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return QUrl::fromLocalFile(f.fileName());
    }
};

} // namespace

TEST(FileClipboard, CopyOfThreeFilesWritesEveryFormat)
{
    Board b;
    // The space and the non-ASCII letter make the encoded URL differ from the plain path, so a
    // format that used the wrong one of the two would not match.
    const QList<QUrl> urls{b.file("a.txt"), b.file("b c.txt"), b.file("ü.txt")};
    FileClipboard::writeFiles(urls, FileClipboard::Copy);
    const Pasteboard::Contents c = b.memory.contents();
    EXPECT_EQ(b.memory.urls(), urls);
    EXPECT_EQ(c.value("text/uri-list").count("\r\n"), 3);
    QByteArray paths;
    for (const QUrl &u : urls)
        paths += u.toLocalFile().toUtf8() + "\n";
    EXPECT_EQ(c.value("text/plain"), paths);
    QByteArray gnome = "copy";
    for (const QUrl &u : urls)
        gnome += "\n" + u.toEncoded();
    EXPECT_EQ(c.value("x-special/gnome-copied-files"), gnome);
    EXPECT_EQ(c.value(FileClipboard::ownFormat()), FileClipboard::token());
    EXPECT_EQ(FileClipboard::token().size(), 32);

    const FileClipboard::Contents read = FileClipboard::read();
    EXPECT_TRUE(read.ownCopy);
    EXPECT_EQ(read.urls, urls);
    EXPECT_EQ(read.action, quint32(FileClipboard::Copy));
    EXPECT_TRUE(read.isLinkable());

    // An empty list clears the pasteboard, so the three files and their token are gone as well.
    FileClipboard::writeFiles({}, FileClipboard::Copy);
    EXPECT_TRUE(b.memory.contents().isEmpty());
}

TEST(FileClipboard, ACutBelongsToItsOwnContent)
{
    Board b;
    const QUrl a = b.file("a");
    FileClipboard::writeFiles({a}, FileClipboard::Move);
    EXPECT_TRUE(b.memory.data("x-special/gnome-copied-files").startsWith("cut\n"));
    FileClipboard::Contents read = FileClipboard::read();
    EXPECT_TRUE(read.isCutPending());
    EXPECT_EQ(read.action, quint32(FileClipboard::Move));

    // Another program puts the same file there: pasting it copies.
    b.memory.setURLs({a});
    read = FileClipboard::read();
    EXPECT_FALSE(read.ownCopy);
    EXPECT_FALSE(read.isCutPending());
    EXPECT_EQ(read.action, quint32(FileClipboard::Copy));
    EXPECT_EQ(read.urls, QList<QUrl>{a});

    // A desktop file manager's cut is read, but pastes as a copy too.
    b.memory.setContents({{"x-special/gnome-copied-files", "cut\n" + a.toEncoded()}});
    read = FileClipboard::read();
    EXPECT_EQ(read.urls, QList<QUrl>{a});
    EXPECT_EQ(read.action, quint32(FileClipboard::Copy));
    // The MATE name of the format is read too, and the newline at the end adds no empty URL.
    b.memory.setContents({{"x-special/mate-copied-files", "copy\n" + a.toEncoded() + "\n"}});
    EXPECT_EQ(FileClipboard::read().urls, QList<QUrl>{a});
}

TEST(FileClipboard, OutsideContentIsData)
{
    Board b;
    const QUrl a = b.file("a");
    QFile::link(b.dir.path() + "/missing", b.dir.path() + "/dangling");
    const QUrl dangling = QUrl::fromLocalFile(b.dir.path() + "/dangling");
    struct Case
    {
        QByteArray line;
        bool counts;
    };
    const Case cases[] = {
        {a.toEncoded(), true},
        {"file://localhost" + a.toEncoded().mid(7), true},
        {dangling.toEncoded(), true}, // present as a link
        {"file://otherhost" + a.toEncoded().mid(7), false},
        {QUrl::fromLocalFile(b.dir.path() + "/gone").toEncoded(), false},
        {a.toEncoded() + "%00x", false},
        {"file:relative/path", false},
        {"https://example.org/file.txt", false}, // a web address is not ours to fetch
        {"dropbox:///Photos/x.jpg", false},
    };
    for (const Case &c : cases) {
        b.memory.setContents({{"text/uri-list", c.line + "\r\n"}});
        const FileClipboard::Contents read = FileClipboard::read();
        EXPECT_EQ(read.isPasteable(), c.counts) << c.line.constData();
        if (c.counts) {
            EXPECT_TRUE(read.urls.first().toString().startsWith("file:///")) << c.line.constData();
        }
    }

    // Our own copy of remote files counts, and cannot be linked.
    const QUrl remote("dropbox:///Photos/x.jpg");
    FileClipboard::writeFiles({remote, a}, FileClipboard::Copy);
    const FileClipboard::Contents own = FileClipboard::read();
    EXPECT_EQ(own.urls, (QList<QUrl>{remote, a}));
    EXPECT_TRUE(own.hasRemote());
    // One remote URL among the two is enough to make the whole list unlinkable.
    EXPECT_FALSE(own.isLinkable());

    // A forged token does not make another program's content ours.
    b.memory.setContents({{"text/uri-list", "https://example.org/\r\n"},
                          {FileClipboard::ownFormat(), "0123456789abcdef0123456789abcdef"}});
    // The forged value has 32 characters like the real token, so its length does not give it away.
    EXPECT_FALSE(FileClipboard::read().isPasteable());
}

TEST(FileClipboard, PublicLinkCarriesNoToken)
{
    Board b;
    const QUrl link("https://example.org/share/x");
    FileClipboard::writeLink(link);
    EXPECT_EQ(b.memory.text(), link.toString());
    EXPECT_FALSE(b.memory.contents().contains(FileClipboard::ownFormat()));
    EXPECT_FALSE(FileClipboard::read().isPasteable());
}
