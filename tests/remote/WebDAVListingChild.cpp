// Lists one WebDAV folder in a process of its own, for tests that hold it to a memory bound:
//
//   webdav_listing_child URL
//
// prints "records <n>", "alert <message>" (each alert shown) and "peak <KiB>" (the most
// resident memory the process held, VmHWM), and ends with 0 once the listing ended.
#include "StoreTestSupport.h"
#include "platform/secrets/MemorySecretStore.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "remote/FileHandlerWebDAV.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QFile>

#include <cstdio>

using namespace zembo;

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2)
        return 2;
    test::ScratchHome home;
    MemorySecretStore secrets;
    SecretStore::setShared(&secrets);
    ScriptedAlertPresenter alerts;
    test::RecordingDelegate delegate;
    {
        const QUrl url(QString::fromLocal8Bit(argv[1]));
        FileHandlerWebDAV store(url);
        store.setDelegate(&delegate);
        store.contentOfURL(url);
        if (!test::waitFor([&] { return delegate.calls.contains("sortFilesAndUpdateTable"); }, 3600000))
            return 1;
        std::printf("records %lld\n", qint64(store.files().size()));
    }
    for (const AlertRequest &alert : alerts.presented())
        std::printf("alert %s\n", qPrintable(alert.message));
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            std::printf("peak %s\n", line.mid(6).trimmed().split(' ').first().constData());
    SecretStore::setShared(nullptr);
    return 0;
}
