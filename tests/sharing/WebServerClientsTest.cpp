// The web server seen by independent clients: a headless Chromium renders the listing and
// uploaded pages (hostile names stay text, uploaded script does not run, the row icons load),
// and Python's http.client sends and reads bodies byte for byte and sends bodies the server
// refuses before reading them, checking the connection after each.
#include "WebServerFixture.h"
#include "support/Guard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include <unistd.h>

// Readable failure messages for the texts compared below.
void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

using namespace zembo;
using namespace zembo::test;

namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");
const QString kChecks = QStringLiteral(ZEMBO_SOURCE_DIR "/tests/sharing/http_client_checks.py");

class WebServerClientsTest : public WebServerFixture
{
protected:
    // Runs the program (which must be installed: a missing peer fails the test) until it
    // ends; answers its standard output.
    QByteArray runPeer(const QString &program, const QStringList &arguments, int timeoutMs = kGuardMs)
    {
        const QString path = program.startsWith('/') ? program : QStandardPaths::findExecutable(program);
        if (path.isEmpty() || !QFileInfo(path).isExecutable()) {
            ADD_FAILURE() << program.toStdString() << " is missing (scripts/install-deps.sh installs it)";
            return {};
        }
        QProcess p;
        p.start(path, arguments);
        if (!p.waitForFinished(timeoutMs)) {
            ADD_FAILURE() << program.toStdString() << " did not finish";
            p.kill();
            p.waitForFinished(kGuardMs);
        }
        const QByteArray err = p.readAllStandardError();
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            ADD_FAILURE() << program.toStdString() << " failed: " << err.right(2000).constData();
        return p.readAllStandardOutput();
    }
    // A headless Chromium with a profile of its own; --dump-dom and --screenshot return once
    // the page has loaded (its pictures included).
    QByteArray chromium(const QStringList &arguments)
    {
        QTemporaryDir profile;
        return runPeer(QStringLiteral("chromium"),
                       QStringList{"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                                   "--no-first-run", "--disable-background-networking",
                                   "--disable-component-update", "--disable-sync", "--hide-scrollbars",
                                   "--force-device-scale-factor=1", "--user-data-dir=" + profile.path()} +
                           arguments);
    }
    QByteArray dumpDom(const QString &url) { return chromium({"--dump-dom", url}); }
};

// Text of a node as Chromium serialises it, back to characters.
QString unescapeHtml(QString s)
{
    s.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"").replace("&#39;", "'");
    s.replace("&nbsp;", QString(QChar(0xa0)));
    return s.replace("&amp;", "&");
}

// The link cells of a dumped listing: (decoded href, shown text) in page order.
QList<QPair<QString, QString>> listingLinks(const QByteArray &dom)
{
    QList<QPair<QString, QString>> links;
    static const QRegularExpression cell(R"re(<td class="filename"><a href="([^"]*)">([^<]*)</a></td>)re");
    auto it = cell.globalMatch(QString::fromUtf8(dom));
    while (it.hasNext()) {
        const auto m = it.next();
        links.append(
            {QUrl::fromPercentEncoding(unescapeHtml(m.captured(1)).toUtf8()), unescapeHtml(m.captured(2))});
    }
    return links;
}

// The picture drawn over a plain background as the page shows it.
QImage over(const QImage &picture, const QColor &background)
{
    QImage out(picture.size(), QImage::Format_RGB32);
    out.fill(background);
    QPainter p(&out);
    p.drawImage(0, 0, picture);
    return out;
}

// True when the patch appears in the image at some place, each channel within tolerance.
bool containsPatch(const QImage &image, const QImage &patch, int tolerance = 6)
{
    const QImage a = image.convertToFormat(QImage::Format_RGB32);
    const QImage b = patch.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y + b.height() <= a.height(); ++y)
        for (int x = 0; x + b.width() <= a.width(); ++x) {
            bool same = true;
            for (int v = 0; v < b.height() && same; ++v) {
                const QRgb *row = reinterpret_cast<const QRgb *>(a.constScanLine(y + v)) + x;
                const QRgb *want = reinterpret_cast<const QRgb *>(b.constScanLine(v));
                for (int u = 0; u < b.width(); ++u)
                    if (std::abs(qRed(row[u]) - qRed(want[u])) > tolerance ||
                        std::abs(qGreen(row[u]) - qGreen(want[u])) > tolerance ||
                        std::abs(qBlue(row[u]) - qBlue(want[u])) > tolerance) {
                        same = false;
                        break;
                    }
            }
            if (same)
                return true;
        }
    return false;
}

} // namespace

TEST_F(WebServerClientsTest, HostileNamesAreShownAsTextInTheBrowser)
{
    // Names that would add elements or run script if the page took them as markup; file
    // names can't hold "/", so no closing tags.
    const QStringList files{
        "<img src=x onerror=\"document.body.setAttribute('data-injected','img')\">.txt",
        "<svg onload=\"document.body.setAttribute('data-injected','svg')\">",
        "<b id=\"injected\">bold.txt",
        "a&b\"c'd.txt",
        "&lt;entity&gt;&amp;.txt",
        "\" onmouseover=\"x",
    };
    const QString folder = "\"><i id=\"injected-folder\">&'";
    for (const QString &name : files)
        writeFile(name, "x");
    writeFile(folder + "/inner<u id=\"injected-inner\">.txt", "y");
    // With the login on, so that the pages carry the upload form.
    startWritableServer();

    const QByteArray dom = dumpDom(urlWithLogin("/"));
    ASSERT_TRUE(dom.contains("<table>")) << dom.constData();
    // No element or attribute from a name: the names' markup is text (their "<" escaped),
    // and no handler ran.
    const auto noInjection = [](const QByteArray &page) {
        EXPECT_TRUE(page.contains("<body>")) << "the body has no attribute set by a handler";
        for (const char *element : {"<img src=\"x\"", "<svg", "<b ", "<i ", "<u ", "<script"})
            EXPECT_FALSE(page.contains(element)) << element;
        EXPECT_FALSE(page.contains(" onmouseover=\"x\""));
    };
    noInjection(dom);
    QStringList shown, hrefs;
    for (const auto &link : listingLinks(dom)) {
        hrefs << link.first;
        shown << link.second;
    }
    ASSERT_EQ(shown.size(), files.size() + 1) << dom.constData();
    EXPECT_EQ(shown.first(), folder + "/") << "folders first";
    EXPECT_EQ(hrefs.first(), "/" + folder + "/");
    QStringList wantShown{folder + "/"}, wantHrefs{"/" + folder + "/"};
    for (const QString &name : files) {
        wantShown << name;
        wantHrefs << "/" + name;
    }
    shown.sort();
    hrefs.sort();
    wantShown.sort();
    wantHrefs.sort();
    EXPECT_EQ(shown, wantShown) << dom.constData();
    EXPECT_EQ(hrefs, wantHrefs) << dom.constData();

    // Inside the hostile folder: its name in the heading and the form's folder, as text.
    const QByteArray inner =
        dumpDom(urlWithLogin("/" + QString::fromLatin1(QUrl::toPercentEncoding(folder)) + "/"));
    ASSERT_TRUE(inner.contains("<table>")) << inner.constData();
    noInjection(inner);
    static const QRegularExpression heading("<h1>([^<]*)</h1>");
    EXPECT_EQ(unescapeHtml(heading.match(QString::fromUtf8(inner)).captured(1)).toStdString(),
              ("Files in " + QFileInfo(root()).canonicalFilePath() + "/" + folder).toStdString());
    const auto links = listingLinks(inner);
    ASSERT_EQ(links.size(), 1) << inner.constData();
    EXPECT_EQ(links[0].second, "inner<u id=\"injected-inner\">.txt");
    EXPECT_EQ(links[0].first, "/" + folder + "/inner<u id=\"injected-inner\">.txt");
    static const QRegularExpression action("<form action=\"([^\"]*)\"");
    // The folder is a query value holding a path: encoded twice, decoded twice by the server.
    const QString target = unescapeHtml(action.match(QString::fromUtf8(inner)).captured(1));
    EXPECT_EQ(QUrl::fromPercentEncoding(QUrl::fromPercentEncoding(target.toUtf8()).toUtf8()).toStdString(),
              ("/upload?dir=/" + folder + "/").toStdString());
}

TEST_F(WebServerClientsTest, ScriptOfAnUploadedPageDoesNotRunInTheBrowser)
{
    const struct
    {
        const char *name;
        QByteArray content;
        const char *type;
    } pages[] = {
        {"page.html",
         "<html><body><p id=\"mark\">untouched</p>"
         "<script>document.getElementById('mark').textContent='script ran'</script></body></html>",
         "text/html"},
        {"page.htm",
         "<p id=\"mark\">untouched</p><img src=\"x\" "
         "onerror=\"document.getElementById('mark').textContent='script ran'\">",
         "text/html"},
        {"picture.svg",
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><text "
         "id=\"mark\">untouched</text>"
         "<script>document.getElementById('mark').textContent='script ran'</script></svg>",
         "image/svg+xml"},
    };
    startWritableServer();
    QTemporaryDir sources;
    for (const auto &page : pages) {
        // The same page from a data: URL runs its script in this browser: the check below can
        // tell.
        const QByteArray control =
            dumpDom(QStringLiteral("data:%1;base64,%2")
                        .arg(QString::fromLatin1(page.type), QString::fromLatin1(page.content.toBase64())));
        ASSERT_TRUE(control.contains(">script ran<")) << page.name << "\n" << control.constData();

        // Uploaded through the form as a browser sends it, then opened from the listing.
        QFile f(sources.path() + "/" + page.name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(page.content);
        f.close();
        ASSERT_EQ(curl({"-F", "file=@" + f.fileName(), url("/upload?dir=/")}), 200) << page.name;
        ASSERT_EQ(readFile(page.name), page.content) << page.name;
        const QByteArray dom = dumpDom(urlWithLogin("/" + QString::fromLatin1(page.name)));
        EXPECT_TRUE(dom.contains("id=\"mark\">untouched<")) << page.name << "\n" << dom.constData();
        EXPECT_FALSE(dom.contains(">script ran<")) << page.name << "\n" << dom.constData();
    }
}

TEST_F(WebServerClientsTest, RowIconsAndTheHeadingPictureLoadInTheBrowser)
{
    writeFile("folder/inner.txt", "x");
    writeFile("file.txt", "x");
    ASSERT_EQ(::symlink("folder", QFile::encodeName(root() + "/link").constData()), 0);
    startServer();
    QTemporaryDir out;
    const QString shot = out.path() + "/listing.png";
    chromium({"--window-size=800,400", "--screenshot=" + shot, url("/")});
    QImage image(shot);
    ASSERT_FALSE(image.isNull()) << "no screenshot";

    // Each row's icon, as the page draws it over its row's background (even rows white, odd
    // ones light blue; the rows' order is the listing's business): a picture that did not load
    // leaves the icon column without it.
    const QString assets = QStringLiteral(ZEMBO_BUILD_DIR "/src/app/common/");
    const QImage column = image.copy(0, 0, 60, image.height());
    for (const char *name : {"GenericFolder.png", "FileAlias.png", "GenericDocument.png"}) {
        const QImage icon(assets + name);
        ASSERT_FALSE(icon.isNull()) << name;
        EXPECT_TRUE(containsPatch(column, over(icon, Qt::white)) ||
                    containsPatch(column, over(icon, QColor(0xf2, 0xf6, 0xfb))))
            << name;
    }
    // The heading's background picture: its top row at the heading's top, not the plain colour
    // the style sheet falls back to.
    const QImage heading(assets + "headingbg.png");
    ASSERT_FALSE(heading.isNull());
    for (int y : {1, 10, 30}) {
        const QColor want = heading.pixelColor(0, y), got = image.pixelColor(image.width() - 4, y);
        EXPECT_LE(std::abs(want.red() - got.red()) + std::abs(want.green() - got.green()) +
                      std::abs(want.blue() - got.blue()),
                  9)
            << "row " << y << ": " << got.name().toStdString() << " instead of " << want.name().toStdString();
    }
}

TEST_F(WebServerClientsTest, PythonHttpClientBodiesComeBackByteForByte)
{
    startWritableServer();
    QTemporaryDir sent;
    const QByteArray out = runPeer(
        kPython, {kChecks, "bodies", QString::number(m_server->port()), sent.path(), "writer:pw"}, 300000);
    EXPECT_EQ(out, QByteArray("done\n"));
    // What the server stored is what Python sent.
    const QStringList names = QDir(sent.path()).entryList(QDir::Files);
    ASSERT_EQ(names.size(), 8);
    for (const QString &name : names)
        for (const char *copy : {"post-", "put-", "chunked-"})
            EXPECT_EQ(runTool("cmp", {sent.path() + "/" + name, root() + "/" + copy + name}), 0)
                << copy << name.toStdString();
    EXPECT_EQ(QDir(root()).entryList(QDir::Files | QDir::Hidden).size(), 3 * names.size())
        << QDir(root()).entryList(QDir::Files | QDir::Hidden).join(", ").toStdString();
}

TEST_F(WebServerClientsTest, BodiesRefusedUnreadLeaveTheConnectionRightFiftyTimesEach)
{
    writeFile("f.bin", "old");
    writeFile("probe.txt", "probe");
    const auto table = [&](const QStringList &extra) {
        const QByteArray out = runPeer(
            kPython, QStringList{kChecks, "unread", QString::number(m_server->port()), "50"} + extra, 600000);
        // The table: case, good runs of 50, runs closed after the reply, first failure.
        std::printf("%s", out.constData());
        QMap<QString, QString> results;
        for (const QByteArray &line : out.split('\n')) {
            const QString l = QString::fromUtf8(line);
            const int space = l.indexOf(' ');
            if (space > 0)
                results.insert(l.left(space), l.mid(space + 1));
        }
        return results;
    };
    // Without a login: every change is refused.
    startServer();
    // A body beyond what the server drops before replying (5 runs): the whole reply, then the
    // server closes the connection, every run.
    const auto expectAllGood = [](const QMap<QString, QString> &results) {
        for (auto it = results.cbegin(); it != results.cend(); ++it) {
            if (it.key().endsWith("-over-limit"))
                EXPECT_EQ(it.value().toStdString(), "5 5 -") << it.key().toStdString();
            else
                EXPECT_TRUE(it.value().startsWith("50 ") && it.value().endsWith(" -"))
                    << it.key().toStdString() << ": " << it.value().toStdString();
        }
    };
    auto results = table({});
    EXPECT_EQ(results.keys(), (QStringList{"403-chunked", "403-chunked-expect", "403-form", "403-put",
                                           "403-put-expect", "403-put-over-limit"}));
    expectAllGood(results);
    EXPECT_EQ(readFile("f.bin"), QByteArray("old"));

    // With a login: requests without credentials are refused before their bodies.
    WebServerSettings login;
    login.authentication = true;
    login.authenticationMode = "Basic";
    login.username = "user";
    login.password = "secret";
    startServer(login);
    results = table({"user:secret"});
    EXPECT_EQ(results.keys(), (QStringList{"401-form", "401-form-expect", "401-put", "401-put-expect",
                                           "401-put-over-limit"}));
    expectAllGood(results);
    EXPECT_FALSE(QFile::exists(root() + "/new.bin"));
    EXPECT_EQ(QDir(root()).entryList(QDir::Files | QDir::Hidden), (QStringList{"f.bin", "probe.txt"}));
}
