#pragma once

#include "sharing/WebServer.h"
#include "support/TestSupport.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace zembo::test {

// A web server over a scratch root beside a canary file that must never change, and the
// curl that talks to it.
class WebServerFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // (Re)starts the server with these settings.
    void startServer(const WebServerSettings &settings = {});
    // (Re)starts it with a Basic login that curl() then sends by itself: without a login the
    // server changes nothing.
    void startWritableServer();
    // The Authorization field of that login, for requests written by hand.
    static QByteArray writerAuthorization();
    QString root() const { return m_dir.path() + QStringLiteral("/root"); }
    QString url(const QString &path) const;
    // The same carrying the login of startWritableServer() (for browsers).
    QString urlWithLogin(const QString &path) const;
    // curl with the arguments; the reply's body in *body; answers the HTTP status (0 when
    // curl failed).
    int curl(const QStringList &arguments, QByteArray *body = nullptr, QByteArray *headers = nullptr);
    void writeFile(const QString &relative, const QByteArray &content);
    QByteArray readFile(const QString &relative) const;
    // The canary beside the root is as it was made.
    void expectCanaryIntact() const;

    QTemporaryDir m_dir;
    std::unique_ptr<WebServer> m_server;
    WebServerSettings m_settings;
    HttpListener::Limits m_limits{.idleTimeoutSeconds = 5};
    QStringList m_status;
    bool m_sendLogin = false;
};

} // namespace zembo::test
