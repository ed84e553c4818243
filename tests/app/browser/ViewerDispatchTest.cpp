#include "app/HexEditorRegistration.h"
#include "app/browser/FileBrowserView.h"
#include "app/browser/ViewerBarLooks.h"
#include "core/local/FileHandlerLocal.h"
#include "core/store/StoreServices.h"
#include "core/types/ACApplicationCache.h"
#include "core/types/ViewerScreenRegistry.h"
#include "core/types/viewerInfo.h"
#include "core/ui/ChoiceListViewController.h"
#include "platform/prefs/Preferences.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "platform/ui/WaitFor.h"
#include "support/Guard.h"
#include "support/TestSupport.h"
#include "viewers/web/WebViewerRegistration.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "HexEditorController.h"

using namespace zembo;

namespace {

const QString kText = QStringLiteral("eu.brumvek.zembo.textviewer");
const QString kWeb = QStringLiteral("eu.brumvek.zembo.webviewer");
const QString kUnarchiver = QStringLiteral("eu.brumvek.zembo.unarchiver");
// Alerts are told apart by tag: this one is the sheet that picks among viewers, the next the
// question asked before a file is handed over.
constexpr int kSheetTag = 10;
constexpr int kAskTag = 12;

// Holds one scratch home, one browser and the shared state they need. It must outlive the viewers
// it registers, because their callbacks write to its opened list.
struct ViewerDispatchFixture
{
    // Declared first, so it is destroyed last, after the catalogue that is given a folder under
    // it.
    test::ScratchHome home;
    QString root;
    std::unique_ptr<FileBrowserView> browser;
    QStringList opened; // "viewer word:file name"
    ScriptedAlertPresenter alerts;
    // Stays null until installRecorder fills it. The shared cache is then a plain pointer to this
    // object, so that pointer has to be reset before the fixture's members go.
    std::unique_ptr<ACApplicationCache> catalogue; // the applications of the scratch home

    ViewerDispatchFixture()
    {
        // open passes file URLs, so their handler is registered before anything is opened.
        FileHandlerLocal::registerForFileURLs();
        // Off by default, so the tests of built-in viewers do not depend on other applications;
        // installRecorder turns it on. As the preferences are shared, this line also undoes what
        // an earlier test set.
        Preferences::shared().setExternalViewers(false);
        // Drops registrations left by earlier tests, so a test finds only the viewers it registers
        // itself.
        ViewerScreenRegistry::shared().clear();
        root = home.path() + "/files";
        QDir().mkpath(root);
        // Made without a parent, so the unique_ptr is its only owner.
        browser = std::make_unique<FileBrowserView>(QRect(0, 0, 480, 700), nullptr);
    }
    ~ViewerDispatchFixture()
    {
        // The registered callbacks capture this fixture, so they must leave the shared registry
        // before it is gone.
        ViewerScreenRegistry::shared().clear();
        // Runs before the catalogue member is destroyed, so the shared pointer is not left
        // pointing at a freed object.
        ACApplicationCache::setSharedCache(nullptr);
    }

    void registerViewer(const QString &id, bool acts)
    {
        ViewerScreenRegistry::shared().registerViewer(
            {id,
             [this, id](const ViewerRequest &r) -> std::optional<ViewerPresentation> {
                 // For "eu.brumvek.zembo.textviewer" and a path ending in "/f" this adds
                 // "textviewer:f", the form the expectations use.
                 opened << id.section('.', -1) + ":" + QFileInfo(r.path).fileName();
                 // No screen is returned, so the entry in opened is the trace that the viewer was
                 // called.
                 return std::nullopt;
             },
             acts});
    }
    // Writes a small file under root, replacing one of the same name, and returns its path. The
    // content does not follow the name: "p.zip" also holds plain words, and the tests pass the
    // type to open themselves.
    QString file(const QString &name, bool executable = false)
    {
        const QString path = root + "/" + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(executable ? "#!/bin/sh\n" : "plain words\n");
        f.close();
        if (executable)
            f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
        return path;
    }
    void open(const QString &path, const QString &type, UrlOrigin origin)
    {
        browser->viewFileAtURLWithMimeTypeAndOrigin(QUrl::fromLocalFile(path), type, origin);
    }
};

} // namespace

// One table over the number of viewers, the origin, a viewer that acts on the file and an
// executable file: what opens, and which question comes first.
TEST(ViewerDispatch, OpensAtOnceAsksOrShowsTheSheet)
{
    struct Case
    {
        const char *name;
        QStringList registered; // registered viewers; the unarchiver acts
        const char *type;
        UrlOrigin origin;
        bool executable;
        int answerTag;      // 0: no question expected
        // The numbering depends on the alert. In the question 0 is Cancel and 1 is Open; in the
        // sheet the viewers count from 0 and Cancel comes after them, so with two viewers 1 picks
        // the second and 2 cancels.
        int answerButton;   // the answer given
        QString expectOpen; // empty: nothing opens
        const char *questionStart;
    };
    // Read the rows in groups: a viewer that only shows never leads to a question, even for a
    // program from outside. One that acts asks when the file is from outside or is a program, and
    // when both hold the wording about the program is used.
    const Case cases[] = {
        {"one shower, user", {kText}, "text/plain", UrlOrigin::User, false, 0, 0, "textviewer:f", nullptr},
        {"one shower, outside",
         {kText},
         "text/plain",
         UrlOrigin::Outside,
         false,
         0,
         0,
         "textviewer:f",
         nullptr},
        {"shower, program", {kText}, "text/plain", UrlOrigin::Outside, true, 0, 0, "textviewer:f", nullptr},
        {"actor, user",
         {kUnarchiver},
         "application/zip",
         UrlOrigin::User,
         false,
         0,
         0,
         "unarchiver:f",
         nullptr},
        {"actor, outside, open",
         {kUnarchiver},
         "application/zip",
         UrlOrigin::Outside,
         false,
         kAskTag,
         1,
         "unarchiver:f",
         "\u201cf\u201d was handed over by another program."},
        {"actor, outside, cancel",
         {kUnarchiver},
         "application/zip",
         UrlOrigin::Outside,
         false,
         kAskTag,
         0,
         "",
         "\u201cf\u201d was handed over"},
        {"actor, program, user",
         {kUnarchiver},
         "application/zip",
         UrlOrigin::User,
         true,
         kAskTag,
         0,
         "",
         "\u201cf\u201d is a program. Let Unarchiver open it?"},
        {"actor, program, outside",
         {kUnarchiver},
         "application/zip",
         UrlOrigin::Outside,
         true,
         kAskTag,
         1,
         "unarchiver:f",
         "\u201cf\u201d is a program."},
        {"two viewers: sheet, second",
         {kText, kWeb},
         "text/html",
         UrlOrigin::User,
         false,
         kSheetTag,
         1,
         "webviewer:f",
         nullptr},
        {"two viewers: sheet, cancel",
         {kText, kWeb},
         "text/html",
         UrlOrigin::User,
         false,
         kSheetTag,
         2,
         "",
         nullptr},
        // Unregistered built-ins are never offered: the web viewer alone is missing here.
        {"unregistered left out",
         {kText},
         "text/html",
         UrlOrigin::User,
         false,
         0,
         0,
         "textviewer:f",
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each row, so registrations, answers and the opened list do not carry
        // over to the next.
        ViewerDispatchFixture f;
        for (const QString &id : c.registered)
            f.registerViewer(id, id == kUnarchiver);
        // Scripted before the open, so the answer is ready when the alert comes up.
        if (c.answerTag)
            f.alerts.answer(c.answerTag, c.answerButton);
        f.open(f.file("f", c.executable), c.type, c.origin);
        if (c.answerTag) {
            // The alert must have been shown and answered; waiting for an empty pending count
            // alone would succeed before anything was presented.
            ASSERT_TRUE(test::waitFor(
                [&] { return f.alerts.presented().size() >= 1 && f.alerts.pendingCount() == 0; }));
        }
        // Lets posted events run before the checks, so an open or a question that was queued is
        // seen too. Rows that expect no question have no other wait.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        const QList<int> tags = f.alerts.presentedTags();
        if (c.answerTag) {
            ASSERT_FALSE(tags.isEmpty());
            EXPECT_EQ(tags.first(), c.answerTag);
        } else {
            EXPECT_TRUE(tags.isEmpty());
        }
        if (c.questionStart) {
            // Compares only the beginning, so a row can give as much of the message as matters to
            // it. The curly quotes are UTF-8 bytes in the table, hence fromUtf8.
            EXPECT_TRUE(f.alerts.presented().first().message.startsWith(QString::fromUtf8(c.questionStart)))
                << f.alerts.presented().first().message.toStdString();
        }
        if (c.answerTag == kSheetTag) {
            const AlertRequest &sheet = f.alerts.presented().first();
            EXPECT_EQ(sheet.style, AlertRequest::Style::ActionSheet);
            EXPECT_EQ(sheet.otherButtonTitles.size(), 2);
            EXPECT_EQ(sheet.cancelButtonTitle, QStringLiteral("Cancel"));
        }
        // An empty expectOpen stands for an empty list, not for a list with one empty string.
        // Comparing whole lists also catches a viewer that is called twice.
        EXPECT_EQ(f.opened, c.expectOpen.isEmpty() ? QStringList() : QStringList{c.expectOpen});
    }
}

// The sheet's answer keeps the origin: the archive's unarchiver (which acts) asks for a file
// from outside after being picked in the sheet.
TEST(ViewerDispatch, SheetPickStillAsksForFilesFromOutside)
{
    ViewerDispatchFixture f;
    f.registerViewer(QStringLiteral("eu.brumvek.zembo.zipviewer"), false);
    f.registerViewer(kUnarchiver, true);
    // Only the sheet is answered ahead. The question that follows is left pending, so the state
    // before its answer can be checked.
    f.alerts.answer(kSheetTag, 1); // the second: unarchiver
    f.open(f.file("p.zip"), "application/zip", UrlOrigin::Outside);
    ASSERT_TRUE(test::waitFor([&] { return f.alerts.presentedTags().contains(kAskTag); }));
    // The viewer was picked, but it must not get the file while the question is open.
    EXPECT_TRUE(f.opened.isEmpty());
    f.alerts.respond(kAskTag, 1);
    ASSERT_TRUE(test::waitFor([&] { return !f.opened.isEmpty(); }));
    EXPECT_EQ(f.opened, QStringList{"unarchiver:p.zip"});
}

TEST(ViewerDispatch, NoViewerShowsTheOpenWithListOfRegisteredViewersOnly)
{
    ViewerDispatchFixture f;
    f.registerViewer(kText, false);
    // The spy keeps signal arguments as QVariants, so the pointer type is made known to the
    // meta-object system before the signal is watched.
    qRegisterMetaType<zembo::Screen *>();
    QSignalSpy presented(f.browser.get(), &FileBrowserView::viewerScreenPresented);
    f.open(f.file("f.unknownext"), "application/x-nothing-knows-this", UrlOrigin::User);
    // There is no wait after open, so the list has to be presented within the call itself.
    ASSERT_EQ(presented.size(), 1);
    // presented[0][0] is the first argument of the first signal: a navigation controller, with the
    // list as its top screen.
    auto *nav = qobject_cast<NavigationController *>(presented[0][0].value<Screen *>());
    ASSERT_TRUE(nav);
    auto *list = qobject_cast<ChoiceListViewController *>(nav->topScreen());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->title(), QStringLiteral("Open with..."));
    EXPECT_EQ(list->choices(), QStringList{"Text Viewer"});
    // A pick opens the viewer after the list has gone.
    f.browser->choiceSelected("Text Viewer");
    // No events have run since the pick, so a viewer opened inside choiceSelected itself would
    // already show here.
    EXPECT_TRUE(f.opened.isEmpty());
    ASSERT_TRUE(test::waitFor([&] { return !f.opened.isEmpty(); }, test::kGuardMs));
    EXPECT_EQ(f.opened, QStringList{"textviewer:f.unknownext"});
}

// A file whose type has no viewer reaches the hex editor through "Open with...", and the
// editor's identifier opens it directly too.
TEST(ViewerDispatch, FileWithoutViewerOpensInTheHexEditor)
{
    ViewerDispatchFixture f;
    HexEditorRegistration::registerHexEditor();
    qRegisterMetaType<zembo::Screen *>();
    QSignalSpy presented(f.browser.get(), &FileBrowserView::viewerScreenPresented);
    const QString path = f.file("sample.xyz");
    f.open(path, "application/x-nothing-knows-this", UrlOrigin::User);
    ASSERT_EQ(presented.size(), 1);
    auto *nav = qobject_cast<NavigationController *>(presented[0][0].value<Screen *>());
    ASSERT_TRUE(nav);
    auto *list = qobject_cast<ChoiceListViewController *>(nav->topScreen());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->title(), QStringLiteral("Open with..."));
    EXPECT_TRUE(list->choices().contains(QStringLiteral("Hex Editor")));
    f.browser->choiceSelected("Hex Editor");
    // The first presentation was the list; the second is the editor that follows the pick.
    ASSERT_TRUE(test::waitFor([&] { return presented.size() == 2; }, test::kGuardMs));
    auto *editorNav = qobject_cast<NavigationController *>(presented[1][0].value<Screen *>());
    ASSERT_TRUE(editorNav);
    auto *editor = qobject_cast<byteloom::HexEditorController *>(editorNav->topScreen());
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->title(), QStringLiteral("sample.xyz"));
    EXPECT_EQ(editor->filePath(), path);
    EXPECT_EQ(editor->delegate(), static_cast<byteloom::HexEditorControllerDelegate *>(f.browser.get()))
        << "the browser is the editor's delegate";

    // Only the identifier is filled in, which must be enough to find the viewer. The editor comes
    // up as the third presentation, with no list before it.
    viewerInfo hex;
    hex.ViewerID = QStringLiteral("eu.brumvek.zembo.hexeditor");
    f.browser->viewFileAtURLWithViewer(QUrl::fromLocalFile(path), hex);
    ASSERT_EQ(presented.size(), 3);
    auto *again = qobject_cast<NavigationController *>(presented[2][0].value<Screen *>());
    ASSERT_TRUE(again);
    EXPECT_TRUE(qobject_cast<byteloom::HexEditorController *>(again->topScreen()));
}

// The set flags say whether a bar is coloured at all, the tints which colour it gets. Text colours
// only the navigation bar and PDF the toolbar too, but not without a browser tint; Audio is black
// whatever the tint, and None leaves the navigation bar alone.
TEST(ViewerBarLooks, BarsFollowTheBrowserTint)
{
    const QColor tint(10, 80, 160);
    const ViewerBars text = ViewerBarLooks::barsFor(ViewerLook::Text, tint);
    EXPECT_TRUE(text.setNavigationBar);
    EXPECT_EQ(text.navigationBarTint, tint);
    EXPECT_FALSE(text.setToolbar);
    const ViewerBars pdf = ViewerBarLooks::barsFor(ViewerLook::PDF, tint);
    EXPECT_TRUE(pdf.setToolbar);
    EXPECT_EQ(pdf.toolbarTint, tint);
    EXPECT_FALSE(ViewerBarLooks::barsFor(ViewerLook::PDF, std::nullopt).setToolbar);
    EXPECT_EQ(ViewerBarLooks::barsFor(ViewerLook::Audio, tint).navigationBarTint, QColor(Qt::black));
    EXPECT_FALSE(ViewerBarLooks::barsFor(ViewerLook::None, tint).setNavigationBar);
}

// A desktop application whose Exec is a script that writes its arguments, one a line, to
// the returned file.
QString installRecorder(ViewerDispatchFixture &f, const QByteArray &mimeTypes)
{
    // The fixture turned this off, so it has to be set before the test opens a file.
    Preferences::shared().setExternalViewers(true);
    const QString apps = f.home.path() + "/.local/share/applications";
    QDir().mkpath(apps);
    QImage icon(48, 48, QImage::Format_ARGB32);
    icon.fill(Qt::magenta);
    EXPECT_TRUE(icon.save(f.home.path() + "/icon.png"));
    const QString record = f.home.path() + "/args";
    const QString script = f.home.path() + "/recorder.sh";
    QFile s(script);
    EXPECT_TRUE(s.open(QIODevice::WriteOnly));
    // The arguments go to a .tmp file that is then renamed, so once the record exists it is
    // complete and tests can simply wait for it to appear. The quoted "$@" keeps arguments apart:
    // a path with a space that arrived as two arguments would give two lines instead of one.
    s.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + record.toUtf8() +
            ".tmp\"\nmv \"" + record.toUtf8() + ".tmp\" \"" + record.toUtf8() + "\"\n");
    s.close();
    s.setPermissions(s.permissions() | QFileDevice::ExeOwner);
    QFile d(apps + "/org.example.Recorder.desktop");
    EXPECT_TRUE(d.open(QIODevice::WriteOnly));
    // %f is the desktop entry field for a single file path. The MimeType list decides which types
    // the recorder is offered for, so a test names each type it will open.
    d.write("[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script.toUtf8() +
            " %f\nIcon=" + f.home.path().toUtf8() + "/icon.png\nMimeType=" + mimeTypes + "\n");
    d.close();
    // A catalogue of this folder alone: the run's own is made once, from the folders of
    // whichever test came first, and may hold the machine's applications.
    f.catalogue = std::make_unique<ACApplicationCache>(QStringList{apps}, apps);
    // The fixture keeps ownership; its destructor takes the pointer back out.
    ACApplicationCache::setSharedCache(f.catalogue.get());
    return record;
}

// "EXTERNAL": another application starts with the path as one argument, whatever the name
// holds (spaces, quotes, a shell substitution, a leading dash); a program from outside only
// after Open.
TEST(ViewerDispatch, OtherApplicationGetsThePathAsOneArgument)
{
    ViewerDispatchFixture f;
    const QString record = installRecorder(f, "text/plain;application/x-shellscript;");
    for (const QString &name : {QStringLiteral("two words.txt"), QStringLiteral("say \"hi\" 'x'.txt"),
                                QStringLiteral("$(touch pwned).txt"), QStringLiteral("-rf.txt")}) {
        SCOPED_TRACE(name.toStdString());
        // Without this the wait below would be met by the record of the previous name.
        QFile::remove(record);
        // Should the application be offered in a sheet, it is picked there.
        f.alerts.answerWithTitle(kSheetTag, "Recorder");
        const QString path = f.file(name);
        f.open(path, "text/plain", UrlOrigin::User);
        ASSERT_TRUE(test::waitFor([&] { return QFile::exists(record); }, test::kGuardMs));
        QFile r(record);
        ASSERT_TRUE(r.open(QIODevice::ReadOnly));
        // The whole record is compared: one line equal to the path means one argument, unsplit and
        // with nothing added.
        EXPECT_EQ(QString::fromUtf8(r.readAll()), path + "\n");
    }
    // Had a shell expanded the third name, touch would have left this file in its working
    // directory. Both the files' folder and the test's own directory are looked at.
    EXPECT_FALSE(QFile::exists(f.root + "/pwned"));
    EXPECT_FALSE(QFile::exists("pwned"));

    // A program handed over from outside goes to the application only after Open (one
    // catalogue per test process: the same recorder).
    QFile::remove(record);
    const QString path = f.file("x.run", true);
    f.alerts.answerWithTitle(kSheetTag, "Recorder");
    f.open(path, "application/x-shellscript", UrlOrigin::Outside);
    ASSERT_TRUE(test::waitFor([&] { return f.alerts.presentedTags().contains(kAskTag); }));
    // The last alert is taken because the sheet may have come before the question.
    EXPECT_EQ(f.alerts.presented().last().message,
              QStringLiteral("\u201cx.run\u201d is a program. Let Recorder open it?"));
    // While the question is pending the application must not have been started.
    EXPECT_FALSE(QFile::exists(record));
    ASSERT_TRUE(f.alerts.respond(kAskTag, 1));
    ASSERT_TRUE(test::waitFor([&] { return QFile::exists(record); }, test::kGuardMs));
    {
        QFile r(record);
        ASSERT_TRUE(r.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(r.readAll()), path + "\n");
    }

    // Cancel: the application never gets it. The next file opened reaches the application
    // alone, so nothing of the program was handed over meanwhile.
    QFile::remove(record);
    // The presented tags pile up over the test and already hold the question from the part before,
    // so only a higher count shows that a new one came.
    const qsizetype asked = f.alerts.presentedTags().count(kAskTag);
    f.alerts.answerWithTitle(kSheetTag, "Recorder");
    f.open(path, "application/x-shellscript", UrlOrigin::Outside);
    ASSERT_TRUE(test::waitFor([&] { return f.alerts.presentedTags().count(kAskTag) > asked; }));
    ASSERT_TRUE(f.alerts.respond(kAskTag, 0));
    f.alerts.answerWithTitle(kSheetTag, "Recorder");
    const QString after = f.file("after.txt");
    f.open(after, "text/plain", UrlOrigin::User);
    ASSERT_TRUE(test::waitFor([&] { return QFile::exists(record); }, test::kGuardMs));
    QFile r(record);
    ASSERT_TRUE(r.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(r.readAll()), after + "\n");
}

// A file of a type the table sends to the web viewer that the viewer cannot show (a program,
// not a page) goes to "Open with..." as a file of an unknown type; one it shows opens in it.
TEST(ViewerDispatch, FileTheWebViewerCannotShowGoesToOpenWith)
{
    ViewerDispatchFixture f;
    WebViewerRegistration::registerWebViewer();
    // The pointer is into the shared registry, so the check is copied out of it before the same
    // identifier is registered again below.
    const ViewerRegistration *web =
        ViewerScreenRegistry::shared().registrationForViewerID("eu.brumvek.zembo.webviewer");
    ASSERT_TRUE(web && web->shows);
    // The viewer's own check, with a stand-in that records instead of showing a page.
    const auto shows = web->shows;
    // Takes the place of the real registration under the same identifier. The viewer does not act,
    // so no question is expected, and the copied check still decides which files it takes.
    ViewerScreenRegistry::shared().registerViewer(
        {"eu.brumvek.zembo.webviewer",
         [&f](const ViewerRequest &r) -> std::optional<ViewerPresentation> {
             f.opened << "webviewer:" + QFileInfo(r.path).fileName();
             return std::nullopt;
         },
         false, true, shows});
    qRegisterMetaType<zembo::Screen *>();
    QSignalSpy presented(f.browser.get(), &FileBrowserView::viewerScreenPresented);

    // Written here rather than with file(), which would fill it with plain words; this test
    // depends on the content.
    const QString program = f.root + "/firmware.bin";
    QFile elf(program);
    ASSERT_TRUE(elf.open(QIODevice::WriteOnly));
    // The literal is split after \x7f because the E would otherwise be read as another hex digit.
    // The length of 7 covers that byte, the three letters and the three bytes after them; with the
    // 200 zeros the file has 207 bytes.
    elf.write(QByteArray("\x7f"
                         "ELF\x02\x01\x01",
                         7) +
              QByteArray(200, '\0'));
    elf.close();
    f.open(program, "application/octet-stream", UrlOrigin::User);
    ASSERT_EQ(presented.size(), 1);
    auto *nav = qobject_cast<NavigationController *>(presented[0][0].value<Screen *>());
    ASSERT_TRUE(nav);
    auto *list = qobject_cast<ChoiceListViewController *>(nav->topScreen());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->title(), QStringLiteral("Open with..."));
    EXPECT_TRUE(f.opened.isEmpty());

    // The witness: a page under the same type opens in the web viewer at once.
    const QString page = f.root + "/page.html";
    QFile html(page);
    ASSERT_TRUE(html.open(QIODevice::WriteOnly));
    html.write("<html><body>hi</body></html>");
    html.close();
    f.open(page, "application/octet-stream", UrlOrigin::User);
    // Checked without waiting, so the page must open within the call. The list holds the page
    // alone, which also shows that the program never reached the viewer.
    EXPECT_EQ(f.opened, QStringList{"webviewer:page.html"});
}
