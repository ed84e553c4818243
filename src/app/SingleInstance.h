#pragma once

#include <QByteArray>
#include <QHash>
#include <QLocalServer>
#include <QObject>
#include <QStringList>

namespace zembo {

// One running Zembo per user: a later start hands its arguments to the running instance
// over a local socket and ends.
//
// The socket lies in the user's runtime folder ($XDG_RUNTIME_DIR/zembo, mode 0700) and is
// open to its owner only. A lock file there makes "ask the running instance, else become
// it" one step, so two starts at the same moment cannot both become the instance.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Role { Primary, Forwarded, Failed };

    explicit SingleInstance(QString folder = defaultFolder(), QObject *parent = nullptr);
    ~SingleInstance() override;

    static QString defaultFolder();
    QString socketPath() const;

    // Hands arguments and workingDirectory to a running instance (Forwarded), or starts
    // listening as the running instance (Primary). Failed: neither worked; the caller runs
    // on alone.
    Role start(const QStringList &arguments, const QString &workingDirectory);

    // Largest message accepted from another start, and how many starts may talk to this
    // instance at once. A message begins with the program's magic number; a connection
    // that sends anything else, more than this, or not all of it within 5 seconds is dropped
    // without reading further.
    static constexpr qint64 kMaximumMessageSize = 1 << 20;
    static constexpr int kMaximumConnections = 8;

signals:
    void argumentsReceived(const QStringList &arguments, const QString &workingDirectory);

private:
    bool forward(const QStringList &arguments, const QString &workingDirectory);
    void acceptConnections();

    QString m_folder;
    QLocalServer m_server;
    int m_connections = 0;
};

} // namespace zembo
