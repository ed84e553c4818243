// The memory the WebDAV store takes for a listing, each run in a process of its own, against a
// scripted server on 127.0.0.1 that makes its answers as it sends them:
//
//   bench_webdav_listing_memory [--entries N] [--no-worst]
//
// - a folder of N entries (default 1,000,000) answered as Apache with mod_dav answers the
//   store's PROPFIND: the peak resident memory per listed entry, beside the bytes of the
//   names themselves (UTF-8);
// - the worst answer: responses without end, each one a member the store would list, until
//   the store refuses the answer; its peak against the 1 GiB it must stay below.
// Each peak is the child's whole peak less that of a child that lists an empty folder (Qt,
// the store and the event loop).
#include "RemoteStoreBench.h"

#include "peers/ScriptedHttpPeer.h"
#include "platform/secrets/MemorySecretStore.h"
#include "remote/FileHandlerWebDAV.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>

#include <cstdio>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace zembo;

namespace {

const QJsonObject XmlType{{"Content-Type", "application/xml; charset=\"utf-8\""}};

// One answer rule pair: OPTIONS (the store asks once) and PROPFIND with a streamed body.
QJsonArray folderRules(const QString &path, const QString &item, qint64 count)
{
    QJsonObject options = test::ScriptedHttpPeer::rule(
        "OPTIONS", path, 200,
        {{"Allow", "OPTIONS, GET, HEAD, PUT, DELETE, PROPFIND, PROPPATCH, COPY, MOVE"}});
    QJsonObject stream{
        {"head", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">\n"
                 "<D:response><D:href>" +
                     path +
                     "</D:href><D:propstat><D:prop><D:resourcetype><D:collection/>"
                     "</D:resourcetype></D:prop><D:status>HTTP/1.1 200 OK</D:status>"
                     "</D:propstat></D:response>\n"},
        {"item", item},
        {"tail", "</D:multistatus>\n"}};
    if (count >= 0)
        stream["count"] = double(count);
    QJsonObject propfind = test::ScriptedHttpPeer::rule("PROPFIND", path, 207, XmlType);
    propfind["stream"] = stream;
    return {options, propfind};
}

// The child: lists the URL and prints the number of records, the bytes of their names and
// whether the listing failed.
int listInChild(const QString &url)
{
    test::ScratchHome home;
    MemorySecretStore secrets;
    SecretStore::setShared(&secrets);
    WaitingDelegate delegate;
    int failed = 0;
    {
        FileHandlerWebDAV store{QUrl(url)};
        store.setDelegate(&delegate);
        store.contentOfURL(QUrl(url));
        if (!waitUntil([&] { return delegate.listed; }, 3600000))
            return 1;
        qint64 nameBytes = 0;
        for (const FileInfoPtr &file : store.files())
            nameBytes += file->fileName.toUtf8().size();
        failed = store.files().isEmpty() ? 1 : 0;
        std::printf("%lld %lld %d\n", qint64(store.files().size()), nameBytes, failed);
    }
    SecretStore::setShared(nullptr);
    return 0;
}

struct ChildRun
{
    bool ok = false;
    double peakMiB = 0;
    qint64 records = 0, nameBytes = 0;
};

// Runs this program as a child listing `url`; its peak resident memory from wait4.
ChildRun runChild(const QString &url)
{
    ChildRun run;
    const QByteArray self = QCoreApplication::applicationFilePath().toLocal8Bit(), flag = "--child",
                     target = url.toLocal8Bit();
    char *argv[] = {const_cast<char *>(self.constData()), const_cast<char *>(flag.constData()),
                    const_cast<char *>(target.constData()), nullptr};
    int out[2];
    if (::pipe(out) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    QByteArray text;
    char buffer[256];
    ssize_t n;
    while (spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, n);
    ::close(out[0]);
    if (spawned != 0)
        return run;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return run;
    const QList<QByteArray> fields = text.trimmed().split(' ');
    if (fields.size() != 3)
        return run;
    run.records = fields[0].toLongLong();
    run.nameBytes = fields[1].toLongLong();
    run.peakMiB = double(usage.ru_maxrss) / 1024.0;
    run.ok = true;
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == "--child")
        return listInChild(args[2]);
    qint64 entries = 1000000;
    for (int i = 1; i + 1 < args.size(); ++i)
        if (args[i] == "--entries")
            entries = args[i + 1].toLongLong();
    const bool worstToo = !args.contains("--no-worst");

    test::ScriptedHttpPeer server;
    if (!server.start()) {
        std::fprintf(stderr, "bench_webdav_listing_memory: %s\n", qPrintable(server.error()));
        return qgetenv("CI") == "true" ? 1 : 0;
    }
    // As Apache answers the store's PROPFIND for a file (its live properties with a namespace
    // prefix of their own).
    const QString apacheItem =
        "<D:response xmlns:lp1=\"DAV:\" xmlns:lp2=\"http://apache.org/dav/props/\">\n"
        "<D:href>/big/IMG_{i}.jpg</D:href>\n<D:propstat>\n<D:prop>\n<lp1:resourcetype/>\n"
        "<lp1:creationdate>2024-05-01T10:00:00Z</lp1:creationdate>\n"
        "<lp1:getcontentlength>{i}</lp1:getcontentlength>\n"
        "<lp1:getlastmodified>Wed, 01 May 2024 10:00:00 GMT</lp1:getlastmodified>\n"
        "</D:prop>\n<D:status>HTTP/1.1 200 OK</D:status>\n</D:propstat>\n</D:response>\n";
    // The least an answer can send for a member the store lists: a folder by its href alone.
    const QString worstItem =
        "<D:response><D:href>{i}/</D:href><D:propstat><D:prop/><D:status>HTTP/1.1 200 OK</D:status>"
        "</D:propstat></D:response>";
    QJsonArray rules = folderRules("/empty/", apacheItem, 0);
    for (const QJsonValue &rule : folderRules("/big/", apacheItem, entries))
        rules.append(rule);
    for (const QJsonValue &rule : folderRules("/worst/", worstItem, -1))
        rules.append(rule);
    server.setRules(rules);

    std::printf("bench_webdav_listing_memory: %lld entries\n", entries);
    const ChildRun base = runChild(server.url("/empty/"));
    const ChildRun big = runChild(server.url("/big/"));
    if (!base.ok || !big.ok || big.records != entries) {
        std::fprintf(stderr, "bench_webdav_listing_memory: the listing of %lld entries gave %lld records\n",
                     entries, big.records);
        return 1;
    }
    const double perEntry = (big.peakMiB - base.peakMiB) * 1048576.0 / double(entries);
    const double nameBytes = double(big.nameBytes) / double(entries);
    std::printf("%-34s peak %7.1f MiB   per entry %6.0f B   names %5.1f B   ratio %.1f\n",
                "PROPFIND listing memory", big.peakMiB - base.peakMiB, perEntry, nameBytes,
                perEntry / nameBytes);
    if (!worstToo)
        return 0;
    // The worst answer ends only when the store refuses it.
    const ChildRun worst = runChild(server.url("/worst/"));
    if (!worst.ok || worst.records != 0) {
        std::fprintf(stderr, "bench_webdav_listing_memory: the endless answer was not refused\n");
        return 1;
    }
    const double worstMiB = worst.peakMiB - base.peakMiB;
    std::printf("%-34s peak %7.1f MiB   of a whole process %7.1f MiB   ratio %.2f of 1 GiB (goal < 1)\n",
                "PROPFIND worst answer refused", worstMiB, worst.peakMiB, worst.peakMiB / 1024.0);
    return worst.peakMiB < 1024.0 ? 0 : 1;
}
