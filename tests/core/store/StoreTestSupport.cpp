/*
 * Holds the helpers shared by the store tests: file records without files on disk, temporary
 * listing preferences, two ways of running the event loop, and a pasteboard that mirrors its
 * content. PreferencesScope and TestPasteboard install themselves globally when constructed and
 * clear the global on destruction.
 */
#include "StoreTestSupport.h"

#include "store/StoreServices.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace zembo::test {

FileInfoPtr makeFile(const QString &name, quint64 size, const QDateTime &date)
{
    auto info = std::make_shared<fileInfo>();
    info->fileName = name;
    info->displayName = name;
    info->filePath = "/data/" + name;
    info->fileURL = QUrl::fromLocalFile(info->filePath);
    info->fileSize = size;
    info->modificationDate = date;
    return info;
}

// Only the URL ends in a slash; filePath stays without one.
FileInfoPtr makeFolder(const QString &name)
{
    auto info = makeFile(name);
    info->isFolder = true;
    info->fileType = QStringLiteral("folder/folder");
    info->fileURL = QUrl::fromLocalFile(info->filePath + "/");
    return info;
}

QStringList namesOf(const QList<FileInfoPtr> &list)
{
    QStringList names;
    for (const auto &info : list)
        names << info->fileName;
    return names;
}

// The hook reads m_prefs through this object at each call, so changes made through prefs() count
// at once.
PreferencesScope::PreferencesScope(const ListingPreferences &prefs) : m_prefs(prefs)
{
    StoreServices::shared().listingPreferences = [this] { return m_prefs; };
}

// The hook is cleared, not put back to an earlier one, so scopes must not be nested.
PreferencesScope::~PreferencesScope()
{
    StoreServices::shared().listingPreferences = nullptr;
}

// The condition is tested before the deadline, so it is tried at least once even with a limit of
// zero.
bool waitFor(const std::function<bool()> &pred, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

void settleEvents()
{
    // Each answer may raise the next alert, whose answer is posted again.
    for (int round = 0; round < 200; ++round)
        QCoreApplication::processEvents();
}

TestPasteboard::TestPasteboard()
{
    Pasteboard::setGeneral(this);
}

TestPasteboard::~TestPasteboard()
{
    Pasteboard::setGeneral(nullptr);
}

// The base class stores the content first, because the mirrors are read back from it. Each newline
// stays with its line: "/a\n/b" gives "/a\n" and "/b".
void TestPasteboard::writeContents(const Contents &contents)
{
    MemoryPasteboard::writeContents(contents);
    urls = Pasteboard::urls();
    texts.clear();
    const QString text = Pasteboard::text();
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype newline = text.indexOf(u'\n', from);
        const qsizetype end = newline < 0 ? text.size() : newline + 1;
        texts << text.mid(from, end - from);
        from = end;
    }
}

} // namespace zembo::test
