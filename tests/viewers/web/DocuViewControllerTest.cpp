#include "viewers/web/DocuViewController.h"

#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "platform/ui/WaitFor.h"
#include "platform/web/TouchWebView.h"
#include "support/Guard.h"
#include "support/TestSupport.h"
#include "viewers/image/ViewerFileActions.h"
#include "viewers/web/DocuViewPage.h"

#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QPrinter>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QWebEngineScript>
#include <QWebEngineSettings>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace zembo;
using namespace zembo::test;

namespace {

// A web server on 127.0.0.1 that answers every GET with a small titled page and records
// the paths asked for.
class RecordingServer : public QObject
{
public:
    RecordingServer()
    {
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray request = socket->readAll();
                    const QList<QByteArray> words = request.split(' ');
                    if (words.size() > 1)
                        paths << QString::fromLatin1(words[1]);
                    const QByteArray body =
                        words.size() > 1 && pages.contains(QString::fromLatin1(words[1]))
                            ? pages.value(QString::fromLatin1(words[1]))
                            : QByteArray(
                                  "<html><head><title>Served</title></head><body>served</body></html>");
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
    QStringList paths;
    // Bodies by path; every other path gets a small titled page.
    QHash<QString, QByteArray> pages;
};

class MailRecorder : public QObject
{
    Q_OBJECT
public slots:
    void open(const QUrl &url) { opened << url; }

public:
    QList<QUrl> opened;
};

// A page script's timer that marks the page once it has fired: the witness that the page's
// timers with shorter delays, started before it, have fired too.
QString witnessTimer(int ms)
{
    return QStringLiteral("setTimeout(() => { document.documentElement.dataset.witness = 'fired'; }, %1);")
        .arg(ms);
}

// Links as large blocks at known places, so clicks find them.
QString block(const QString &id, const QString &href, int top)
{
    return QStringLiteral("<a id='%1' href='%2' style='position:absolute;left:0;top:%3px;width:300px;"
                          "height:40px;display:block;background:#ccc'>%1</a>")
        .arg(id, href)
        .arg(top);
}

class DocuViewControllerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { TouchWebView::prepareEnvironment(); }
    void SetUp() override { QCoreApplication::setApplicationVersion("9.8.7"); }
    void TearDown() override { ViewerFileActions::setPrinterFactory({}); }

    QString write(const QString &name, const QString &html)
    {
        QFile file(m_dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(html.toUtf8());
        return file.fileName();
    }

    std::unique_ptr<DocuViewController> open(const QString &path, bool showVersion = false)
    {
        auto viewer = std::make_unique<DocuViewController>(path);
        viewer->setShowVersion(showVersion);
        viewer->resize(480, 400);
        QSignalSpy ended(viewer.get(), &DocuViewController::loadEnded);
        viewer->show();
        EXPECT_TRUE(ended.wait(test::kGuardMs) || ended.count() > 0);
        EXPECT_TRUE(waitFor([&] { return viewer->webView()->focusProxy() != nullptr; }, test::kGuardMs));
        return viewer;
    }

    void click(DocuViewController *viewer, QPoint at)
    {
        QWidget *input = viewer->webView()->focusProxy();
        ASSERT_TRUE(input);
        QTest::mouseClick(input, Qt::LeftButton, {}, at);
    }

    // Clicks until what the click should cause has happened: a page that has just been shown
    // drops input until its first frame is drawn. The clicks go on until the guard.
    bool clickUntil(DocuViewController *viewer, QPoint at, const std::function<bool()> &happened)
    {
        for (int attempt = 0; attempt < test::kGuardMs / 1500; ++attempt) {
            click(viewer, at);
            if (waitFor(happened, 1500))
                return true;
        }
        return false;
    }

    QString topTitle(DocuViewController *viewer) { return viewer->navigationItems().last()->title(); }

    // What a script of the viewer's own world answers on the viewer's page (it runs whether
    // or not the page's own scripts do).
    QString evaluate(DocuViewController *viewer, const QString &script)
    {
        QString result;
        bool done = false;
        viewer->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld, [&](const QVariant &v) {
            result = v.toString();
            done = true;
        });
        return waitFor([&] { return done; }) ? result : QStringLiteral("<no answer>");
    }

    // The witness of a check that a page's timer did nothing: the page's own later timer
    // (witnessTimer) has fired. Where the page's scripts do not run there is no timer to wait
    // for.
    bool pageWitnessFired(DocuViewController *viewer)
    {
        if (!viewer->page()->settings()->testAttribute(QWebEngineSettings::JavascriptEnabled))
            return true;
        return waitFor(
            [&] { return evaluate(viewer, "document.documentElement.dataset.witness || ''") == "fired"; });
    }

    QTemporaryDir m_dir;
    ScriptedAlertPresenter m_alerts;
};

TEST_F(DocuViewControllerTest, ClickedLinksPushItemsFragmentsDoNotAndBackReturns)
{
    write("other.html", "<html><head><title>Other</title></head><body>other</body></html>");
    const QString start =
        write("start.html", "<html><head><title>Start</title></head><body>" + block("f", "#part", 0) +
                                block("o", "other.html", 100) +
                                "<div id='part' style='position:absolute;top:0;left:400px'>x</div>"
                                "</body></html>");
    auto viewer = open(start);
    EXPECT_EQ(topTitle(viewer.get()), "Start");
    // The fragment link answers (the witness) without pushing an item.
    ASSERT_TRUE(
        clickUntil(viewer.get(), {20, 20}, [&] { return viewer->page()->url().fragment() == "part"; }));
    ASSERT_TRUE(queuedEventsHandled());
    EXPECT_EQ(viewer->navigationItems().size(), 1);

    ASSERT_TRUE(clickUntil(viewer.get(), {20, 120}, [&] { return viewer->navigationItems().size() == 2; }));
    EXPECT_TRUE(waitFor([&] { return topTitle(viewer.get()) == "Other"; }, test::kGuardMs));

    viewer->popItem();
    EXPECT_EQ(viewer->navigationItems().size(), 1);
    // One step back in the history: the start page (at the fragment visited there).
    EXPECT_TRUE(waitFor([&] { return viewer->page()->url().path() == start; }, test::kGuardMs));
}

TEST_F(DocuViewControllerTest, LocalPageReachesNoOtherFileAndNoNetworkByItself)
{
    RecordingServer server;
    const QString start =
        write("start.html", "<html><head><title>Local</title></head><body>" +
                                block("s", server.url("/clicked"), 200) + "<img src='" + server.url("/img") +
                                "'>"
                                "<script>"
                                "fetch('file:///etc/passwd').then(r => r.text()).then(t => { document.title "
                                "= 'leaked ' + t.length; "
                                "}).catch(() => {});"
                                "window.open('" +
                                server.url("/popup") +
                                "');"
                                "setTimeout(() => { location = '" +
                                server.url("/scripted") + "'; }, 200);" + witnessTimer(400) +
                                "</script></body></html>");
    auto viewer = open(start);
    // The page's timer has fired (where its scripts run) and the picture and the window it
    // asked for were asked for during the load.
    ASSERT_TRUE(pageWitnessFired(viewer.get()));
    ASSERT_TRUE(queuedEventsHandled());
    EXPECT_TRUE(server.paths.isEmpty()) << server.paths.join(' ').toStdString();
    EXPECT_EQ(viewer->page()->url(), QUrl::fromLocalFile(start));
    EXPECT_FALSE(viewer->page()->title().startsWith("leaked"));

    // A link the user clicks loads, and is the only thing of the local page the server sees
    // (the served page may ask for its own icon once it is shown).
    ASSERT_TRUE(clickUntil(viewer.get(), {20, 220}, [&] { return server.paths.contains("/clicked"); }));
    EXPECT_TRUE(waitFor([&] { return topTitle(viewer.get()) == "Served"; }, test::kGuardMs));
    EXPECT_EQ(viewer->navigationItems().size(), 2);
    QStringList asked = server.paths;
    asked.removeAll(QStringLiteral("/favicon.ico"));
    EXPECT_EQ(asked, QStringList{"/clicked"});
}

// As root the page process runs without its sandbox: a local document runs no script, a
// press on the page lets nothing reach the network, and only a link the user clicks does;
// the page it reaches loads whole.
TEST_F(DocuViewControllerTest, AsRootOnlyAClickedLinkReachesTheNetworkAndItsPageLoadsWhole)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only as root";
    RecordingServer server;
    server.pages.insert("/page", "<html><head><title>Remote</title><link rel='stylesheet' href='/style.css'>"
                                 "</head><body><img src='/picture.png'>remote</body></html>");
    const QString start = write(
        "start.html",
        "<html><head><title>Local</title><meta http-equiv='refresh' content='0;url=" +
            server.url("/refresh") + "'></head><body>" + block("s", server.url("/page"), 200) +
            "<div id='area' style='position:absolute;left:0;top:0;width:300px;height:150px;background:#eee'>"
            "</div><script>document.title = 'scripted';"
            "document.addEventListener('mousedown', () => { location = '" +
            server.url("/scripted") +
            "'; });"
            "document.addEventListener('click', () => { setTimeout(() => { location = '" +
            server.url("/timer") + "'; }, 100); });</script></body></html>");
    auto viewer = open(start);
    EXPECT_EQ(viewer->page()->title(), "Local");
    // Presses on the page outside the link, then a click on the link: the click's page is
    // the first thing the server sees.
    for (int i = 0; i < 3; ++i)
        click(viewer.get(), {20, 20});
    ASSERT_TRUE(clickUntil(viewer.get(), {20, 220}, [&] { return server.paths.contains("/page"); }));
    EXPECT_TRUE(waitFor([&] { return topTitle(viewer.get()) == "Remote"; }, test::kGuardMs));
    EXPECT_TRUE(
        waitFor([&] { return server.paths.contains("/style.css") && server.paths.contains("/picture.png"); },
                test::kGuardMs))
        << server.paths.join(' ').toStdString();
    EXPECT_EQ(server.paths.first(), "/page") << server.paths.join(' ').toStdString();
    for (const char *never : {"/scripted", "/timer", "/refresh"})
        EXPECT_FALSE(server.paths.contains(never)) << never << ": " << server.paths.join(' ').toStdString();
}

TEST_F(DocuViewControllerTest, OnlyAClickedMailLinkReachesTheDesktopHandler)
{
    MailRecorder recorder;
    QDesktopServices::setUrlHandler("mailto", &recorder, "open");
    const QString start = write("mail.html", "<html><head><title>Mail</title></head><body>" +
                                                 block("m", "mailto:clicked@example.org", 0) +
                                                 "<script>setTimeout(() => { location = "
                                                 "'mailto:scripted@example.org'; }, 100);" +
                                                 witnessTimer(300) + "</script></body></html>");
    auto viewer = open(start);
    ASSERT_TRUE(pageWitnessFired(viewer.get()));
    ASSERT_TRUE(queuedEventsHandled());
    EXPECT_TRUE(recorder.opened.isEmpty());
    EXPECT_TRUE(clickUntil(viewer.get(), {20, 20}, [&] { return !recorder.opened.isEmpty(); }));
    EXPECT_EQ(recorder.opened, QList<QUrl>{QUrl("mailto:clicked@example.org")});
    EXPECT_EQ(viewer->page()->url(), QUrl::fromLocalFile(start));
    QDesktopServices::unsetUrlHandler("mailto");
}

TEST_F(DocuViewControllerTest, DoubleTapTogglesTheBarsUnlessALinkFollows)
{
    write("other.html", "<html><head><title>Other</title></head><body>other</body></html>");
    const QString start =
        write("tap.html", "<html><head><title>Tap</title></head><body>" + block("f", "#x", 0) +
                              block("o", "other.html", 100) +
                              "<div id='x' style='position:absolute;top:0;left:400px'>x</div></body></html>");
    auto viewer = open(start);
    // The page takes clicks (the fragment link answers) before the timing below counts.
    ASSERT_TRUE(clickUntil(viewer.get(), {20, 20}, [&] { return viewer->page()->url().fragment() == "x"; }));
    viewer->doubleTapped();
    EXPECT_TRUE(waitFor([&] { return viewer->isFullScreen(); }));
    EXPECT_EQ(viewer->webView()->geometry(), viewer->rect());
    viewer->doubleTapped();
    EXPECT_TRUE(waitFor([&] { return !viewer->isFullScreen(); }));
    // A double tap and then a link: the link follows (the witness), and once the viewer's
    // wait for a link after a double tap (half a second) is over the bars are still there.
    viewer->doubleTapped();
    click(viewer.get(), {20, 120});
    ASSERT_TRUE(waitFor([&] { return viewer->navigationItems().size() == 2; }, test::kGuardMs));
    ASSERT_TRUE(timersShorterThanHandled(1000));
    EXPECT_FALSE(viewer->isFullScreen());
}

TEST_F(DocuViewControllerTest, VersionOnlyOnTheStartPageAndFailedLoadsEndLoading)
{
    // The page's own function where page scripts run; as root the viewer fills the element.
    const char *script = "<script>function setVersion(v) { document.title = v; }</script>";
    const char *element = "<p id='version' style='position:absolute;top:200px'></p>";
    write("next.html", QString("<html><head><title>Next</title>") + script + "</head><body>next" + element +
                           "</body></html>");
    const QString start =
        write("info.html", QString("<html><head><title>Info</title>") + script + "</head><body>" +
                               block("n", "next.html", 0) + block("x", "missing.html", 100) + element +
                               "</body></html>");
    auto viewer = open(start, true);
    const auto shownVersion = [&] {
        if (::geteuid() != 0)
            return viewer->page()->title();
        QString text;
        bool done = false;
        viewer->page()->runJavaScript("document.getElementById('version').textContent",
                                      QWebEngineScript::ApplicationWorld, [&](const QVariant &v) {
                                          text = v.toString();
                                          done = true;
                                      });
        return waitFor([&] { return done; }) ? text : QString();
    };
    EXPECT_TRUE(waitFor([&] { return shownVersion() == "Version 9.8.7"; }));

    // A link to a missing file fails; the next click still pushes its item.
    QSignalSpy ended(viewer.get(), &DocuViewController::loadEnded);
    ASSERT_TRUE(clickUntil(viewer.get(), {20, 120}, [&] { return ended.count() > 0; }));
    EXPECT_FALSE(ended.first().first().toBool());
    EXPECT_FALSE(viewer->isLoading());
    viewer->popItem();
    ASSERT_TRUE(waitFor([&] { return viewer->page()->url() == QUrl::fromLocalFile(start); }, test::kGuardMs));
    // Back on the start page, which takes input once it has been drawn again.
    ASSERT_TRUE(waitFor([&] { return !viewer->isLoading(); }, test::kGuardMs));
    const int before = int(viewer->navigationItems().size());
    ASSERT_TRUE(
        clickUntil(viewer.get(), {20, 20}, [&] { return viewer->page()->url().fileName() == "next.html"; }));
    EXPECT_EQ(viewer->navigationItems().size(), before + 1);
    ASSERT_TRUE(waitFor([&] { return viewer->page()->title() == "Next"; }, test::kGuardMs));
    // The load has ended, where the viewer would fill the version in; the look below runs in
    // the page after anything the viewer sent it then.
    ASSERT_TRUE(waitFor([&] { return !viewer->isLoading(); }, test::kGuardMs));
    ASSERT_TRUE(queuedEventsHandled());
    EXPECT_EQ(evaluate(viewer.get(), "document.title"), "Next"); // no version on pages reached by links
    EXPECT_TRUE(shownVersion().isEmpty() || shownVersion() == "Next");
}

TEST_F(DocuViewControllerTest, PrintedRangeCountsItsFootersWithinTheRange)
{
    if (!requireTool("pdftotext"))
        return;
    QString body;
    for (int i = 1; i <= 8; ++i)
        body += QStringLiteral("<div style='page-break-after:always'>Section %1</div>").arg(i);
    const QString start =
        write("long.html", "<html><head><title>Long</title></head><body>" + body + "</body></html>");
    const QString printed = m_dir.filePath("printed.pdf");
    ViewerFileActions::setPrinterFactory([printed] {
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(printed);
        printer->setPrintRange(QPrinter::PageRange);
        printer->setFromTo(3, 5);
        return printer;
    });
    auto viewer = open(start);
    QSignalSpy finished(viewer.get(), &DocuViewController::printFinished);
    viewer->printAction();
    ASSERT_TRUE(finished.wait(test::kGuardMs));
    EXPECT_TRUE(finished.first().first().toBool());
    QByteArray text;
    ASSERT_EQ(runTool("pdftotext", {"-layout", printed, "-"}, &text), 0);
    const QList<QByteArray> pages = text.split('\f');
    ASSERT_GE(pages.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(pages[i].contains(QStringLiteral("Page %1 of 3").arg(i + 1).toUtf8()))
            << pages[i].toStdString();
        EXPECT_TRUE(pages[i].contains("Long")) << pages[i].toStdString();
    }
    ASSERT_FALSE(m_alerts.presented().isEmpty());
    EXPECT_EQ(m_alerts.presented().last().message, "Printing of Long completed successfully.");
}

TEST_F(DocuViewControllerTest, TypesWebEngineCannotShowGetANote)
{
    QFile doc(m_dir.filePath("letter.docx"));
    ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
    doc.write("PK\x03\x04 not really");
    doc.close();
    auto viewer = open(doc.fileName());
    QString html;
    bool done = false;
    viewer->page()->toPlainText([&](const QString &text) {
        html = text;
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_TRUE(html.contains("This document cannot be shown here.")) << html.toStdString();
}

// A FIFO, a device, a socket or a folder under a page's name never reaches the page reader
// (it would wait on a FIFO for ever and read a device without end): the viewer shows why
// while the main thread's timer keeps firing.
TEST_F(DocuViewControllerTest, SpecialFilesGetANoteAtOnce)
{
    open(write("warm.html", "<html><body>warm</body></html>")); // the engine starts once
    QTimer ticker;
    int ticks = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    int socket = -1;
    auto makeSocket = [&socket](const QString &path) {
        socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        return ::bind(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    };
    const std::vector<std::pair<const char *, std::function<bool(const QString &)>>> kinds = {
        {"FIFO", [](const QString &p) { return ::mkfifo(QFile::encodeName(p).constData(), 0644) == 0; }},
        {"/dev/zero", [](const QString &p) { return QFile::link("/dev/zero", p); }},
        {"/dev/urandom", [](const QString &p) { return QFile::link("/dev/urandom", p); }},
        {"socket", makeSocket},
        {"folder", [](const QString &p) { return QDir().mkpath(p); }},
    };
    int row = 0;
    for (const auto &[kind, make] : kinds) {
        SCOPED_TRACE(kind);
        const QString path = m_dir.filePath(QStringLiteral("page%1.html").arg(row++));
        ASSERT_TRUE(make(path));
        auto viewer = std::make_unique<DocuViewController>(path);
        QSignalSpy ended(viewer.get(), &DocuViewController::loadEnded);
        viewer->show();
        ASSERT_TRUE(waitFor([&] { return ended.count() > 0; }, test::kGuardMs));
        QString text;
        bool done = false;
        viewer->page()->toPlainText([&](const QString &t) {
            text = t;
            done = true;
        });
        ASSERT_TRUE(waitFor([&] { return done; }));
        EXPECT_TRUE(text.contains(QFileInfo(path).fileName() + " cannot be opened: not a regular file"))
            << text.toStdString();
        const int before = ticks;
        EXPECT_TRUE(waitFor([&] { return ticks >= before + 2; }, test::kGuardMs));
    }
    if (socket >= 0)
        ::close(socket);
}

// An archive written by Python's plistlib (binary, as saved archives are) whose main page
// comes from the test's server address: its pictures, relative, absolute and in a frame's
// archive, come from the archive; one it does not hold is not fetched; the server sees nothing.
TEST_F(DocuViewControllerTest, WebArchiveIsShownFromItselfWithoutAnyRequest)
{
    if (!requireTool("python3"))
        return;
    RecordingServer server;
    QImage wide(7, 5, QImage::Format_RGB32);
    wide.fill(Qt::red);
    ASSERT_TRUE(wide.save(m_dir.filePath("wide.png")));
    QImage tall(3, 9, QImage::Format_RGB32);
    tall.fill(Qt::blue);
    ASSERT_TRUE(tall.save(m_dir.filePath("tall.png")));
    const QString base = server.url("/site/");
    const QString html = "<html><head><title>Archived Page</title></head><body>"
                         "<img id='relative' src='img/wide.png'>"
                         "<img id='absolute' src='" +
                         server.url("/other/tall.png") +
                         "'>"
                         "<img id='missing' src='" +
                         server.url("/missing.png") +
                         "'><script>fetch('file:///etc/passwd').then(r => r.text()).then(t => { "
                         "document.title = 'leaked ' + t.length; }).catch(() => {}).finally(() => { "
                         "document.documentElement.dataset.fetched = 'ended'; });</script></body></html>";
    write("main.html", html);
    const char *script = R"(
import plistlib, sys
folder, base, server = sys.argv[1], sys.argv[2], sys.argv[3]
def data(name):
    with open(folder + '/' + name, 'rb') as f:
        return f.read()
def resource(name, url, mime, encoding=None):
    r = {'WebResourceData': data(name), 'WebResourceMIMEType': mime, 'WebResourceURL': url}
    if encoding:
        r['WebResourceTextEncodingName'] = encoding
    return r
archive = {
    'WebMainResource': resource('main.html', base + 'page.html', 'text/html', 'UTF-8'),
    'WebSubresources': [resource('wide.png', base + 'img/wide.png', 'image/png')],
    'WebSubframeArchives': [{
        'WebMainResource': resource('main.html', base + 'frame.html', 'text/html', 'UTF-8'),
        'WebSubresources': [resource('tall.png', server + '/other/tall.png', 'image/png')],
    }],
}
with open(folder + '/saved.webarchive', 'wb') as f:
    plistlib.dump(archive, f, fmt=plistlib.FMT_BINARY)
)";
    ASSERT_EQ(runTool("python3", {"-c", script, m_dir.path(), base, server.url("")}), 0);
    auto viewer = open(m_dir.filePath("saved.webarchive"));
    EXPECT_EQ(topTitle(viewer.get()), "Archived Page");
    // Every picture has come to an end, drawn or broken (the witness: one asked of the server
    // would have been answered by it), and the page's fetch has ended where scripts run.
    const auto settled = [&](DocuViewController *shown) {
        QString widths;
        const bool ended = waitFor(
            [&] {
                widths = evaluate(shown, "['relative', 'absolute', 'missing'].map(id => { "
                                         "const i = document.getElementById(id); "
                                         "return i.complete ? i.naturalWidth : 'loading'; }).join(' ')"
                                         " + ' ' + (document.documentElement.dataset.fetched || '')");
                const bool scripts =
                    shown->page()->settings()->testAttribute(QWebEngineSettings::JavascriptEnabled);
                return widths == (scripts ? "7 3 0 ended" : "7 3 0 ");
            },
            test::kGuardMs);
        EXPECT_TRUE(ended) << widths.toStdString();
        return ended;
    };
    ASSERT_TRUE(settled(viewer.get()));
    ASSERT_TRUE(queuedEventsHandled());
    EXPECT_TRUE(server.paths.isEmpty()) << server.paths.join(' ').toStdString();
    // The archive's pages reach no local file either.
    EXPECT_EQ(viewer->page()->title(), "Archived Page");

    // A clicked link to the archive from a local page shows it the same way.
    const QString start = write("links.html", "<html><head><title>Links</title></head><body>" +
                                                  block("a", "saved.webarchive", 0) + "</body></html>");
    auto linking = open(start);
    ASSERT_TRUE(
        clickUntil(linking.get(), {20, 20}, [&] { return topTitle(linking.get()) == "Archived Page"; }));
    EXPECT_EQ(linking->navigationItems().size(), 1);
    ASSERT_TRUE(settled(linking.get()));
    ASSERT_TRUE(queuedEventsHandled());
    EXPECT_TRUE(server.paths.isEmpty()) << server.paths.join(' ').toStdString();
}

} // namespace

#include "DocuViewControllerTest.moc"

// A local page shows its own picture from beside it, the spinner stops once the load is over,
// and the page's scripts (where they run) still read no file.
TEST_F(DocuViewControllerTest, LocalPageShowsItsOwnPictureAndTheSpinnerStops)
{
    QImage picture(32, 24, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(m_dir.filePath("pic.png")));
    const QString start = write("pictured.html", "<html><head><title>Pictured</title></head><body>"
                                                 "<img id='p' src='pic.png'>"
                                                 "<script>fetch('pic.png').then(() => { document.title = "
                                                 "'read'; }).catch(() => {});" +
                                                     witnessTimer(300) + "</script></body></html>");
    auto viewer = open(start);
    EXPECT_TRUE(waitFor(
        [&] { return evaluate(viewer.get(), "String(document.getElementById('p').naturalWidth)") == "32"; },
        test::kGuardMs));
    ASSERT_TRUE(pageWitnessFired(viewer.get()));
    EXPECT_FALSE(viewer->activityIndicator()->isAnimating());
    EXPECT_FALSE(viewer->isLoading());
    EXPECT_NE(viewer->page()->title(), QStringLiteral("read"));
}

// A file the engine would only download (not a page, text, picture or PDF) is not one the
// viewer shows: it says so instead of an empty page.
TEST_F(DocuViewControllerTest, BinaryFilesAreNotShownAsEmptyPages)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        bool shown;
    };
    const Case cases[] = {
        {"firmware.bin",
         QByteArray("\x7f"
                    "ELF\x02\x01\x01",
                    7) +
             QByteArray(200, '\0'),
         false},
        {"blob.bin", QByteArray("\x00\x01\x02\xff\xfe", 5).repeated(40), false},
        {"page.html", "<html><body>hi</body></html>", true},
        {"notes.txt", "plain words\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(m_dir.filePath(c.name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        EXPECT_EQ(DocuViewController::isUnrenderable(file.fileName()), !c.shown);
    }
    auto viewer = open(m_dir.filePath("firmware.bin"));
    QString text;
    bool done = false;
    viewer->page()->toPlainText([&](const QString &t) {
        text = t;
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_TRUE(text.contains("This document cannot be shown here.")) << text.toStdString();
}

// The program's About page is dark text on white.
TEST_F(DocuViewControllerTest, AboutPageIsDarkOnWhite)
{
    const QString about = QStringLiteral(ZEMBO_SOURCE_DIR "/resources/html/about.html");
    ASSERT_TRUE(QFile::exists(about));
    auto viewer = open(about, true);
    EXPECT_EQ(evaluate(viewer.get(), "getComputedStyle(document.documentElement).backgroundColor"),
              "rgb(255, 255, 255)");
    EXPECT_EQ(evaluate(viewer.get(), "getComputedStyle(document.body).color"), "rgb(34, 34, 34)");
}

namespace {

// How many pixels of the rectangle differ from the colour at `reference`.
int pixelsDifferingFrom(const QImage &image, const QRect &rect, QPoint reference)
{
    const QRgb expected = image.pixel(reference);
    int differing = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            differing += image.pixel(x, y) != expected;
    return differing;
}

} // namespace

// The screen shows at once, drawn whole: its bars, a white place for the page and the spinner
// turning, before the web engine has anything to draw; once the page is in, the spinner is
// gone from the bar and a page without a background of its own is drawn on white.
TEST_F(DocuViewControllerTest, ScreenShowsAtOnceSpinningThenThePageOnWhiteWithoutSpinner)
{
    const QString start = write("plain.html", "<html><head><title>Plain</title></head><body>"
                                              "<p style='margin:0'>words</p></body></html>");
    auto viewer = std::make_unique<DocuViewController>(start);
    viewer->resize(480, 400);
    viewer->show();
    // Nothing of the engine has run yet: no event has been handled since the screen was shown.
    ActivityIndicatorView *spinner = viewer->activityIndicator();
    EXPECT_TRUE(spinner->isVisibleTo(viewer.get()));
    EXPECT_TRUE(spinner->isAnimating());
    const QRect pageArea = viewer->webView()->geometry();
    const QImage first = viewer->grab().toImage();
    const QPoint inPage = pageArea.center();
    EXPECT_EQ(QColor(first.pixel(inPage)), QColor(Qt::white));
    EXPECT_GT(pixelsDifferingFrom(first, spinner->geometry().translated(viewer->navBar()->pos()),
                                  viewer->navBar()->pos() + QPoint(4, spinner->geometry().center().y())),
              0)
        << "the spinner is drawn";

    QSignalSpy ended(viewer.get(), &DocuViewController::loadEnded);
    ASSERT_TRUE(ended.wait(test::kGuardMs) || ended.count() > 0);
    ASSERT_TRUE(ended.first().first().toBool());
    EXPECT_FALSE(spinner->isVisibleTo(viewer.get()));
    // The page has drawn its words: the grab shows dark text near the page's top left, and
    // white far from it.
    QImage shown;
    ASSERT_TRUE(waitFor(
        [&] {
            shown = viewer->grab().toImage();
            return pixelsDifferingFrom(shown, QRect(pageArea.topLeft(), QSize(60, 20)), pageArea.center()) >
                   0;
        },
        test::kGuardMs));
    EXPECT_EQ(QColor(shown.pixel(pageArea.center())), QColor(Qt::white));
    EXPECT_EQ(QColor(shown.pixel(pageArea.bottomRight() - QPoint(10, 10))), QColor(Qt::white));
    // Where the spinner was, the bar shows its own colour.
    const QRect spinnerArea = spinner->geometry().translated(viewer->navBar()->pos());
    EXPECT_EQ(pixelsDifferingFrom(shown, spinnerArea,
                                  viewer->navBar()->pos() + QPoint(4, spinner->geometry().center().y())),
              0);
}
