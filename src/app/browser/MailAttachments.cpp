#include "app/browser/MailAttachments.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/MobileUserScope.h"
#include "platform/foundation/RegularFile.h"
#include "platform/foundation/SafeWrite.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace zembo {

namespace {

// The system's temporary folder for every account: the mail program, running as the user,
// reaches it whatever root's own temporary folder is.
constexpr char kCopiesParent[] = "/tmp";

// The copies of this run: a folder made as the user, one folder per copy inside it (two files
// may show the same name).
struct Copies
{
    SafeFolder parent;
    SafeFolder folder;
    QByteArray name;
    int made = 0;
};

Copies *g_copies = nullptr;

// Made as the user (the caller is inside a MobileUserScope).
Copies *copies()
{
    if (g_copies)
        return g_copies;
    auto made = std::make_unique<Copies>();
    made->parent = SafeFolder::openFollowing(kCopiesParent);
    if (made->parent.isValid())
        made->folder = made->parent.makeUniqueFolder("zembo-mail-", 0700, &made->name);
    if (!made->folder.isValid()) {
        ZLOG("cannot make a folder for mail attachments: %s", std::strerror(errno));
        return nullptr;
    }
    g_copies = made.release();
    if (QCoreApplication *app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, [] { MailAttachments::removeCopies(); });
    return g_copies;
}

// A copy of the open file under the shown name, or an empty path.
QString copyOf(int from, const QString &shownName)
{
    Copies *base = copies();
    if (!base)
        return {};
    QByteArray name = QFile::encodeName(shownName);
    name.replace('/', '_');
    if (!SafeFolder::isEntryName(name))
        name = "attachment";
    const QByteArray folderName = QByteArray::number(++base->made);
    if (!base->folder.makeFolder(folderName, 0700))
        return {};
    const SafeFolder folder = base->folder.folder(folderName);
    const UniqueFd out(folder.isValid() ? folder.createFile(name, 0600) : -1);
    bool ok = out.isValid();
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            break;
        ok = n > 0 && SafeFolder::writeAll(out.get(), buffer, size_t(n));
    }
    if (!ok) {
        folder.removeFile(name);
        return {};
    }
    return QFile::decodeName(QByteArray(kCopiesParent) + '/' + base->name + '/' + folderName + '/' + name);
}

} // namespace

QStringList MailAttachments::prepare(const QList<File> &files)
{
    QStringList paths;
    // The files are opened, and copies made, as the user the mail program runs as.
    MobileUserScope asUser;
    if (!asUser.isActive())
        return paths;
    for (const File &file : files) {
        QString error;
        const UniqueFd in(
            RegularFile::openForReading(file.path, RegularFile::Links::Follow, nullptr, &error));
        if (!in.isValid()) {
            ZLOG("not attached: %s: %s", file.path.constData(), qUtf8Printable(error));
            continue;
        }
        const QString text = QFile::decodeName(file.path);
        // A name that reads back as itself is given as it is; the program opens it as the user.
        if (QFile::encodeName(text) == file.path) {
            paths << text;
            continue;
        }
        const QString copy = copyOf(in.get(), file.shownName);
        if (copy.isEmpty()) {
            ZLOG("not attached: %s: no copy could be made", file.path.constData());
            continue;
        }
        paths << copy;
    }
    return paths;
}

void MailAttachments::removeCopies()
{
    if (!g_copies)
        return;
    MobileUserScope asUser;
    const std::unique_ptr<Copies> base(g_copies);
    g_copies = nullptr;
    if (asUser.isActive())
        base->parent.removeTree(base->name);
}

QByteArray MailAttachments::copiesFolder()
{
    return g_copies ? QByteArray(kCopiesParent) + '/' + g_copies->name : QByteArray();
}

} // namespace zembo
