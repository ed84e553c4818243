// The Dropbox store beside curl, against the fake service (tests/peers/fake_dropbox.py) on
// 127.0.0.1:
//
//   bench_remote_dropbox [--megabytes N] [--session-megabytes S] [--entries M]
//
// - a view download of an N MiB file through the store against curl making the same request
//   (files/download with its Dropbox-API-Arg);
// - an upload of the N MiB file in one files/upload request against curl sending the same;
// - the peak memory this process grows by while the store uploads an S MiB file through an
//   upload session (8 MiB chunks, each read whole before it is sent);
// - the N MiB file through an upload session against curl sending the same session requests
//   (start, append_v2, finish over one connection);
// - a folder of M entries listed in 5 pages (list_folder, then continue) into sorted, grouped
//   records against curl fetching the same 5 pages one after the other.
// Each timed line prints both times and the ratio (goals: transfers within 1.3 times curl's
// time, the listing within 2 times; the session upload under 64 MiB whatever its size).
// Defaults: 256 MiB, 1024 MiB, 10,000 entries.
#include "CloudStoreBench.h"

#include "core/store/FileHandler.h"
#include "peers/FakeCloudPeer.h"
#include "platform/foundation/MemoryPasteboard.h"
#include "platform/prefs/ServiceSettings.h"
#include "platform/secrets/MemorySecretStore.h"
#include "remote/DropboxAccount.h"
#include "remote/DropboxClient.h"
#include "remote/FileHandlerDropbox.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>

using namespace zembo;

namespace {

// Links the account through the fake's authorize and token endpoints (PKCE), as the tests do.
bool link(test::FakeCloudPeer &fake)
{
    ServiceSettings &settings = ServiceSettings::shared();
    settings.setValue(ServiceSetting::DropboxAppKey, "testkey");
    settings.setValue(ServiceSetting::DropboxAPIURL, fake.url("/"));
    settings.setValue(ServiceSetting::DropboxContentURL, fake.url("/"));
    settings.setValue(ServiceSetting::DropboxAuthorizeURL, fake.url("/oauth2/authorize"));
    const QString verifier = QString(64, u'v');
    const QByteArray challenge =
        QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    const QString redirect = "http://127.0.0.1:9/dropbox";
    return signInThroughFake(
        fake, "testkey", redirect,
        {{"code_challenge", QString::fromLatin1(challenge)}, {"code_challenge_method", "S256"}},
        [&](const QString &code, std::function<void(bool)> done) {
            DropboxAccount::shared().exchangeCode(code, verifier, QUrl(redirect), std::move(done));
        });
}

// curl sending a file through an upload session as the store does: start with the first
// chunk, append_v2 for the middle ones, finish with the last and the commit; one curl after
// the start sends all the rest over one connection, as the store keeps its connection, and
// no request waits for a 100 Continue (the store sends no Expect header). $DIR
// holds the file's chunks c0000, c0001, … (cut before the timing), $N their number, $CHUNK
// the chunk size, $NAME the name in the root, $API the API base, $AUTH the header.
const char *kSessionScript = R"sh(
set -e
sid=$(curl -s -f -X POST -H 'Expect:' -H "$AUTH" -H 'Dropbox-API-Arg: {"close":false}' \
    -H 'Content-Type: application/octet-stream' --data-binary @"$DIR/c0000" "$API/files/upload_session/start" |
  sed -n 's/.*"session_id": *"\([^"]*\)".*/\1/p')
[ -n "$sid" ]
set --
i=1
while [ $i -lt $N ]; do
  cursor="{\"session_id\":\"$sid\",\"offset\":$((i * CHUNK))}"
  if [ $i -lt $((N - 1)) ]; then
    endpoint=append_v2; arg="{\"cursor\":$cursor,\"close\":false}"
  else
    endpoint=finish
    arg="{\"cursor\":$cursor,\"commit\":{\"path\":\"/$NAME\",\"mode\":\"add\",\"autorename\":false,\"mute\":true}}"
  fi
  [ $i -gt 1 ] && set -- "$@" --next
  set -- "$@" -s -f -o /dev/null -X POST -H 'Expect:' -H "$AUTH" -H 'Content-Type: application/octet-stream' \
    -H "Dropbox-API-Arg: $arg" --data-binary @"$DIR/c$(printf %04d $i)" "$API/files/upload_session/$endpoint"
  i=$((i + 1))
done
curl "$@"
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
    if (!cloudBenchTools("bench_remote_dropbox", {"curl", "/usr/bin/python3", "head", "sed", "split"},
                         exitCode))
        return exitCode;
    test::ScratchHome home;
    MemorySecretStore secrets;
    SecretStore::setShared(&secrets);
    MemoryPasteboard pasteboard;
    Pasteboard::setGeneral(&pasteboard);
    test::FakeCloudPeer fake("fake_dropbox.py");
    if (!fake.start("testkey") || !link(fake)) {
        std::fprintf(stderr, "bench_remote_dropbox: the fake service did not start or link: %s\n",
                     qPrintable(fake.error()));
        return 1;
    }
    const QString auth = "Authorization: Bearer " + DropboxAccount::shared().accessToken();
    if (!makeRandomFile(fake.root() + "/big.bin", megabytes))
        return 1;
    QDir().mkpath(fake.root() + "/many");
    for (int i = 0; i < entries; ++i)
        QFile(fake.root() + QString("/many/entry-%1.txt").arg(i)).open(QIODevice::WriteOnly);
    QTemporaryDir local;
    const QString api = fake.url("/") + "2/";
    std::printf("bench_remote_dropbox: %lld MiB, session upload %lld MiB, %d entries\n", megabytes,
                sessionMegabytes, entries);

    // Download for viewing, and curl's files/download.
    WaitingDelegate delegate;
    FileHandlerDropbox store(FileHandlerDropbox::urlForPath("/", true));
    store.setDelegate(&delegate);
    store.loadDirectoryURL(FileHandlerDropbox::urlForPath("/", true));
    if (!waitUntil([&] { return delegate.listed; }))
        return 1;
    const QUrl bigURL = FileHandlerDropbox::urlForPath("/big.bin", false);
    const QStringList download{"-s",
                               "-X",
                               "POST",
                               "-H",
                               auth,
                               "-H",
                               R"(Dropbox-API-Arg: {"path":"/big.bin"})",
                               api + "files/download"};
    timeCurl(QStringList{"-o", "/dev/null"} + download); // warm the page cache
    const double downloaded =
        timedViewDownload(store, delegate, bigURL, store.cacheFilePath(bigURL), megabytes << 20);
    if (downloaded < 0)
        return 1;
    report("files/download (view)", downloaded,
           timeCurl(QStringList{"-o", local.filePath("curl.bin")} + download));

    // One upload request each (curl without the Expect: 100-continue it adds to large bodies,
    // as the store sends none).
    const QString upload = local.filePath("up.bin");
    if (!makeRandomFile(upload, megabytes))
        return 1;
    DropboxClient::setUploadSessionParameters(qint64(1) << 62, 8 << 20);
    const QUrl root = FileHandlerDropbox::urlForPath("/", true);
    const double uploaded = timedUpload(store, delegate, pasteboard, upload, root, fake.root() + "/up.bin");
    if (uploaded < 0)
        return 1;
    report("files/upload", uploaded,
           timeCurl({"-s", "-o", "/dev/null", "-X", "POST", "-H", "Expect:", "-H", auth, "-H",
                     R"(Dropbox-API-Arg: {"path":"/curl.bin","mode":"add"})", "-H",
                     "Content-Type: application/octet-stream", "--data-binary", "@" + upload,
                     api + "files/upload"}));

    // Peak memory of an upload through a session.
    const QString large = local.filePath("session.bin");
    if (!makeRandomFile(large, sessionMegabytes))
        return 1;
    DropboxClient::setUploadSessionParameters(
        150 * 1000 * 1000 < (sessionMegabytes << 20) ? 150 * 1000 * 1000 : (sessionMegabytes << 19), 8 << 20);
    if (!reportUploadMemory(store, delegate, pasteboard, large, root, fake.root() + "/session.bin"))
        return 1;

    // The same file through an upload session, as a file of its size goes when above the
    // threshold (8 MiB chunks; a quarter of a small file), and curl sending the same requests.
    {
        const qint64 chunk = std::min<qint64>(8 << 20, std::max<qint64>(1, (megabytes << 20) / 4));
        DropboxClient::setUploadSessionParameters(std::min<qint64>(150 * 1000 * 1000, (megabytes << 20) / 2),
                                                  chunk);
        const QString second = secondName(upload, "up-session.bin");
        if (second.isEmpty())
            return 1;
        const double inSession =
            timedUpload(store, delegate, pasteboard, second, root, fake.root() + "/up-session.bin");
        if (inSession < 0)
            return 1;
        QTemporaryDir chunks;
        const int count = splitFile(upload, chunk, chunks.path());
        if (count < 2)
            return 1;
        const double curlSession = timeScript(kSessionScript, {{"DIR", chunks.path()},
                                                               {"N", QString::number(count)},
                                                               {"CHUNK", QString::number(chunk)},
                                                               {"NAME", "curl-session.bin"},
                                                               {"API", api.chopped(1)},
                                                               {"AUTH", auth}});
        if (QFileInfo(fake.root() + "/curl-session.bin").size() != QFileInfo(upload).size())
            std::fprintf(stderr, "curl's session upload did not arrive whole\n");
        report("upload session (8 MiB chunks)", inSession, curlSession);
    }

    // A folder listed in 5 pages, and curl fetching the same pages, each cursor from the last.
    const int pageSize = std::max(1, (entries + 4) / 5);
    fake.script(QJsonObject{{"page_size", pageSize}});
    FileHandlerDropbox lister(FileHandlerDropbox::urlForPath("/many", true));
    WaitingDelegate listing;
    lister.setDelegate(&listing);
    QElapsedTimer timer;
    timer.start();
    lister.loadDirectoryURL(FileHandlerDropbox::urlForPath("/many", true));
    if (!waitUntil([&] { return listing.listed; }))
        return 1;
    lister.setupSectionsWithSearch(false);
    const double listed = timer.nsecsElapsed() / 1e6;
    const QString curl = QString("curl -s -X POST -H '%1' -H 'Content-Type: application/json' ").arg(auth);
    const QString cursor = R"x(sed -n 's/.*"cursor": *"\([^"]*\)".*/\1/p')x";
    QString script =
        QString("c=$(%1-d '{\"path\":\"/many\"}' %2files/list_folder | %3)").arg(curl, api, cursor);
    for (int page = 1; page < 5 && page * pageSize < entries; ++page)
        script += QString(" && c=$(%1-d \"{\\\"cursor\\\":\\\"$c\\\"}\" %2files/list_folder/continue | %3)")
                      .arg(curl, api, cursor);
    report("folder in 5 pages (sorted, grouped)", listed, timeScript(script));
    if (lister.fileCount() != entries)
        std::fprintf(stderr, "listed %d of %d entries\n", lister.fileCount(), entries);
    Pasteboard::setGeneral(nullptr);
    SecretStore::setShared(nullptr);
    return 0;
}
