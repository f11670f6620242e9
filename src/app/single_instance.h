#pragma once
// One running copy per user login. The first copy listens on a local socket
// whose name is unique per user; a later copy connects, asks the first to show
// itself and exits with code 0.

#include <QObject>
#include <QString>

class QLocalServer;

class TSingleInstance : public QObject
{
    Q_OBJECT

public:
    // name: socket name; empty means "q_tavoraMutex-<uid>".
    explicit TSingleInstance(const QString &name = {}, QObject *parent = nullptr);
    ~TSingleInstance() override;

    // True when this process is the first copy (and now owns the name).
    // False when another copy runs; it has been asked to show itself.
    bool acquire();

signals:
    // Another copy asked this one to come to the front.
    void showRequested();

private:
    QString m_name;
    QLocalServer *m_server = nullptr;
};
