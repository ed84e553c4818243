/*
 * Checks how a URL becomes a store: a factory registered for exactly its scheme makes it, and a
 * plain handler comes back where there is no factory or the factory gives null. Registrations
 * outlive the test body, so the first test removes the two it makes.
 */
#include "store/FileHandlerRegistry.h"
#include "store/FileHandler.h"

#include <gtest/gtest.h>

using namespace zembo;

namespace {

// Adds nothing to its base; the type alone lets a dynamic_cast tell a store made by the registered
// factory from the fallback.
class SchemeStore : public FileHandler
{
public:
    using FileHandler::FileHandler;
};

} // namespace

TEST(FileHandlerRegistry, MakesStoresByExactScheme)
{
    FileHandlerRegistry::registerScheme("ftp",
                                        [](const QUrl &url) { return std::make_unique<SchemeStore>(url); });
    FileHandlerRegistry::registerScheme("null", [](const QUrl &) { return nullptr; });

    struct Case
    {
        const char *url;
        bool special;
    } cases[] = {
        {"ftp://host/dir/", true}, {"FTP://host/dir/", true}, // QUrl lower-cases schemes when parsing
        {"ftps://host/", false},   {"gopher://host/", false},
        {"null://host/", false}, // a factory answering nothing falls back to the bare store
        {"file:///tmp/", false},
    };
    for (const Case &c : cases) {
        auto handler = FileHandlerRegistry::fileHandlerForURL(QUrl(c.url));
        ASSERT_TRUE(handler) << c.url;
        EXPECT_EQ(dynamic_cast<SchemeStore *>(handler.get()) != nullptr, c.special) << c.url;
        EXPECT_EQ(handler->directoryURL(), QUrl(c.url));
    }
    // Compared in full and in order, so a scheme registered elsewhere and left behind would fail
    // this too.
    EXPECT_EQ(FileHandlerRegistry::registeredSchemes(), QStringList({"ftp", "null"}));
    FileHandlerRegistry::unregisterScheme("ftp");
    FileHandlerRegistry::unregisterScheme("null");
    EXPECT_FALSE(FileHandlerRegistry::hasScheme("ftp"));
}

TEST(FileHandlerRegistry, SupportedURLs)
{
    for (const char *url : {"file:///", "ftp://h/", "sftp://h/", "ftps://h/", "http://h/", "https://h/",
                            "dropbox:///", "box:///", "flashair://h/"})
        EXPECT_TRUE(FileHandlerRegistry::isSupported(QUrl(url))) << url;
    for (const char *url : {"gopher://h/", "smb://h/", "about:blank"})
        EXPECT_FALSE(FileHandlerRegistry::isSupported(QUrl(url))) << url;
}
