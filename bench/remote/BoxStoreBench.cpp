// The Box store beside curl, against the fake service (tests/peers/fake_box.py) on 127.0.0.1:
//
//   bench_remote_box [--megabytes N] [--session-megabytes S] [--entries M]
//
// - a view download of an N MiB file through the store against curl making the same requests
//   (the content request with the token, its redirect followed);
// - an upload of the N MiB file as one streamed multipart request against `curl -F` with the
//   same attributes and file parts;
// - the peak memory this process grows by while the store uploads an S MiB file through an
//   upload session (parts hashed and sent one at a time);
// - a folder of M entries listed in 5 pages into sorted, grouped records against curl
//   fetching the same 5 pages.
// Each timed line prints both times and the ratio (goals: transfers within 1.3 times curl's
// time, the listing within 2 times; the session upload under 64 MiB whatever its size).
// Defaults: 256 MiB, 1024 MiB, 10,000 entries.
#include "RemoteStoreBench.h"

#include "core/store/FileHandler.h"
#include "peers/FakeCloudPeer.h"
#include "platform/foundation/MemoryPasteboard.h"
#include "platform/prefs/ServiceSettings.h"
#include "platform/secrets/MemorySecretStore.h"
#include "remote/BoxAccount.h"
#include "remote/BoxClient.h"
#include "remote/FileHandlerBox.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <cstdio>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace zembo;

namespace {

long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool makeFile(const QString &path, qint64 megabytes)
{
    return test::runTool(
               "sh", {"-c", QString("head -c %1 /dev/urandom > '%2'").arg(megabytes << 20).arg(path)}) == 0;
}

QString inode(const QString &path)
{
    struct stat status
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? QString::number(status.st_ino)
                                                                     : QString();
}

// Signs in through the fake's authorize and token endpoints, as the tests do.
bool signIn(test::FakeCloudPeer &fake)
{
    ServiceSettings &settings = ServiceSettings::shared();
    settings.setValue(ServiceSetting::BoxClientID, "testclient");
    settings.setValue(ServiceSetting::BoxClientSecret, "secret");
    settings.setValue(ServiceSetting::BoxAPIURL, fake.url("/"));
    settings.setValue(ServiceSetting::BoxUploadURL, fake.url("/api"));
    settings.setValue(ServiceSetting::BoxAuthorizeURL, fake.url("/oauth2/authorize"));
    const QString redirect = "http://127.0.0.1:9/box";
    QUrl authorize(fake.url("/oauth2/authorize"));
    QUrlQuery query;
    query.addQueryItem("client_id", "testclient");
    query.addQueryItem("response_type", "code");
    query.addQueryItem("redirect_uri", redirect);
    query.addQueryItem("state", "s");
    authorize.setQuery(query);
    QByteArray out;
    test::runTool("curl",
                  {"-s", "-o", "/dev/null", "-w", "%{redirect_url}", authorize.toString(QUrl::FullyEncoded)},
                  &out);
    const QString code = QUrlQuery(QUrl(QString::fromUtf8(out))).queryItemValue("code");
    if (code.isEmpty())
        return false;
    std::optional<bool> linked;
    BoxAccount::shared().exchangeCode(code, QUrl(redirect), [&](bool ok) { linked = ok; });
    waitUntil([&] { return linked.has_value(); }, 10000);
    return linked.value_or(false);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qint64 megabytes = 256, sessionMegabytes = 1024;
    int entries = 10000;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--megabytes")
            megabytes = args[i + 1].toLongLong();
        else if (args[i] == "--session-megabytes")
            sessionMegabytes = args[i + 1].toLongLong();
        else if (args[i] == "--entries")
            entries = args[i + 1].toInt();
    }
    const bool inCI = qgetenv("CI") == "true";
    for (const char *tool : {"curl", "/usr/bin/python3", "head"}) {
        if (QStandardPaths::findExecutable(tool).isEmpty() && !QFile::exists(tool)) {
            std::fprintf(stderr, "bench_remote_box: %s is missing\n", tool);
            return inCI ? 1 : 0;
        }
    }
    test::ScratchHome home;
    MemorySecretStore secrets;
    SecretStore::setShared(&secrets);
    MemoryPasteboard pasteboard;
    Pasteboard::setGeneral(&pasteboard);
    test::FakeCloudPeer fake("fake_box.py");
    if (!fake.start("testclient") || !signIn(fake)) {
        std::fprintf(stderr, "bench_remote_box: the fake service did not start or sign in: %s\n",
                     qPrintable(fake.error()));
        return 1;
    }
    const QString token = BoxAccount::shared().accessToken();
    const QStringList auth{"-H", "Authorization: Bearer " + token};
    if (!makeFile(fake.root() + "/big.bin", megabytes))
        return 1;
    QDir().mkpath(fake.root() + "/many");
    for (int i = 0; i < entries; ++i)
        QFile(fake.root() + QString("/many/entry-%1.txt").arg(i)).open(QIODevice::WriteOnly);
    QTemporaryDir local;
    std::printf("bench_remote_box: %lld MiB, session upload %lld MiB, %d entries\n", megabytes,
                sessionMegabytes, entries);

    // Download for viewing, and curl's content request with its redirect.
    const QString api = fake.url("/") + "2.0/";
    WaitingDelegate delegate;
    FileHandlerBox store(FileHandlerBox::urlForPath("/", true));
    store.setDelegate(&delegate);
    store.loadDirectoryURL(FileHandlerBox::urlForPath("/", true));
    if (!waitUntil([&] { return delegate.listed; }))
        return 1;
    const QUrl bigURL = FileHandlerBox::urlForPath("/big.bin", false);
    const QString cache = store.cacheFilePath(bigURL);
    const QString content = api + "files/" + inode(fake.root() + "/big.bin") + "/content";
    timeCurl(QStringList{"-s", "-L", "-o", "/dev/null"} + auth + QStringList{content}); // warm the page cache
    store.setDownloadMode(FileHandler::ViewByMimeType);
    QElapsedTimer timer;
    timer.start();
    store.loadURLIntoPath(bigURL, cache);
    if (!waitUntil([&] { return delegate.viewed; }) || QFileInfo(cache).size() != (megabytes << 20))
        return 1;
    const double download = timer.nsecsElapsed() / 1e6;
    report("GET (view download)", download,
           timeCurl(QStringList{"-s", "-L", "-o", local.filePath("curl.bin")} + auth + QStringList{content}));

    // Upload as one multipart request, both with the same parts.
    const QString upload = local.filePath("up.bin");
    if (!makeFile(upload, megabytes))
        return 1;
    BoxClient::setUploadSessionThreshold(qint64(1) << 62);
    delegate.updated = false;
    pasteboard.setURLs({QUrl::fromLocalFile(upload)}, false);
    store.setFileAction(FileHandler::CopyAction);
    timer.restart();
    store.processFilesWithTargetURL(FileHandlerBox::urlForPath("/", true));
    if (!waitUntil([&] { return delegate.updated; }) ||
        QFileInfo(fake.root() + "/up.bin").size() != (megabytes << 20))
        return 1;
    const double uploaded = timer.nsecsElapsed() / 1e6;
    report("POST files/content (multipart)", uploaded,
           timeCurl(QStringList{"-s", "-o", "/dev/null"} + auth +
                    QStringList{"-F", R"(attributes={"name":"curl.bin","parent":{"id":"0"}})", "-F",
                                "file=@" + upload + ";type=application/octet-stream",
                                fake.url("/api") + "/2.0/files/content"}));

    // Peak memory of an upload through a session.
    const QString large = local.filePath("session.bin");
    if (!makeFile(large, sessionMegabytes))
        return 1;
    BoxClient::setUploadSessionThreshold(50 * 1000 * 1000);
    delegate.updated = false;
    pasteboard.setURLs({QUrl::fromLocalFile(large)}, false);
    store.setFileAction(FileHandler::CopyAction);
    const long before = peakKiB();
    store.processFilesWithTargetURL(FileHandlerBox::urlForPath("/", true));
    if (!waitUntil([&] { return delegate.updated; }) ||
        QFileInfo(fake.root() + "/session.bin").size() != (sessionMegabytes << 20))
        return 1;
    std::printf("%-34s peak memory growth %ld KiB (goal below 65536)\n", "upload session",
                peakKiB() - before);

    // A folder listed in 5 pages, and curl fetching the same pages.
    const int pageSize = std::max(1, (entries + 4) / 5);
    fake.script(QJsonObject{{"page_size", pageSize}});
    FileHandlerBox lister(FileHandlerBox::urlForPath("/many", true));
    WaitingDelegate listing;
    lister.setDelegate(&listing);
    // The path of the folder is resolved first (a listing of the root), outside the timing.
    lister.loadDirectoryURL(FileHandlerBox::urlForPath("/many", true));
    if (!waitUntil([&] { return listing.listed; }))
        return 1;
    listing.listed = false;
    timer.restart();
    lister.loadDirectoryURL(FileHandlerBox::urlForPath("/many", true));
    if (!waitUntil([&] { return listing.listed; }))
        return 1;
    lister.setupSectionsWithSearch(false);
    const double listed = timer.nsecsElapsed() / 1e6;
    QStringList pages = QStringList{"-s"} + auth;
    const QString folder = api + "folders/" + inode(fake.root() + "/many") + "/items";
    for (int start = 0; start < entries; start += pageSize) {
        QString page = folder +
                       "?fields=id,type,name,size,modified_at,etag&limit=" + QString::number(pageSize) +
                       "&usemarker=true";
        if (start > 0)
            page += "&marker=m" + QString::number(start);
        pages << page;
    }
    report("folder in 5 pages (sorted, grouped)", listed, timeCurl(pages));
    if (lister.fileCount() != entries)
        std::fprintf(stderr, "listed %d of %d entries\n", lister.fileCount(), entries);
    Pasteboard::setGeneral(nullptr);
    SecretStore::setShared(nullptr);
    return 0;
}
