#include "platform/web/TouchWebView.h"

#include <QPointingDevice>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/ui/WaitFor.h"
#include "support/Guard.h"

#include <unistd.h>

using namespace zembo;
using zembo::test::waitFor;

namespace {

struct CountingDelegate : TouchViewDelegate
{
    void doubleTapped() override { ++count; }
    int count = 0;
};

} // namespace

// One page load for the whole suite: the web engine is heavy to start.
TEST(TouchWebView, DoubleTapsGoToTheDelegateAndSingleTapsToThePage)
{
    TouchWebView view;
    if (geteuid() == 0) {
        EXPECT_TRUE(qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) << "root needs the sandbox off";
    }
    CountingDelegate delegate;
    view.setTouchDelegate(&delegate);
    view.resize(400, 300);
    QSignalSpy loaded(&view, &QWebEngineView::loadFinished);
    view.setHtml(QStringLiteral("<html><body style='margin:0'>"
                                "<div id='t' style='width:400px;height:300px;background:#00ff00' "
                                "onclick='document.title=\"c\"+(++window.n||(window.n=1))+"
                                "\"@\"+event.clientX+(window.dbl?\"-dbl\":\"\")' "
                                "ondblclick='window.dbl=1;document.title=\"dbl\"'>tap</div>"
                                "<script>window.n=0</script></body></html>"));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(loaded.wait(zembo::test::kGuardMs) || loaded.count() > 0);
    ASSERT_TRUE(loaded.first().first().toBool());
    ASSERT_TRUE(waitFor([&] { return view.focusProxy() != nullptr; }));
    QWidget *input = view.focusProxy();
    // Input reaching the view before the page's first frame is dropped: wait until the frame shows.
    ASSERT_TRUE(waitFor([&] { return view.grab().toImage().pixelColor(50, 50) == QColor(0, 255, 0); }));

    // A single click reaches the page.
    QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(50, 50));
    ASSERT_TRUE(waitFor([&] { return view.title() == QStringLiteral("c1@50"); }));
    EXPECT_EQ(delegate.count, 0);

    // A double click is reported and the page does not see it.
    QTest::mouseDClick(input, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(delegate.count, 1);

    // Two touches in quick succession make a double tap.
    static QPointingDevice *touch = QTest::createTouchDevice();
    QTest::touchEvent(&view, touch).press(0, QPoint(80, 80), &view);
    QTest::touchEvent(&view, touch).release(0, QPoint(80, 80), &view);
    QTest::touchEvent(&view, touch).press(0, QPoint(82, 81), &view);
    QTest::touchEvent(&view, touch).release(0, QPoint(82, 81), &view);
    EXPECT_EQ(delegate.count, 2);
    // The first touch was the page's: its tap lands before anything else is sent.
    ASSERT_TRUE(waitFor([&] { return view.title().contains(QStringLiteral("@80")); }))
        << view.title().toStdString();
    // A click afterwards reaches the page after all of that: the page saw no double click.
    QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(120, 50));
    ASSERT_TRUE(waitFor([&] { return view.title().contains(QStringLiteral("@120")); }))
        << view.title().toStdString();
    EXPECT_FALSE(view.title().contains(QStringLiteral("dbl"))) << view.title().toStdString();
}
