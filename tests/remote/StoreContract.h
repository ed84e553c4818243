#pragma once

// One contract for file stores. A store joins it with a `StoreUnderContract` (how its peer is
// started, how its folders are reached and where they lie on this machine's disk) and one
// INSTANTIATE_TEST_SUITE_P line over `StoreContractTest`; the cases live in
// StoreContractCases.cpp, which the test program compiles once.
#include "RemoteTestFiles.h"
#include "StoreTestSupport.h"
#include "core/store/FileHandler.h"
#include "platform/secrets/MemorySecretStore.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "support/TestSupport.h"

#include <QString>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zembo::test {

// A store as the contract reaches it. The store's folders are folders of this machine (the
// peer serves one), so the disk is the oracle.
class StoreUnderContract
{
public:
    virtual ~StoreUnderContract() = default;

    virtual std::string name() const = 0;
    // A store that cannot write runs only the reading cases.
    virtual bool writes() const { return true; }
    // Remote stores ask name clashes with the download and upload tags, the local one with
    // the paste tag.
    virtual bool remote() const { return true; }
    // The program the peer needs ("pure-ftpd"); missing fails in CI, skips elsewhere.
    virtual QString requiredTool() const { return {}; }

    // Starts the peer unless it runs; an error text when it cannot run.
    virtual QString start() = 0;
    virtual void stop() {}

    // The served folder on this machine and the URL of a folder below it.
    virtual QString diskRoot() const = 0;
    virtual QUrl folderURL(const QString &relative) const = 0;
    // Called before a store is opened on `url`: saves its password, trusts its certificate.
    virtual void prepare(const QUrl &url) { Q_UNUSED(url); }
    // Gives files the test made to the peer's account.
    virtual void handOver() const {}
    // The server refuses to list a link to a folder outside what it serves (then a
    // recursive delete over one ends with an alert instead).
    virtual bool refusesLinksOutside() const { return false; }
    // Files the server keeps beside what it serves (its property stores), left out of
    // comparisons.
    virtual QStringList ownFileNames() const { return {}; }
    // Where the store keeps work files of downloads (empty: nowhere but the target).
    virtual QString cacheRoot() const { return {}; }
    // Makes the server refuse the next delete of the file at `relative` (its folder closed to
    // the server's account, or a refusal scripted in a fake); false where it cannot.
    virtual bool refuseDeleteOf(const QString &relative)
    {
        Q_UNUSED(relative);
        return false;
    }
};

using StoreUnderContractPtr = std::shared_ptr<StoreUnderContract>;

void PrintTo(const StoreUnderContractPtr &store, std::ostream *os);
// The parameter's name for the test names.
std::string storeContractName(const ::testing::TestParamInfo<StoreUnderContractPtr> &info);

class StoreContractTest : public ::testing::TestWithParam<StoreUnderContractPtr>
{
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    StoreUnderContract &kind() const { return *GetParam(); }
    // The store is reachable (its peer runs); records a failure when it should be and is not.
    bool ready();
    QString disk(const QString &relative) const { return kind().diskRoot() + "/" + relative; }
    std::unique_ptr<FileHandler> open(const QString &relative);
    bool list(FileHandler &store, const QUrl &url);
    // Pastes the URLs into the target folder and waits until the run has ended.
    void paste(FileHandler &store, const QList<QUrl> &sources, const QUrl &target, quint32 action);
    // The clash tag of a paste into the store (in) or out of it.
    int clashTag(bool intoStore) const;

    bool same(const QString &a, const QString &b) const;

    MemorySecretStore m_secrets;
    RecordingDelegate m_delegate;
    ScriptedAlertPresenter m_alerts;
    TestPasteboard m_pasteboard;
    PreferencesScope m_prefs{ListingPreferences()};
};

} // namespace zembo::test
