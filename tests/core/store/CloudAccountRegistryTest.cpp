/*
 * Checks that a registry reached through static calls finds an account by its scheme, and that a
 * later registration under the same scheme takes the place of the earlier one. The accounts live
 * on the test's stack, so the test unregisters them before it returns; a pointer left in the
 * registry would dangle.
 */
#include "store/CloudAccountRegistry.h"
#include "store/CloudAccount.h"

#include <gtest/gtest.h>

using namespace zembo;

namespace {

class NamedAccount : public CloudAccount
{
public:
    explicit NamedAccount(QString scheme) : m_scheme(std::move(scheme)) {}
    QString scheme() const override { return m_scheme; }
    bool isAvailable() const override { return true; }
    bool isLinked() const override { return false; }
    QString accountName() const override { return {}; }
    void link(QWidget *, Completion completion) override { completion(false); }
    void unlink() override {}

private:
    QString m_scheme;
};

} // namespace

TEST(CloudAccountRegistry, FindsAccountsBySchemeAndUnregistersOnlyTheRegisteredOne)
{
    NamedAccount dropbox("dropbox"), box("box"), otherBox("box");
    CloudAccountRegistry::registerAccount(&dropbox);
    CloudAccountRegistry::registerAccount(&box);
    EXPECT_EQ(CloudAccountRegistry::account("dropbox"), &dropbox);
    EXPECT_EQ(CloudAccountRegistry::account("box"), &box);
    EXPECT_EQ(CloudAccountRegistry::account("ftp"), nullptr);

    // A replaced account going away must not take its successor with it.
    CloudAccountRegistry::registerAccount(&otherBox);
    CloudAccountRegistry::unregisterAccount(&box);
    EXPECT_EQ(CloudAccountRegistry::account("box"), &otherBox);

    CloudAccountRegistry::unregisterAccount(&otherBox);
    CloudAccountRegistry::unregisterAccount(&dropbox);
    // The list covers the whole registry, so this holds only if nothing else in the process has
    // left a scheme registered.
    EXPECT_TRUE(CloudAccountRegistry::schemes().isEmpty());
}
