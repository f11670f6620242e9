#include "app/single_instance.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

namespace {
constexpr int kConnectTimeoutMs = 1000;
const QByteArray kShowRequest = "show\n";
} // namespace

TSingleInstance::TSingleInstance(const QString &name, QObject *parent)
    : QObject(parent), m_name(name.isEmpty() ? QStringLiteral("q_tavoraMutex-%1").arg(getuid()) : name)
{
}

TSingleInstance::~TSingleInstance() = default;

bool TSingleInstance::acquire()
{
    {
        QLocalSocket probe;
        probe.connectToServer(m_name);
        if (probe.waitForConnected(kConnectTimeoutMs)) {
            probe.write(kShowRequest);
            probe.waitForBytesWritten(kConnectTimeoutMs);
            probe.disconnectFromServer();
            return false;
        }
    }
    // Nobody answers: the name is free, or a crashed copy left its socket file.
    QLocalServer::removeServer(m_name);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_name)) {
        // Two copies racing at the same moment: the loser retries as a client.
        delete m_server;
        m_server = nullptr;
        QLocalSocket again;
        again.connectToServer(m_name);
        if (again.waitForConnected(kConnectTimeoutMs)) {
            again.write(kShowRequest);
            again.waitForBytesWritten(kConnectTimeoutMs);
            return false;
        }
        return true; // no socket at all: run without the guard rather than not at all
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *c = m_server->nextPendingConnection()) {
            connect(c, &QLocalSocket::readyRead, this, [this, c] {
                if (c->readAll().contains("show"))
                    emit showRequested();
                c->disconnectFromServer();
            });
            connect(c, &QLocalSocket::disconnected, c, &QObject::deleteLater);
        }
    });
    return true;
}
