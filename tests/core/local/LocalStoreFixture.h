#pragma once

#include "StoreTestSupport.h"
#include "support/TestSupport.h"

#include "local/FileHandlerLocal.h"
#include "platform/ui/ScriptedAlertPresenter.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace zembo::test {

// A local store over a real temporary folder, with scratch HOME/XDG folders, a recording
// delegate, scripted alerts, an in-memory pasteboard and a window for the overlay.
class LocalStoreFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    QString root() const { return m_dir.path(); }
    QString path(const QString &relative) const { return root() + "/" + relative; }
    QUrl url(const QString &relative) const { return QUrl::fromLocalFile(path(relative)); }
    QUrl folderURL(const QString &relative = {}) const;

    // Makes a store for the folder (a fresh one each call) and lists it to the end.
    std::unique_ptr<FileHandlerLocal> makeStore(const QString &relativeFolder = {});
    // Waits until the store's workers have ended and their reports were delivered.
    bool settle(FileHandlerLocal &store, int milliseconds = kGuardMs);

    ListingPreferences &prefs() { return m_prefs->prefs(); }
    // A fresh scripted presenter (the old one goes first, so the shared one is never stale).
    void resetAlerts()
    {
        alerts.reset();
        alerts = std::make_unique<ScriptedAlertPresenter>();
    }

    std::unique_ptr<ScratchHome> m_home;
    // Under the run's scratch folder, which takes names that are no UTF-8 with it at the end.
    QTemporaryDir m_dir{scratchTemplate()};
    QWidget window;
    TestPasteboard pasteboard;
    std::unique_ptr<ScriptedAlertPresenter> alerts;
    RecordingDelegate delegate;
    std::unique_ptr<PreferencesScope> m_prefs;
};

void writeFile(const QString &path, const QByteArray &data);
QByteArray readFile(const QString &path);
// The names below a folder (relative paths, sorted), found by find(1): the oracle.
QStringList findNames(const QString &folder, const QStringList &findArguments);
// The sorted paths of records relative to root.
QStringList relativePaths(const QList<FileInfoPtr> &records, const QString &root);

} // namespace zembo::test
