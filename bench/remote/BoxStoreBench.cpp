// The Box store beside curl, against the fake service (tests/peers/fake_box.py) on 127.0.0.1:
//
//   bench_remote_box [--megabytes N] [--session-megabytes S] [--entries M]
//
// - a view download of an N MiB file through the store against curl making the same requests
//   (the content request with the token, its redirect followed);
// - an upload of the N MiB file as one streamed multipart request against `curl -F` with the
//   same attributes and file parts;
// - the peak memory this process grows by while the store uploads an S MiB file through an
//   upload session (parts hashed and sent one at a time, the next read while one goes);
// - the N MiB file through an upload session against curl sending the same session requests
//   (parts hashed by openssl, sent over one connection);
// - a folder of M entries listed in 5 pages (at most 1,000 entries a page, the most the
//   service gives, so 10 pages for 10,000 entries) into sorted, grouped records against
//   curl fetching the same pages.
// Each timed line prints both times and the ratio (goals: transfers within 1.3 times curl's
// time, the listing within 2 times; the session upload under 64 MiB whatever its size).
// Defaults: 256 MiB, 1024 MiB, 10,000 entries.
#include "CloudStoreBench.h"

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
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>

#include <sys/stat.h>

using namespace zembo;

namespace {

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
    return signInThroughFake(fake, "testclient", redirect, {},
                             [&](const QString &code, std::function<void(bool)> done) {
                                 BoxAccount::shared().exchangeCode(code, QUrl(redirect), std::move(done));
                             });
}

// curl sending a file through an upload session as the store does: the session made, every
// part with its SHA-1 digest (openssl) over one connection, the commit with the parts' answers
// and the whole file's digest; no request waits for a 100 Continue (the store sends no Expect
// header). $F the file, $DIR its parts c0000, c0001, … (cut before the timing) of $PART
// bytes, $N their number, $NAME the name in the root, $API the upload base, $AUTH the header.
const char *kSessionScript = R"sh(
set -e
size=$(stat -c %s "$F")
id=$(curl -s -f -X POST -H 'Expect:' -H "$AUTH" -H 'Content-Type: application/json' \
    -d "{\"folder_id\":\"0\",\"file_size\":$size,\"file_name\":\"$NAME\"}" "$API/files/upload_sessions" |
  sed -n 's/.*"id": *"\([^"]*\)".*/\1/p')
[ -n "$id" ]
set --
i=0
while [ $i -lt $N ]; do
  part="$DIR/c$(printf %04d $i)"
  first=$((i * PART)); last=$((first + $(stat -c %s "$part") - 1))
  digest=$(openssl dgst -sha1 -binary "$part" | base64)
  [ $i -gt 0 ] && set -- "$@" --next
  set -- "$@" -s -f -o "$DIR/a$i" -X PUT -H 'Expect:' -H "$AUTH" -H 'Content-Type: application/octet-stream' \
    -H "Content-Range: bytes $first-$last/$size" -H "Digest: sha=$digest" --data-binary @"$part" \
    "$API/files/upload_sessions/$id"
  i=$((i + 1))
done
curl "$@"
parts=""
i=0
while [ $i -lt $N ]; do
  parts="$parts${parts:+,}$(sed -n 's/.*"part": *\({[^}]*}\).*/\1/p' "$DIR/a$i")"
  i=$((i + 1))
done
whole=$(openssl dgst -sha1 -binary "$F" | base64)
curl -s -f -o /dev/null -X POST -H 'Expect:' -H "$AUTH" -H 'Content-Type: application/json' \
  -H "Digest: sha=$whole" \
  -d "{\"parts\":[$parts],\"attributes\":{\"name\":\"$NAME\",\"parent\":{\"id\":\"0\"}}}" \
  "$API/files/upload_sessions/$id/commit"
)sh";

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const CloudBenchOptions options = cloudBenchOptions(app.arguments());
    const qint64 megabytes = options.megabytes, sessionMegabytes = options.sessionMegabytes;
    const int entries = options.entries;
    int exitCode = 0;
    if (!cloudBenchTools("bench_remote_box",
                         {"curl", "/usr/bin/python3", "head", "sed", "split", "openssl", "base64"}, exitCode))
        return exitCode;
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
    if (!makeRandomFile(fake.root() + "/big.bin", megabytes))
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
    const QString content = api + "files/" + inode(fake.root() + "/big.bin") + "/content";
    timeCurl(QStringList{"-s", "-L", "-o", "/dev/null"} + auth + QStringList{content}); // warm the page cache
    const double download =
        timedViewDownload(store, delegate, bigURL, store.cacheFilePath(bigURL), megabytes << 20);
    if (download < 0)
        return 1;
    report("GET (view download)", download,
           timeCurl(QStringList{"-s", "-L", "-o", local.filePath("curl.bin")} + auth + QStringList{content}));

    // Upload as one multipart request, both with the same parts (curl without the
    // Expect: 100-continue it adds to large bodies, as the store sends none).
    const QString upload = local.filePath("up.bin");
    if (!makeRandomFile(upload, megabytes))
        return 1;
    BoxClient::setUploadSessionThreshold(qint64(1) << 62);
    const QUrl root = FileHandlerBox::urlForPath("/", true);
    const double uploaded = timedUpload(store, delegate, pasteboard, upload, root, fake.root() + "/up.bin");
    if (uploaded < 0)
        return 1;
    report("POST files/content (multipart)", uploaded,
           timeCurl(QStringList{"-s", "-o", "/dev/null", "-H", "Expect:"} + auth +
                    QStringList{"-F", R"(attributes={"name":"curl.bin","parent":{"id":"0"}})", "-F",
                                "file=@" + upload + ";type=application/octet-stream",
                                fake.url("/api") + "/2.0/files/content"}));

    // Peak memory of an upload through a session.
    const QString large = local.filePath("session.bin");
    if (!makeRandomFile(large, sessionMegabytes))
        return 1;
    BoxClient::setUploadSessionThreshold(50 * 1000 * 1000);
    if (!reportUploadMemory(store, delegate, pasteboard, large, root, fake.root() + "/session.bin"))
        return 1;

    // The same file through an upload session, as a file of its size goes when above the
    // threshold (the fake's 8 MiB parts; a quarter of a small file), and curl sending the same
    // requests.
    {
        const qint64 part = std::min<qint64>(8 << 20, std::max<qint64>(1, (megabytes << 20) / 4));
        fake.script(QJsonObject{{"part_size", double(part)}});
        BoxClient::setUploadSessionThreshold(std::min<qint64>(50 * 1000 * 1000, (megabytes << 20) / 2));
        const QString second = secondName(upload, "up-session.bin");
        if (second.isEmpty())
            return 1;
        const double inSession =
            timedUpload(store, delegate, pasteboard, second, root, fake.root() + "/up-session.bin");
        if (inSession < 0)
            return 1;
        QTemporaryDir parts;
        const int count = splitFile(upload, part, parts.path());
        if (count < 1)
            return 1;
        const double curlSession = timeScript(kSessionScript, {{"F", upload},
                                                               {"DIR", parts.path()},
                                                               {"N", QString::number(count)},
                                                               {"PART", QString::number(part)},
                                                               {"NAME", "curl-session.bin"},
                                                               {"API", fake.url("/api") + "/2.0"},
                                                               {"AUTH", auth[1]}});
        if (QFileInfo(fake.root() + "/curl-session.bin").size() != QFileInfo(upload).size())
            std::fprintf(stderr, "curl's session upload did not arrive whole\n");
        report("upload session (parts, SHA-1)", inSession, curlSession);
        fake.script(QJsonObject{{"part_size", double(8 << 20)}});
    }

    // A folder listed in 5 pages (at most 1,000 entries each, the most the store asks for and
    // the service gives), and curl fetching the same pages.
    const int pageSize = std::min(1000, std::max(1, (entries + 4) / 5));
    const int pageCount = (entries + pageSize - 1) / pageSize;
    fake.script(QJsonObject{{"page_size", pageSize}});
    FileHandlerBox lister(FileHandlerBox::urlForPath("/many", true));
    WaitingDelegate listing;
    lister.setDelegate(&listing);
    // The path of the folder is resolved first (a listing of the root), outside the timing.
    lister.loadDirectoryURL(FileHandlerBox::urlForPath("/many", true));
    if (!waitUntil([&] { return listing.listed; }))
        return 1;
    listing.listed = false;
    QElapsedTimer timer;
    timer.start();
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
    const QByteArray what = QString("folder in %1 pages (sorted, grouped)").arg(pageCount).toUtf8();
    report(what.constData(), listed, timeCurl(pages));
    if (lister.fileCount() != entries)
        std::fprintf(stderr, "listed %d of %d entries\n", lister.fileCount(), entries);
    Pasteboard::setGeneral(nullptr);
    SecretStore::setShared(nullptr);
    return 0;
}
