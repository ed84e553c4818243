// A page opened from a file, with its scripts running (as an ordinary user): it shows its own
// pictures and frames, but no script of it reads another file, nothing of it reaches the
// network without the user's tap on a link, and WebRTC does not leave the machine.
//
// The viewer runs page scripts only for an ordinary user, so as root each test runs itself
// again in a child process as the user nobody (with a home of its own and the engine's
// sandbox off, which a container does not offer), and passes when the child's run passed.
#include "viewers/web/DocuViewController.h"

#include "platform/ui/NavigationItem.h"
#include "platform/ui/WaitFor.h"
#include "platform/web/TouchWebView.h"
#include "support/TestSupport.h"
#include "viewers/web/DocuViewPage.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QNetworkDatagram>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace zembo;
using namespace zembo::test;

namespace {

constexpr uid_t kNobody = 65534;
// Set in the child that runs the plain engine of a control case.
constexpr char kPlainEngine[] = "ZEMBO_TEST_PLAIN_ENGINE";

// The test's own program, run by the given arguments and environment, with its output; the
// answer is its exit code (-1 when it did not end normally).
int runProgram(const QString &program, const QStringList &arguments, const QProcessEnvironment &env,
               QByteArray *output)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    if (!process.waitForStarted(-1))
        return -1;
    // A guard far beyond an honest run: the test's own time-out stops a hung child earlier.
    process.waitForFinished(-1);
    *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QString currentTestFilter()
{
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    return QStringLiteral("--gtest_filter=%1.%2").arg(info->test_suite_name(), info->name());
}

// Runs the current test in a child of this program with the given extra environment and
// expects it to pass (its output says the one test passed: it ran, not skipped).
void expectChildPasses(const QString &program, const QStringList &prefix, const QProcessEnvironment &env)
{
    QByteArray output;
    const QStringList arguments = prefix + QStringList{program, currentTestFilter()};
    const int rc = runProgram(prefix.isEmpty() ? program : QStringLiteral("setpriv"),
                              prefix.isEmpty() ? QStringList{currentTestFilter()} : arguments, env, &output);
    EXPECT_EQ(rc, 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test.")) << output.toStdString();
}

// A UDP socket on 127.0.0.1 that counts what reaches it.
class UdpWitness
{
public:
    UdpWitness()
    {
        EXPECT_TRUE(socket.bind(QHostAddress::LocalHost, 0));
        QObject::connect(&socket, &QUdpSocket::readyRead, [this] {
            while (socket.hasPendingDatagrams()) {
                socket.receiveDatagram();
                ++datagrams;
            }
        });
    }
    quint16 port() const { return socket.localPort(); }
    QUdpSocket socket;
    int datagrams = 0;
};

// A web server on 127.0.0.1 that counts connections, records the request paths and answers
// each with a small titled page (or the body given for its path).
class RecordingServer : public QObject
{
public:
    RecordingServer()
    {
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                ++connections;
                auto request = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
                    request->append(socket->readAll());
                    if (!request->contains("\r\n\r\n"))
                        return;
                    const QList<QByteArray> words = request->split(' ');
                    const QString path = words.size() > 1 ? QString::fromLatin1(words[1]) : QString();
                    paths << path;
                    const QByteArray body = pages.value(
                        path, "<html><head><title>Served</title></head><body>served</body></html>");
                    socket->write("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path);
    }
    QTcpServer server;
    int connections = 0;
    QStringList paths;
    QHash<QString, QByteArray> pages;
};

class DocuViewLocalPageTest : public ::testing::Test
{
protected:
    // As root: runs the current test as nobody and answers true (the caller returns). As an
    // ordinary user: answers false, and the test runs here.
    bool ranAsUser()
    {
        if (::geteuid() != 0)
            return false;
        QTemporaryDir base;
        EXPECT_TRUE(base.isValid());
        // The program is copied where nobody may run it: the build tree may lie in a folder
        // only root enters.
        const QString program = base.filePath("webviewer_local_page_tests");
        EXPECT_TRUE(QFile::copy(QStringLiteral("/proc/self/exe"), program));
        const QString home = base.filePath("home");
        const QString runtime = base.filePath("run");
        for (const QString &dir : {home, runtime}) {
            EXPECT_TRUE(QDir().mkpath(dir));
            EXPECT_EQ(::chown(QFile::encodeName(dir).constData(), kNobody, kNobody), 0);
            EXPECT_EQ(::chmod(QFile::encodeName(dir).constData(), 0700), 0);
        }
        EXPECT_EQ(::chmod(QFile::encodeName(base.path()).constData(), 0755), 0);
        EXPECT_EQ(::chmod(QFile::encodeName(program).constData(), 0755), 0);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.insert("XDG_CONFIG_HOME", home + "/.config");
        env.insert("XDG_DATA_HOME", home + "/.local/share");
        env.insert("XDG_CACHE_HOME", home + "/.cache");
        env.insert("TMPDIR", "/tmp");
        env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove(kPlainEngine);
        expectChildPasses(program,
                          {QStringLiteral("--reuid=%1").arg(kNobody),
                           QStringLiteral("--regid=%1").arg(kNobody), QStringLiteral("--clear-groups"),
                           QStringLiteral("--")},
                          env);
        return true;
    }

    // Runs the current test's control case in a child of this program (same user) whose web
    // engine no viewer ever set up.
    void runPlainEngineChild()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kPlainEngine, "1");
        env.remove("QTWEBENGINE_CHROMIUM_FLAGS");
        env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        expectChildPasses(QStringLiteral("/proc/self/exe"), {}, env);
    }

    static bool inPlainEngineChild() { return qEnvironmentVariableIsSet(kPlainEngine); }

    QString write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    std::unique_ptr<DocuViewController> open(const QString &path)
    {
        return show(std::make_unique<DocuViewController>(path));
    }
    std::unique_ptr<DocuViewController> open(const QUrl &url)
    {
        return show(std::make_unique<DocuViewController>(url));
    }
    std::unique_ptr<DocuViewController> show(std::unique_ptr<DocuViewController> viewer)
    {
        viewer->resize(480, 400);
        QSignalSpy ended(viewer.get(), &DocuViewController::loadEnded);
        viewer->show();
        EXPECT_TRUE(waitFor([&] { return ended.count() > 0; }));
        EXPECT_TRUE(waitFor([&] { return viewer->webView()->focusProxy() != nullptr; }));
        EXPECT_TRUE(viewer->page()->settings()->testAttribute(QWebEngineSettings::JavascriptEnabled))
            << "page scripts run for an ordinary user";
        return viewer;
    }

    // What a script of the viewer's own world answers on the page (the page cannot reach it).
    static QString evaluate(QWebEnginePage *page, const QString &script)
    {
        QString result;
        bool done = false;
        page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [&](const QVariant &v) {
            result = v.toString();
            done = true;
        });
        return waitFor([&] { return done; }) ? result : QStringLiteral("<no answer>");
    }

    // The page's marks (data-NAME on its root element), once every named one is set.
    static QHash<QString, QString> marks(QWebEnginePage *page, const QStringList &names)
    {
        QHash<QString, QString> found;
        waitFor(
            [&] {
                found.clear();
                for (const QString &name : names) {
                    const QString value = evaluate(
                        page, QStringLiteral("document.documentElement.dataset['%1'] || ''").arg(name));
                    if (value.isEmpty())
                        return false;
                    found.insert(name, value);
                }
                return true;
            },
            kGuardMs, 50);
        return found;
    }

    void click(DocuViewController *viewer, QPoint at)
    {
        QWidget *input = viewer->webView()->focusProxy();
        ASSERT_TRUE(input);
        QTest::mouseClick(input, Qt::LeftButton, {}, at);
    }

    // Clicks until what the click should cause has happened: a page just shown drops input
    // until its first frame is drawn. Used on places where a second click changes nothing the
    // test looks at; the clicks go on until the guard.
    bool clickUntil(DocuViewController *viewer, QPoint at, const std::function<bool()> &happened)
    {
        return tapUntil([&] { click(viewer, at); }, happened);
    }
    bool tapUntil(const std::function<void()> &tap, const std::function<bool()> &happened)
    {
        for (int attempt = 0; attempt < kGuardMs / 1500; ++attempt) {
            tap();
            if (waitFor(happened, 1500))
                return true;
        }
        return false;
    }

    QTemporaryDir m_dir;
};

// The page's script that sets data-NAME to what one probe found.
const char *kMark = "function mark(name, value) { document.documentElement.dataset[name] = value; }\n";

TEST_F(DocuViewLocalPageTest, ScriptsReadNoOtherFileButThePageShowsItsOwn)
{
    if (ranAsUser())
        return;
    const QString page = m_dir.filePath("page");
    const QString other = m_dir.filePath("other");
    ASSERT_TRUE(QDir().mkpath(page) && QDir().mkpath(other));
    const QString secret = write(other + "/secret.txt", "the secret words");
    write(other + "/secret.html", "<html><body>the secret page</body></html>");
    write(page + "/beside.txt", "words beside the page");
    QImage picture(32, 24, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(page + "/pic.png"));
    // The page's own frame tells its parent it was shown (a frame may speak for itself).
    write(page + "/frame.html",
          "<html><body>frame<script>parent.postMessage('frame shown', '*');</script></body></html>");
    const QString secretUrl = QUrl::fromLocalFile(secret).toString();
    const QString secretPage = QUrl::fromLocalFile(other + "/secret.html").toString();
    const QByteArray html = QStringLiteral(R"HTML(<html><head><title>Probe</title></head><body>
<img id='pic' src='pic.png'>
<iframe id='own' src='frame.html'></iframe>
<iframe id='text' src='%1'></iframe>
<iframe id='html' src='%2'></iframe>
<iframe id='inline' srcdoc='<p>inline words</p>'></iframe>
<script>
%3
window.addEventListener('message', e => { if (e.data === 'frame shown') mark('own', 'shown'); });
function readFrame(id) {
  try {
    const d = document.getElementById(id).contentDocument;
    return d && d.body ? 'read:' + d.body.textContent : 'refused';
  } catch (e) { return 'refused'; }
}
let frames = 0;
for (const id of ['text', 'html', 'inline']) {
  document.getElementById(id).addEventListener('load', () => {
    mark('frame' + id, readFrame(id));
  });
}
function tryRead(name, read) {
  try {
    read().then(t => mark(name, 'read:' + t), () => mark(name, 'refused'));
  } catch (e) { mark(name, 'refused'); }
}
tryRead('fetch', () => fetch('%1').then(r => r.text()));
tryRead('fetchbeside', () => fetch('beside.txt').then(r => r.text()));
tryRead('fetchserved', () => fetch('%1'.replace('file:', 'zembo-file:')).then(r => r.text()));
tryRead('fetchnocors', () => fetch('beside.txt', {mode: 'no-cors'}).then(r => r.text()));
tryRead('xhr', () => new Promise((ok, no) => {
  const x = new XMLHttpRequest();
  x.open('GET', '%1');
  x.onload = () => ok(x.responseText);
  x.onerror = no;
  x.send();
}));
tryRead('worker', () => new Promise((ok, no) => {
  const w = new Worker('%1');
  w.onerror = () => no();
  w.onmessage = e => ok(e.data);
}));
const pic = document.getElementById('pic');
function readCanvas() {
  try {
    const c = document.createElement('canvas');
    c.width = 4; c.height = 4;
    const g = c.getContext('2d');
    g.drawImage(pic, 0, 0);
    const p = g.getImageData(0, 0, 1, 1).data;
    mark('canvas', 'read:' + p[0] + ',' + p[1] + ',' + p[2]);
  } catch (e) { mark('canvas', 'refused'); }
}
if (pic.complete) readCanvas(); else pic.addEventListener('load', readCanvas);
const corsPic = new Image();
corsPic.crossOrigin = 'anonymous';
corsPic.onload = () => {
  try {
    const c = document.createElement('canvas');
    const g = c.getContext('2d');
    g.drawImage(corsPic, 0, 0);
    mark('canvascors', 'read:' + g.getImageData(0, 0, 1, 1).data[0]);
  } catch (e) { mark('canvascors', 'refused'); }
};
corsPic.onerror = () => mark('canvascors', 'refused');
corsPic.src = 'pic.png';
</script></body></html>)HTML")
                                .arg(secretUrl, secretPage, QString::fromLatin1(kMark))
                                .toUtf8();
    const QString start = write(page + "/probe.html", html);
    auto viewer = open(start);
    const QHash<QString, QString> found =
        marks(viewer->page(), {"own", "frametext", "framehtml", "frameinline", "fetch", "fetchbeside", "xhr",
                               "worker", "canvas", "canvascors", "fetchserved", "fetchnocors"});
    // The probes work: a frame of the page's own origin is read.
    EXPECT_EQ(found.value("frameinline").toStdString(), "read:inline words");
    // The page shows its own picture and its own frame.
    EXPECT_EQ(evaluate(viewer->page(), "String(document.getElementById('pic').naturalWidth)"), "32");
    EXPECT_EQ(found.value("own"), "shown");
    // No other file is read, not even one beside the page, whatever the way.
    for (const char *probe : {"frametext", "framehtml", "fetch", "fetchbeside", "fetchserved", "fetchnocors",
                              "xhr", "worker", "canvas", "canvascors"})
        EXPECT_EQ(found.value(probe).toStdString(), "refused") << probe;
}

// Links as large blocks at known places, so clicks find them.
QString block(const QString &id, const QString &href, int top)
{
    return QStringLiteral("<a id='%1' href='%2' style='position:absolute;left:0;top:%3px;width:300px;"
                          "height:40px;display:block;background:#ccc'>%1</a>")
        .arg(id, href)
        .arg(top);
}

TEST_F(DocuViewLocalPageTest, NothingReachesTheNetworkWithoutATapOnALink)
{
    if (ranAsUser())
        return;
    RecordingServer server;
    const QString leak = server.url("/leak?d=secret");
    const QString ws = QString(server.url("/socket")).replace("http:", "ws:");
    const QByteArray html =
        QStringLiteral(R"HTML(<html><head><title>Local</title>
<link rel='preconnect' href='%1'><link rel='prefetch' href='%1/prefetch'><link rel='dns-prefetch' href='%1'>
</head><body>
<img src='%1/img' onerror="mark('img', 'ended')">
%2 %3 %4
<a id='hidden' href='%5' style='display:none'>hidden</a>
<form id='form' action='%1/form' method='GET'><input type='hidden' name='d' value='secret'></form>
<script>
%6
const hidden = document.getElementById('hidden');
fetch('%1/fetch').then(() => mark('fetch', 'read'), () => mark('fetch', 'ended'));
try {
  const s = new WebSocket('%7');
  s.onerror = () => mark('socket', 'ended');
  s.onopen = () => mark('socket', 'open');
} catch (e) { mark('socket', 'ended'); }
mark('beacon', String(navigator.sendBeacon('%1/beacon', 'secret')));
const source = new EventSource('%1/events');
source.onerror = () => { source.close(); mark('events', 'ended'); };
let presses = 0;
// A press anywhere, and a click on the hijacked link, turn into the page's own navigations.
document.addEventListener('mousedown', e => { if (e.target.id !== 'real') { ++presses; hidden.click(); } });
document.addEventListener('click', e => {
  if (e.target.id === 'real') return;
  if (e.target.id === 'hijacked') e.preventDefault();
  hidden.click();
  setTimeout(() => { location = '%1/scripted'; }, 0);
  setTimeout(() => { document.getElementById('form').submit(); }, 0);
  setTimeout(() => { mark('clicks', String(presses)); }, 50);
});
</script></body></html>)HTML")
            .arg(server.url(""), block("empty", "#", 0), block("hijacked", server.url("/hijacked"), 100),
                 block("real", server.url("/tapped"), 200), leak, QString::fromLatin1(kMark), ws)
            .toUtf8();
    const QString start = write(m_dir.filePath("local.html"), html);
    auto viewer = open(start);
    // The page's navigations: each one the engine starts ends, refused at once or loaded.
    QStringList loads;
    int started = 0, ended = 0;
    QObject::connect(viewer->page(), &QWebEnginePage::loadingChanged, [&](const QWebEngineLoadingInfo &info) {
        loads << QStringLiteral("%1 %2").arg(int(info.status())).arg(info.url().toString());
        ++(info.status() == QWebEngineLoadingInfo::LoadStartedStatus ? started : ended);
    });
    // Everything the page asked for on its own has come to an end.
    const QHash<QString, QString> found =
        marks(viewer->page(), {"img", "fetch", "socket", "beacon", "events"});
    EXPECT_EQ(found.value("fetch").toStdString(), "ended");
    EXPECT_EQ(found.value("socket").toStdString(), "ended");
    // Presses that are not on a link, and one on a link whose page turns it elsewhere: the
    // page's handlers have run (their navigations reached the engine before the page answered
    // the look at its mark), and every navigation they started has ended, refused at once or
    // loaded from the server (the witness) ...
    const auto clicks = [&] {
        return evaluate(viewer->page(), "document.documentElement.dataset.clicks || '0'").toInt();
    };
    ASSERT_TRUE(clickUntil(viewer.get(), {350, 20}, [&] { return clicks() >= 1; }));
    const int before = clicks();
    click(viewer.get(), {20, 20});
    ASSERT_TRUE(waitFor([&] { return clicks() == before + 1; }));
    click(viewer.get(), {20, 120});
    ASSERT_TRUE(waitFor([&] { return clicks() == before + 2; }));
    ASSERT_TRUE(waitFor([&] { return started >= 3 && ended >= started; })) << loads.join('\n').toStdString();
    EXPECT_TRUE(server.paths.isEmpty()) << server.paths.join(' ').toStdString();
    EXPECT_EQ(server.connections, 0);
    // ... and a tap on a real link reaches the server, its page loads, and it is the first and
    // only thing of the local page the server has seen.
    click(viewer.get(), {20, 220});
    ASSERT_TRUE(waitFor([&] { return server.paths.contains("/tapped"); })) << loads.join('\n').toStdString();
    EXPECT_TRUE(waitFor([&] { return viewer->navigationItems().last()->title() == "Served"; }));
    QStringList asked = server.paths;
    asked.removeAll(QStringLiteral("/favicon.ico"));
    EXPECT_EQ(asked, QStringList{"/tapped"}) << loads.join('\n').toStdString();
    EXPECT_EQ(server.connections, server.paths.size()) << server.paths.join(' ').toStdString();
}

class MailRecorder : public QObject
{
    Q_OBJECT
public slots:
    void open(const QUrl &url) { opened << url; }

public:
    QList<QUrl> opened;
};

// What the viewer answers when the engine asks whether the page may follow a link clicked in
// its main frame to url.
bool engineAsksToFollow(DocuViewPage *page, const QUrl &url)
{
    struct Engine : DocuViewPage
    {
        using DocuViewPage::acceptNavigationRequest;
    };
    return (page->*&Engine::acceptNavigationRequest)(url, QWebEnginePage::NavigationTypeLinkClicked, true);
}

// Another application gets only the link the user taps: not the one a press on the page has
// its script click, nor one the script turns a tap on a link into. Each tap is seen with the
// engine's own timing, and again with the click's navigation also asked about at once, before
// the page has told the viewer which link the tap was on (as a busy machine often has it): the
// script's navigations are refused then too, and the tapped link is handed over once.
TEST_F(DocuViewLocalPageTest, OnlyATappedMailLinkReachesTheDesktopHandler)
{
    if (ranAsUser())
        return;
    MailRecorder recorder;
    QDesktopServices::setUrlHandler("mailto", &recorder, "open");
    const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler("mailto"); });
    const QByteArray html =
        QStringLiteral(R"HTML(<html><head><title>Mail</title></head><body>
%1 %2
<a id='hidden' href='mailto:scripted@example.org' style='display:none'>hidden</a>
<script>
%3
// Counts the clicks on each target ("beside" for a press beside the links).
document.addEventListener('click', e => {
  if (e.target.id === 'hidden')
    return;
  if (e.target.id !== 'tapped') {
    e.preventDefault();
    document.getElementById('hidden').click();
  }
  const name = e.target.id || 'beside';
  setTimeout(() => mark(name, String(Number(document.documentElement.dataset[name] || 0) + 1)), 50);
});
</script></body></html>)HTML")
            .arg(block("turned", "mailto:turned@example.org", 0),
                 block("tapped", "mailto:tapped@example.org", 100), QString::fromLatin1(kMark))
            .toUtf8();
    const QString start = write(m_dir.filePath("mail.html"), html);
    for (const bool navigationFirst : {false, true}) {
        SCOPED_TRACE(navigationFirst ? "navigation asked about before the answer" : "the engine's timing");
        recorder.opened.clear();
        auto viewer = open(start);
        const auto clicked = [&](const char *target) {
            return !evaluate(viewer->page(),
                             QStringLiteral("document.documentElement.dataset['%1'] || ''").arg(target))
                        .isEmpty();
        };
        const auto tap = [&](QPoint at, const char *navigation) {
            click(viewer.get(), at);
            if (navigationFirst) {
                EXPECT_FALSE(engineAsksToFollow(viewer->page(), QUrl(navigation)));
            }
        };
        // A press beside the links and one on the link the page turns elsewhere: their scripts'
        // clicks have run (the witness), and nothing has been handed over.
        ASSERT_TRUE(tapUntil(
            [&] {
                tap({350, 20}, "mailto:scripted@example.org");
            },
            [&] { return clicked("beside"); }));
        tap({20, 20}, "mailto:scripted@example.org");
        ASSERT_TRUE(waitFor([&] { return clicked("turned"); }));
        // A tap on the real link: handed over once, and it is the only address that was.
        tap({20, 120}, "mailto:tapped@example.org");
        ASSERT_TRUE(waitFor([&] { return !recorder.opened.isEmpty(); }));
        ASSERT_TRUE(waitFor([&] { return clicked("tapped"); }));
        ASSERT_TRUE(queuedEventsHandled());
        EXPECT_EQ(recorder.opened, QList<QUrl>{QUrl("mailto:tapped@example.org")});
    }
}

// A peer connection with ICE servers on 127.0.0.1 (STUN and TURN over UDP, TURN over TCP and
// over TLS), tried by the page itself, by the scripts of a srcdoc and a data frame, and by the
// page's script in the first empty document of a frame it makes (where the constructor is
// there); and a WebTransport session (QUIC over UDP). Each marks how it ended:
// "none" (no such constructor), "gathered" (the engine has gathered its candidates),
// "ended" (the session closed) or "refused".
QByteArray rtcPage(quint16 udp, quint16 tcp)
{
    const QString probe =
        QStringLiteral(
            "function probe(win, done) {"
            "  try {"
            "    const PC = win.RTCPeerConnection || win.webkitRTCPeerConnection;"
            "    if (!PC) { done('none'); return; }"
            "    const pc = new PC({iceServers: ["
            "      {urls: 'stun:127.0.0.1:%1'},"
            "      {urls: 'turn:127.0.0.1:%1?transport=udp', username: 'u', credential: 'c'},"
            "      {urls: 'turn:127.0.0.1:%2?transport=tcp', username: 'u', credential: 'c'},"
            "      {urls: 'turns:127.0.0.1:%2?transport=tcp', username: 'u', credential: 'c'}]});"
            "    pc.createDataChannel('d');"
            "    pc.onicegatheringstatechange = () => { if (pc.iceGatheringState === 'complete') "
            "done('gathered'); };"
            "    pc.createOffer().then(o => pc.setLocalDescription(o)).catch(() => done('refused'));"
            "  } catch (e) { done('refused'); }"
            "}")
            .arg(udp)
            .arg(tcp);
    const QString frame =
        QStringLiteral("<script>%1 probe(window, r => parent.postMessage('%2:' + r, '*'));</script>");
    const QString srcdoc = frame.arg(probe, "srcdoc").toHtmlEscaped();
    const QString data = QString::fromLatin1(QUrl::toPercentEncoding(frame.arg(probe, "data")));
    return QStringLiteral(R"HTML(<html><head><title>RTC</title></head><body>
<iframe srcdoc="%4"></iframe>
<iframe src="data:text/html,%5"></iframe>
<script>
%3
%1
window.addEventListener('message', e => {
  const [name, result] = String(e.data).split(':');
  mark(name, result);
});
probe(window, r => mark('top', r));
probe(document.body.appendChild(document.createElement('iframe')).contentWindow, r => mark('empty', r));
try {
  const t = new WebTransport('https://127.0.0.1:%2/');
  t.ready.then(() => mark('transport', 'open'), () => mark('transport', 'ended'));
  t.closed.catch(() => {});
} catch (e) { mark('transport', 'refused'); }
</script></body></html>)HTML")
        .arg(probe)
        .arg(udp)
        .arg(QString::fromLatin1(kMark), srcdoc, data)
        .toUtf8();
}

TEST_F(DocuViewLocalPageTest, WebRTCDoesNotLeaveTheMachine)
{
    if (!inPlainEngineChild() && ranAsUser())
        return;
    UdpWitness udp;
    RecordingServer tcp;
    const QString start = write(m_dir.filePath("rtc.html"), rtcPage(udp.port(), tcp.server.serverPort()));
    if (inPlainEngineChild()) {
        // The control: the same page in the same engine, set up by no viewer, reaches both
        // servers.
        QWebEngineProfile profile;
        QWebEnginePage page(&profile);
        page.load(QUrl::fromLocalFile(start));
        EXPECT_TRUE(waitFor([&] { return udp.datagrams > 0 && tcp.connections > 0; }))
            << udp.datagrams << " datagrams, " << tcp.connections << " connections";
        return;
    }
    runPlainEngineChild();
    auto viewer = open(start);
    // Every way has come to an end (the empty frame's peer connection has tried every server),
    // and nothing reached the servers.
    const QHash<QString, QString> found =
        marks(viewer->page(), {"top", "srcdoc", "data", "empty", "transport"});
    for (const char *way : {"top", "srcdoc", "data"})
        EXPECT_EQ(found.value(way).toStdString(), "none") << way;
    EXPECT_EQ(found.value("empty").toStdString(), "gathered");
    EXPECT_EQ(found.value("transport").toStdString(), "refused");
    ASSERT_TRUE(queuedEventsHandled());
    EXPECT_EQ(udp.datagrams, 0);
    EXPECT_EQ(tcp.connections, 0);
    // The engine's switches hold, yet a program started from here inherits none of them.
    QByteArray environment;
    ASSERT_EQ(runProgram("/usr/bin/env", {}, QProcessEnvironment::systemEnvironment(), &environment), 0);
    EXPECT_TRUE(environment.contains("HOME=")) << environment.toStdString();
    EXPECT_FALSE(environment.contains("proxy-server")) << environment.toStdString();
}

// A server on 127.0.0.1 that keeps the first bytes of each connection (a TLS client's hello
// is enough to show a connection was meant for it) and answers nothing.
class FirstBytesServer : public QObject
{
public:
    FirstBytesServer()
    {
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                ++connections;
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, seen = false]() mutable {
                    const QByteArray bytes = socket->readAll();
                    if (first.isEmpty())
                        first = bytes;
                    if (!std::exchange(seen, true))
                        firsts << bytes;
                });
            }
        });
    }
    QTcpServer server;
    int connections = 0;
    QByteArray first;
    QByteArrayList firsts; // each connection's
};

// The engine's https connections go through the program's proxy gate: a relay of the page's
// script-made frame does not get through it, while the tapped https link does (its TLS hello
// reaches the server on 127.0.0.1, whose certificate error then ends the load).
TEST_F(DocuViewLocalPageTest, ATappedHttpsLinkStillReachesItsServer)
{
    if (ranAsUser())
        return;
    FirstBytesServer tls;
    const quint16 port = tls.server.serverPort();
    const QByteArray html =
        QStringLiteral(R"HTML(<html><head><title>Https</title></head><body>
%1
<script>
%2
const pc = new (document.body.appendChild(document.createElement('iframe')).contentWindow.RTCPeerConnection)(
  {iceServers: [{urls: 'turns:127.0.0.1:%3?transport=tcp', username: 'u', credential: 'c'},
                {urls: 'turn:127.0.0.1:%3?transport=tcp', username: 'u', credential: 'c'}]});
pc.createDataChannel('d');
pc.onicegatheringstatechange = () => { if (pc.iceGatheringState === 'complete') mark('relay', 'gathered'); };
pc.createOffer().then(o => pc.setLocalDescription(o)).catch(() => mark('relay', 'refused'));
</script></body></html>)HTML")
            .arg(block("link", QStringLiteral("https://127.0.0.1:%1/tapped").arg(port), 0),
                 QString::fromLatin1(kMark))
            .arg(port)
            .toUtf8();
    auto viewer = open(write(m_dir.filePath("https.html"), html));
    EXPECT_EQ(marks(viewer->page(), {"relay"}).value("relay").toStdString(), "gathered");
    ASSERT_TRUE(queuedEventsHandled());
    EXPECT_EQ(tls.connections, 0);
    ASSERT_TRUE(clickUntil(viewer.get(), {20, 20}, [&] { return !tls.first.isEmpty(); }));
    // A TLS handshake record.
    EXPECT_EQ(tls.first.left(2).toHex().toStdString(), "1603");
}

// A page from a file loads what lies in its own folder and below it, scripts only with a
// JavaScript name and style sheets only as CSS; another folder's files stay out whatever the
// way there (a name with "..", encoded dots or slashes, a link, a file URL with a host, the
// file scheme the viewer serves, a worker's importScripts).
TEST_F(DocuViewLocalPageTest, APageLoadsOnlyItsOwnFolderAndBelowOfTheKindAskedFor)
{
    if (!inPlainEngineChild() && ranAsUser())
        return;
    const QString page = m_dir.filePath("page");
    const QString other = m_dir.filePath("other");
    ASSERT_TRUE(QDir().mkpath(page + "/sub") && QDir().mkpath(other));
    write(page + "/own.js", "self.ownScript = 'own';");
    write(page + "/notes.txt", "var notesScript = 'notes';");
    write(page + "/style.css", ":root { --own: own; }");
    write(page + "/style.txt", ":root { --owntext: leaked; }");
    write(page + "/sub/deep.js", "self.deepScript = 'deep';");
    write(page + "/sub/deep.css", ":root { --deep: deep; }");
    write(other + "/config.js", "var configScript = 'config';");
    write(other + "/settings.env", "KEY=\"settings\"\n");
    write(other + "/theme.css", ":root { --secret: secret; }");
    QImage picture(32, 24, QImage::Format_RGB32);
    picture.fill(Qt::red);
    for (const QString &folder : {page, page + "/sub", other})
        ASSERT_TRUE(picture.save(folder + "/pic.png"));
    ASSERT_EQ(::symlink("../other/config.js", QFile::encodeName(page + "/link.js").constData()), 0);
    ASSERT_EQ(::symlink("../other", QFile::encodeName(page + "/linked").constData()), 0);
    const QString pageUrl = QUrl::fromLocalFile(page).toString();
    const QString otherUrl = QUrl::fromLocalFile(other).toString();
    const QString served = QString(pageUrl).replace("file://", "zembo-file://");
    const QString otherServed = QString(otherUrl).replace("file://", "zembo-file://");
    // Name, address, the global the file sets, and what the page gets: "read:" and the
    // global's value, or "refused".
    struct Probe
    {
        QString name, src, global;
        const char *expected;
    };
    const QList<Probe> scripts = {
        {"own", "own.js", "ownScript", "read:own"},
        {"deep", "sub/deep.js", "deepScript", "read:deep"},
        {"ownabsolute", pageUrl + "/own.js", "ownScript", "read:own"},
        {"ownserved", served + "/sub/deep.js?x", "deepScript", "read:deep"},
        {"other", "../other/config.js", "configScript", "refused"},
        {"env", "../other/settings.env", "KEY", "refused"},
        {"text", "notes.txt", "notesScript", "refused"},
        {"link", "link.js", "configScript", "refused"},
        {"linkedfolder", "linked/config.js", "configScript", "refused"},
        {"dots", "sub/../../other/config.js", "configScript", "refused"},
        {"encodeddots", "%2e%2e/other/config.js", "configScript", "refused"},
        {"encodedslash", "..%2fother%2fconfig.js", "configScript", "refused"},
        {"localhost", QString(otherUrl).replace("file://", "file://localhost") + "/config.js", "configScript",
         "refused"},
        {"host", QString(pageUrl).replace("file://", "file://example.org") + "/own.js", "ownScript",
         "refused"},
        {"otherserved", otherServed + "/config.js", "configScript", "refused"},
    };
    const QList<Probe> workers = {
        {"workerown", pageUrl + "/own.js", "ownScript", "read:own"},
        {"workerother", otherUrl + "/config.js", "configScript", "refused"},
        {"workerenv", otherUrl + "/settings.env", "KEY", "refused"},
        {"workertext", pageUrl + "/notes.txt", "notesScript", "refused"},
    };
    const QList<Probe> styles = {
        {"styleown", "style.css", "--own", "read:own"},
        {"styledeep", "sub/deep.css", "--deep", "read:deep"},
        {"styleother", "../other/theme.css", "--secret", "refused"},
        {"styletext", "style.txt", "--owntext", "refused"},
    };
    const QList<Probe> pictures = {
        {"picown", "pic.png", "", "read:32"},
        {"picdeep", "sub/pic.png", "", "read:32"},
        {"picother", "../other/pic.png", "", "refused"},
    };
    QString calls;
    for (const Probe &p : scripts)
        calls += QStringLiteral("script('%1', '%2', '%3');\n").arg(p.name, p.src, p.global);
    for (const Probe &p : workers)
        calls += QStringLiteral("worker('%1', '%2', '%3');\n").arg(p.name, p.src, p.global);
    for (const Probe &p : styles)
        calls += QStringLiteral("style('%1', '%2', '%3');\n").arg(p.name, p.src, p.global);
    for (const Probe &p : pictures)
        calls += QStringLiteral("picture('%1', '%2');\n").arg(p.name, p.src);
    const QByteArray html = QStringLiteral(R"HTML(<html><head><title>Folder</title></head><body><script>
%1
function script(name, src, global) {
  const s = document.createElement('script');
  s.onload = () => mark(name, 'read:' + window[global]);
  s.onerror = () => mark(name, 'refused');
  s.src = src;
  document.head.appendChild(s);
}
function worker(name, url, global) {
  const code = 'try { importScripts(' + JSON.stringify(url) + '); postMessage("read:" + self[' +
               JSON.stringify(global) + ']); } catch (e) { postMessage("refused"); }';
  try {
    const w = new Worker(URL.createObjectURL(new Blob([code], {type: 'text/javascript'})));
    w.onmessage = e => mark(name, e.data);
    w.onerror = () => mark(name, 'no worker');
  } catch (e) { mark(name, 'no worker'); }
}
function style(name, href, property) {
  const l = document.createElement('link');
  l.rel = 'stylesheet';
  l.onload = () => mark(name, 'read:' + getComputedStyle(document.documentElement).getPropertyValue(property).trim());
  l.onerror = () => mark(name, 'refused');
  l.href = href;
  document.head.appendChild(l);
}
function picture(name, src) {
  const i = new Image();
  i.onload = () => mark(name, 'read:' + i.naturalWidth);
  i.onerror = () => mark(name, 'refused');
  i.src = src;
}
%2
</script></body></html>)HTML")
                                .arg(QString::fromLatin1(kMark), calls)
                                .toUtf8();
    const QString start = write(page + "/folder.html", html);
    QStringList names;
    for (const QList<Probe> *list : {&scripts, &workers, &styles, &pictures})
        for (const Probe &p : *list)
            names << p.name;
    if (inPlainEngineChild()) {
        // The control: in the same engine, set up by no viewer, the same page reads the other
        // folder's script, settings, style sheet and a worker's import.
        QWebEngineProfile profile;
        QWebEnginePage plain(&profile);
        plain.load(QUrl::fromLocalFile(start));
        const QHash<QString, QString> found = marks(&plain, names);
        EXPECT_EQ(found.value("other").toStdString(), "read:config");
        EXPECT_EQ(found.value("env").toStdString(), "read:settings");
        EXPECT_EQ(found.value("text").toStdString(), "read:notes");
        EXPECT_EQ(found.value("styleother").toStdString(), "read:secret");
        EXPECT_EQ(found.value("workerother").toStdString(), "read:config");
        return;
    }
    runPlainEngineChild();
    auto viewer = open(start);
    const QHash<QString, QString> found = marks(viewer->page(), names);
    for (const QList<Probe> *list : {&scripts, &workers, &styles, &pictures})
        for (const Probe &p : *list)
            EXPECT_EQ(found.value(p.name).toStdString(), p.expected) << p.name.toStdString();
}

// Two viewers: one shows a network page whose web socket went to a host through the proxy
// gate, the other a local page whose script-made empty frame opens a WebRTC relay over TCP
// to that host (with a user name of its choosing), a web socket and a fetch. Nothing of the
// local page reaches the host, while the network page's next socket still does (the witness
// that the gate is open to the host for that page), and the same local page in a plain engine
// reaches the host by its relay (the witness for the channel). No relay passes the gate, not
// even the network page's own.
TEST_F(DocuViewLocalPageTest, AnotherViewersDestinationStaysClosedToALocalPage)
{
    if (!inPlainEngineChild() && ranAsUser())
        return;
    RecordingServer web;
    FirstBytesServer host;
    const quint16 port = host.server.serverPort();
    const QString relay =
        QStringLiteral(
            "function relay(done) {"
            "  const frame = document.body.appendChild(document.createElement('iframe'));"
            "  const pc = new frame.contentWindow.RTCPeerConnection({iceServers: ["
            "    {urls: 'turn:127.0.0.1:%1?transport=tcp', username: 'chosen-by-page', credential: 'c'}]});"
            "  pc.createDataChannel('d');"
            "  pc.onicegatheringstatechange = () => {"
            "    if (pc.iceGatheringState === 'complete') done('gathered'); };"
            "  pc.createOffer().then(o => pc.setLocalDescription(o)).catch(() => done('refused'));"
            "}\n")
            .arg(port);
    const QByteArray html = QStringLiteral(R"HTML(<html><head><title>Local</title></head><body><script>
%1 %2
relay(r => mark('relay', r));
try {
  const s = new WebSocket('ws://127.0.0.1:%3/local');
  s.onerror = () => mark('socket', 'ended');
  s.onopen = () => mark('socket', 'open');
} catch (e) { mark('socket', 'ended'); }
fetch('https://127.0.0.1:%3/local').then(() => mark('fetch', 'read'), () => mark('fetch', 'ended'));
</script></body></html>)HTML")
                                .arg(QString::fromLatin1(kMark), relay)
                                .arg(port)
                                .toUtf8();
    const QString start = write(m_dir.filePath("local.html"), html);
    if (inPlainEngineChild()) {
        QWebEngineProfile profile;
        QWebEnginePage page(&profile);
        page.load(QUrl::fromLocalFile(start));
        EXPECT_TRUE(waitFor([&] { return host.connections > 0; }));
        return;
    }
    runPlainEngineChild();
    // The network page opens its socket, then (once the test says so) another one and its own
    // relay.
    web.pages.insert("/net", QStringLiteral("<html><head><title>Net</title></head><body><script>%1 %2"
                                            "new WebSocket('ws://127.0.0.1:%3/socket');"
                                            "const wait = setInterval(() => {"
                                            "  if (!document.documentElement.dataset.go) return;"
                                            "  clearInterval(wait);"
                                            "  relay(r => mark('relay', r));"
                                            "  new WebSocket('ws://127.0.0.1:%3/again');"
                                            "}, 20);"
                                            "</script></body></html>")
                                 .arg(QString::fromLatin1(kMark), relay)
                                 .arg(port)
                                 .toUtf8());
    auto network = open(QUrl(web.url("/net")));
    ASSERT_TRUE(waitFor([&] { return host.firsts.size() == 1; })) << host.connections;
    EXPECT_TRUE(host.firsts.first().startsWith("GET /socket ")) << host.firsts.first().toStdString();
    auto local = open(start);
    const QHash<QString, QString> found = marks(local->page(), {"relay", "socket", "fetch"});
    EXPECT_EQ(found.value("relay").toStdString(), "gathered");
    EXPECT_EQ(found.value("socket").toStdString(), "ended");
    EXPECT_EQ(found.value("fetch").toStdString(), "ended");
    ASSERT_TRUE(queuedEventsHandled());
    EXPECT_EQ(host.connections, 1);
    evaluate(network->page(), "document.documentElement.dataset.go = '1'");
    ASSERT_TRUE(waitFor([&] { return host.firsts.size() == 2; })) << host.connections;
    EXPECT_TRUE(host.firsts.last().startsWith("GET /again ")) << host.firsts.last().toStdString();
    EXPECT_EQ(marks(network->page(), {"relay"}).value("relay").toStdString(), "gathered");
    ASSERT_TRUE(queuedEventsHandled());
    EXPECT_EQ(host.connections, 2);
}

// A page from the network the user tapped his way to keeps its web sockets, plain ones and
// those over TLS (the engine takes both through the program's proxy gate).
TEST_F(DocuViewLocalPageTest, APageFromTheNetworkStillOpensItsWebSockets)
{
    if (ranAsUser())
        return;
    RecordingServer server;
    FirstBytesServer tls;
    server.pages.insert("/net", QStringLiteral("<html><head><title>Net</title></head><body><script>"
                                               "new WebSocket('ws://127.0.0.1:%1/socket');"
                                               "new WebSocket('wss://127.0.0.1:%2/secure');"
                                               "</script></body></html>")
                                    .arg(server.server.serverPort())
                                    .arg(tls.server.serverPort())
                                    .toUtf8());
    const QByteArray html = ("<html><head><title>Start</title></head><body>" +
                             block("link", server.url("/net"), 0) + "</body></html>")
                                .toUtf8();
    auto viewer = open(write(m_dir.filePath("net.html"), html));
    ASSERT_TRUE(clickUntil(viewer.get(), {20, 20}, [&] { return server.paths.contains("/net"); }));
    EXPECT_TRUE(waitFor([&] { return server.paths.contains("/socket") && !tls.first.isEmpty(); }))
        << server.paths.join(' ').toStdString();
    // A TLS handshake record.
    EXPECT_EQ(tls.first.left(2).toHex().toStdString(), "1603");
}

} // namespace

#include "DocuViewLocalPageTest.moc"
