#include "remote/CloudSyncSender.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QThread>

namespace zembo {

// The thread and its manager, made on first use and ended with the application.
struct CloudSyncSender::Thread
{
    QThread thread;
    QObject *anchor = nullptr; // lives on the thread; requests run as its queued calls
    QNetworkAccessManager *network = nullptr;
};

namespace {

QMutex g_mutex;
CloudSyncSender *g_shared = nullptr;

} // namespace

CloudSyncSender &CloudSyncSender::shared()
{
    QMutexLocker lock(&g_mutex);
    if (!g_shared) {
        g_shared = new CloudSyncSender;
        // Ended while the application still exists, so the thread's objects go with it.
        qAddPostRoutine([] {
            QMutexLocker lock(&g_mutex);
            delete g_shared;
            g_shared = nullptr;
        });
    }
    return *g_shared;
}

CloudSyncSender::CloudSyncSender() : m_thread(new Thread)
{
    m_thread->thread.setObjectName(QStringLiteral("CloudSyncSender"));
    m_thread->anchor = new QObject;
    m_thread->network = new QNetworkAccessManager(m_thread->anchor);
    m_thread->anchor->moveToThread(&m_thread->thread);
    QObject *anchor = m_thread->anchor;
    QObject::connect(
        &m_thread->thread, &QThread::finished, anchor, [anchor] { delete anchor; }, Qt::DirectConnection);
    m_thread->thread.start();
}

CloudSyncSender::~CloudSyncSender()
{
    stop();
}

void CloudSyncSender::stop()
{
    if (!m_thread)
        return;
    m_thread->thread.quit();
    m_thread->thread.wait();
    delete m_thread;
    m_thread = nullptr;
}

void CloudSyncSender::send(const QNetworkRequest &request, Start start, QObject *context,
                           std::function<void(const Answer &)> done)
{
    QNetworkAccessManager *network = m_thread->network;
    QPointer<QObject> target(context);
    QMetaObject::invokeMethod(
        m_thread->anchor,
        [network, request, start = std::move(start), target, done = std::move(done)]() mutable {
            Answer answer;
            QNetworkRequest synchronous = request;
            synchronous.setAttribute(QNetworkRequest::SynchronousRequestAttribute, true);
            QElapsedTimer timer;
            timer.start();
            QNetworkReply *reply = start(*network, synchronous);
            // What the call holds (an upload's body) is let go here, not whenever this call is.
            start = nullptr;
            if (reply) {
                answer.started = true;
                answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                answer.error = reply->error();
                answer.errorString = reply->errorString();
                answer.headers = reply->rawHeaderPairs();
                answer.body = reply->readAll();
                // Qt's limit on a synchronous request ends it as a timeout.
                answer.timedOut =
                    answer.status == 0 && (answer.error == QNetworkReply::TimeoutError ||
                                           answer.error == QNetworkReply::OperationCanceledError);
                delete reply;
            }
            answer.elapsedMs = timer.elapsed();
            // Back through the application object, which outlives every context; what the
            // call holds is released there too.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [target, done = std::move(done), answer = std::move(answer)] {
                    if (target)
                        done(answer);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

} // namespace zembo
