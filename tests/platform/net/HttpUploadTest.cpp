// The upload client against the scripted HTTP server on 127.0.0.1: the request as the server
// logged it (head and every byte of the body), the answer handed back, and a server that
// answers part way through the body and then reads no more.
#include "platform/net/HttpUpload.h"
#include "support/Guard.h"

#include "peers/ScriptedHttpPeer.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace zembo {
namespace {

using test::ScriptedHttpPeer;

// One server is shared by the whole suite, so each test sets its own rules before it uploads,
// after havePeer() has said that the server runs.
class HttpUploadTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_peer = new ScriptedHttpPeer;
        if (!s_peer->start())
            s_error = s_peer->error();
    }
    static void TearDownTestSuite() { delete s_peer; }

    bool havePeer()
    {
        if (!test::requireTool("python3"))
            return false;
        EXPECT_TRUE(s_error.isEmpty()) << s_error.toStdString();
        return s_error.isEmpty();
    }

    QString writeBody(qsizetype size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        // The fixed seed makes every call with the same size write the same bytes, and the mixed
        // values let a lost, doubled or moved block show in the comparison with the server's log.
        // Every call overwrites the same body.bin.
        QRandomGenerator generator(7);
        for (char &c : bytes)
            c = char(generator.bounded(256));
        const QString path = m_dir.filePath("body.bin");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Sends and waits for the answer; false when none came before the guard ran out.
    bool upload(const HttpUpload::Request &request, HttpUpload::Answer &answer)
    {
        // The answer callback holds its own share of the promise. When the guard runs out this
        // function returns, and an answer that comes later still finds a live promise to fill.
        auto promise = std::make_shared<std::promise<HttpUpload::Answer>>();
        std::future<HttpUpload::Answer> future = promise->get_future();
        m_upload = HttpUpload::start(
            request,
            [this](qint64 sent, qint64 total) {
                m_lastSent = sent;
                m_total = total;
            },
            [promise](HttpUpload::Answer a) { promise->set_value(std::move(a)); });
        // This blocks the calling thread without running an event loop, so the answer has to be
        // delivered without help from this thread. On a timeout the answer argument keeps what it
        // held before.
        if (future.wait_for(std::chrono::milliseconds(test::kGuardMs)) != std::future_status::ready)
            return false;
        answer = future.get();
        return true;
    }

    QTemporaryDir m_dir;
    std::shared_ptr<HttpUpload> m_upload;
    // Atomic, as the progress callback may run on another thread than the test. -1 means that no
    // progress was reported.
    std::atomic<qint64> m_lastSent{-1}, m_total{-1};
    static inline ScriptedHttpPeer *s_peer = nullptr;
    static inline QString s_error;
};

TEST_F(HttpUploadTest, SendsTheHeadAndEveryByteOfTheFile)
{
    if (!havePeer())
        return;
    // 3 MiB and 17 bytes, 3145745 in all, so the body does not end on a block boundary and a last
    // short block must be sent too.
    const qsizetype size = (3 << 20) + 17;
    HttpUpload::Request request;
    request.method = "PUT";
    request.url = QUrl(s_peer->url("/u/a%20b.bin"));
    request.headers = {{"Overwrite", "F"}, {"User-Agent", "Zembo/test"}};
    request.bodyFile = QFile::encodeName(writeBody(size));
    s_peer->setRules({ScriptedHttpPeer::rule("PUT", "/u/a%20b.bin", 201, {{"X-Made", "yes"}}, "made")});
    HttpUpload::Answer answer;
    ASSERT_TRUE(upload(request, answer));
    EXPECT_EQ(answer.error, QNetworkReply::NoError) << answer.errorText.toStdString();
    EXPECT_EQ(answer.status, 201);
    // The rule sends X-Made, so this lookup also checks that the case of a header name does not
    // matter.
    EXPECT_EQ(answer.header("x-made"), "yes");
    EXPECT_EQ(answer.body, "made");
    EXPECT_TRUE(answer.bodySent);
    EXPECT_EQ(m_lastSent, size);
    EXPECT_EQ(m_total, size);

    const auto requests = s_peer->requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].header("Host"), QString("127.0.0.1:%1").arg(s_peer->port()));
    EXPECT_EQ(requests[0].header("Content-Length"), QString::number(size));
    EXPECT_EQ(requests[0].header("Expect"), "100-continue");
    EXPECT_EQ(requests[0].header("Overwrite"), "F");
    EXPECT_EQ(requests[0].header("User-Agent"), "Zembo/test");
    QFile sent(QFile::decodeName(request.bodyFile));
    ASSERT_TRUE(sent.open(QIODevice::ReadOnly));
    EXPECT_TRUE(requests[0].body == sent.readAll());

    // An empty file: no body, no waiting for "100 Continue".
    QFile::resize(QFile::decodeName(request.bodyFile), 0);
    s_peer->setRules({ScriptedHttpPeer::rule("PUT", "/u/a%20b.bin", 204)});
    ASSERT_TRUE(upload(request, answer));
    EXPECT_EQ(answer.status, 204);
    // This is the second upload of the test, so a count of one relies on setRules() having emptied
    // the server's log.
    ASSERT_EQ(s_peer->requests().size(), 1);
    EXPECT_EQ(s_peer->requests()[0].header("Content-Length"), "0");
    EXPECT_TRUE(s_peer->requests()[0].header("Expect").isEmpty());
}

// The server answers 413 after 64 KiB and then reads nothing for a minute: the answer is
// reported at once, not when the server finally closes.
TEST_F(HttpUploadTest, AnAnswerInTheMiddleOfTheBodyEndsTheUpload)
{
    if (!havePeer())
        return;
    QJsonObject refuse = ScriptedHttpPeer::rule("PUT", "/u/big.bin", 413, {}, "too large");
    refuse["answer_after"] = 65536;
    refuse["hold"] = 60;
    s_peer->setRules({refuse});
    HttpUpload::Request request;
    request.method = "PUT";
    request.url = QUrl(s_peer->url("/u/big.bin"));
    // 64 MiB is 1024 times the 65536 bytes after which the server answers, so most of the body is
    // still unsent when the answer comes.
    request.bodyFile = QFile::encodeName(writeBody(64 << 20));
    HttpUpload::Answer answer;
    ASSERT_TRUE(upload(request, answer));
    // A refusal by status is still a complete answer, so no network error is reported and the
    // caller learns of it from the status and body.
    EXPECT_EQ(answer.error, QNetworkReply::NoError) << answer.errorText.toStdString();
    EXPECT_EQ(answer.status, 413);
    EXPECT_EQ(answer.body, "too large");
    EXPECT_LT(m_lastSent, qint64(64) << 20);
}

} // namespace
} // namespace zembo
