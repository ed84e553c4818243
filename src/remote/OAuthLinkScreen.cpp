/*
 * Runs one browser sign-in as a small window around a link object and reports the result through a
 * completion. start() either shows the window or reports false at once. After that the link's
 * finished callback reports how it ended, and the destructor reports false if nothing has been
 * told yet.
 */
#include "remote/OAuthLinkScreen.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/StringTable.h"
#include "remote/OAuthLink.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zembo {

OAuthLinkScreen::OAuthLinkScreen(OAuthLink *link, CloudAccount::Completion completion, QWidget *parent)
    : QWidget(parent, Qt::Dialog), m_link(link), m_completion(std::move(completion))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Zembo"));
    link->setParent(this);
    auto *layout = new QVBoxLayout(this);
    m_message = new QLabel(localizedString("Waiting for the sign-in in your browser…"), this);
    m_message->setWordWrap(true);
    m_address = new QLineEdit(this);
    m_address->setReadOnly(true);
    m_cancel = new QPushButton(localizedString("Cancel"), this);
    layout->addWidget(m_message);
    layout->addWidget(m_address);
    layout->addWidget(m_cancel, 0, Qt::AlignRight);
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_link->cancel(); });
    // close() deletes the window later, because of WA_DeleteOnClose. The completion is therefore
    // moved out and the member emptied first, or the destructor would report false a second time.
    m_link->finished = [this](OAuthLink::Outcome outcome) {
        auto completion = std::move(m_completion);
        m_completion = nullptr;
        close();
        if (completion)
            completion(outcome == OAuthLink::Outcome::Linked);
    };
}

OAuthLinkScreen::~OAuthLinkScreen()
{
    // The link is a child and outlives this body, so its callback into the screen is cut first.
    m_link->finished = nullptr;
    if (m_completion)
        m_completion(false);
}

bool OAuthLinkScreen::start()
{
    QString error;
    if (!m_link->start(&error)) {
        ZLOG("The sign-in could not start: %s", qPrintable(error));
        auto completion = std::move(m_completion);
        m_completion = nullptr;
        // A window that was never shown gets no close, so it is deleted explicitly.
        deleteLater();
        if (completion)
            completion(false);
        return false;
    }
    m_address->setText(m_link->authorizeAddress().toString(QUrl::FullyEncoded));
    resize(480, sizeHint().height());
    show();
    return true;
}

QString OAuthLinkScreen::addressText() const
{
    return m_address->text();
}

} // namespace zembo
