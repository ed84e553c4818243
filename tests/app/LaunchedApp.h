#pragma once

#include "RecordingMainWindowController.h"

#include "app/AppComponents.h"
#include "app/AppDelegate.h"
#include "app/DropboxSession.h"

#include <QPointer>

#include <QStringList>
#include <gtest/gtest.h>

namespace zembo::test {

// A Dropbox session that accepts "/connect" links, is always linked and records relinks.
class FakeDropboxSession : public DropboxSession
{
public:
    bool handleOpenURL(const QUrl &url) override { return url.path() == QLatin1String("/connect"); }
    bool isLinked() const override { return true; }
    void linkUserId(const QString &userId, QWidget *) override { linked.append(userId); }

    QStringList linked;
};

// A launched delegate whose main window controller records what it is told. With
// dropboxKey the preference file holds a Dropbox key first, so the launch makes a session.
class Launched
{
public:
    explicit Launched(bool dropboxKey = false, const char *key = "abc123")
    {
        if (dropboxKey) {
            UserDefaults settings;
            settings.load();
            settings.setObjectForKey(PlistValue(key), AppDelegate::dropboxAppKeySetting());
            settings.setObjectForKey(PlistValue("def456"), AppDelegate::dropboxAppSecretSetting());
            EXPECT_TRUE(settings.synchronize());
        }
        AppComponents &components = AppComponents::shared();
        components.makeMainWindowController = [this](AppDelegate &) {
            controller = new RecordingMainWindowController;
            return static_cast<MainWindowController *>(controller.data());
        };
        components.makeDropboxSession = [](AppDelegate &, const DropboxConfiguration &) {
            return std::make_unique<FakeDropboxSession>();
        };
        delegate.applicationDidFinishLaunchingWithOptions({});
        controller->calls.clear();
    }
    ~Launched() { AppComponents::shared() = AppComponents(); }

    QStringList calls() const { return controller->calls; }

    AppDelegate delegate;
    QPointer<RecordingMainWindowController> controller;
};

} // namespace zembo::test
