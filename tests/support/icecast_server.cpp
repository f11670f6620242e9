#include "support/icecast_server.h"

#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>

#include <csignal>

#include <sys/prctl.h>

namespace {

int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
}

std::size_t countBytes(char *, std::size_t, std::size_t n, void *total)
{
    *static_cast<std::size_t *>(total) += n;
    // Enough to know the mount plays; stop the endless body here.
    return *static_cast<std::size_t *>(total) > 4096 ? 0 : n;
}

// HTTP status of a GET (the body is read only a little); 0 when no answer.
long httpStatus(const QString &url, const char *userPwd = nullptr)
{
    CURL *h = curl_easy_init();
    const QByteArray u = url.toUtf8();
    std::size_t total = 0;
    curl_easy_setopt(h, CURLOPT_URL, u.constData());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 3000L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &countBytes);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &total);
    if (userPwd)
        curl_easy_setopt(h, CURLOPT_USERPWD, userPwd);
    curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(h);
    return status;
}

// A test that crashes must not leave a server behind: the children end with it.
std::unique_ptr<QProcess> childProcess()
{
    auto p = std::make_unique<QProcess>();
    p->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    return p;
}

void endProcess(QProcess &p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(p.processId()), SIGTERM);
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(2000);
    }
}

} // namespace

IcecastServer::IcecastServer() = default;

IcecastServer::~IcecastServer()
{
    stop();
}

bool IcecastServer::available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("icecast2")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty();
}

QString IcecastServer::url(const QString &mount) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(mount);
}

bool IcecastServer::start()
{
    // A server that never answers (seen once on a loaded machine, its port
    // perhaps taken between freePort() and its bind) gets one more try on a
    // new port.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (startOnce())
            return true;
        if (m_server)
            endProcess(*m_server);
        m_server.reset();
    }
    return false;
}

bool IcecastServer::startOnce()
{
    if (!available()) {
        m_error = QStringLiteral("icecast2 or ffmpeg is not installed");
        return false;
    }
    m_dir = std::make_unique<QTemporaryDir>();
    const QString d = m_dir->path();
    QFile::setPermissions(d, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                 QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    const QString logDir = d + QStringLiteral("/log");
    QDir().mkpath(logDir);
    m_port = freePort();
    // Icecast refuses to run as root unless it changes to its own user, and
    // that user must own the log folder.
    const bool root = ::geteuid() == 0;
    if (root) {
        QProcess chown;
        chown.start(QStringLiteral("chown"), {QStringLiteral("icecast2:icecast"), logDir});
        chown.waitForFinished(5000);
    }
    QFile cfg(d + QStringLiteral("/icecast.xml"));
    if (!cfg.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write icecast.xml");
        return false;
    }
    cfg.write(
        QStringLiteral(
            "<icecast><location>ci</location><admin>ci@localhost</admin>\n"
            " <limits><clients>20</clients><sources>8</sources><burst-size>65536</burst-size></limits>\n"
            " <authentication><source-password>srcpass</source-password>\n"
            "  <admin-user>admin</admin-user><admin-password>adminpass</admin-password></authentication>\n"
            " <hostname>127.0.0.1</hostname>\n"
            " <listen-socket><port>%1</port><bind-address>127.0.0.1</bind-address></listen-socket>\n"
            " <paths><basedir>/usr/share/icecast2</basedir><logdir>%2</logdir>\n"
            "  <webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>\n"
            " <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>3</loglevel></"
            "logging>\n"
            " <security><chroot>0</chroot>%3</security>\n"
            "</icecast>\n")
            .arg(m_port)
            .arg(logDir)
            .arg(root ? QStringLiteral("<changeowner><user>icecast2</user><group>icecast</group></changeowner>")
                      : QString())
            .toUtf8());
    cfg.close();
    m_server = childProcess();
    m_server->setStandardOutputFile(QProcess::nullDevice());
    m_server->setStandardErrorFile(d + QStringLiteral("/icecast.stderr"));
    m_server->start(QStringLiteral("icecast2"), {QStringLiteral("-c"), cfg.fileName()});
    if (!m_server->waitForStarted(5000)) {
        m_error = QStringLiteral("icecast2 did not start");
        return false;
    }
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000 && m_server->state() == QProcess::Running) {
        if (httpStatus(url(QStringLiteral("/status-json.xsl"))) == 200)
            return true;
        QThread::msleep(20);
    }
    m_error = QStringLiteral("icecast2 does not answer (see %1)").arg(d);
    return false;
}

void IcecastServer::stop()
{
    for (auto &f : m_feeders)
        endProcess(*f);
    m_feeders.clear();
    m_mounts.clear();
    if (m_server)
        endProcess(*m_server);
    m_server.reset();
}

bool IcecastServer::addMount(const QString &mount, const QString &input, const QStringList &codecArgs,
                             const QString &contentType, const QString &format)
{
    auto p = childProcess();
    p->setStandardOutputFile(QProcess::nullDevice());
    p->setStandardErrorFile(m_dir->path() + QStringLiteral("/ffmpeg") + QString(mount).replace('/', '_') +
                            QStringLiteral(".log"));
    QStringList args{
        QStringLiteral("-nostdin"),     QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-re"),
        QStringLiteral("-stream_loop"), QStringLiteral("-1"), QStringLiteral("-i"),    input};
    args += codecArgs;
    args << QStringLiteral("-content_type") << contentType << QStringLiteral("-f") << format
         << QStringLiteral("icecast://source:srcpass@127.0.0.1:%1%2").arg(m_port).arg(mount);
    p->start(QStringLiteral("ffmpeg"), args);
    if (!p->waitForStarted(5000)) {
        m_error = QStringLiteral("ffmpeg did not start");
        return false;
    }
    QProcess *raw = p.get();
    m_feeders.push_back(std::move(p));
    m_mounts.push_back(mount);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 15000 && raw->state() == QProcess::Running) {
        if (httpStatus(url(mount)) == 200)
            return true;
        QThread::msleep(50);
    }
    m_error = QStringLiteral("mount %1 does not play").arg(mount);
    return false;
}

void IcecastServer::removeMount(const QString &mount)
{
    for (qsizetype i = m_mounts.size() - 1; i >= 0; --i) {
        if (m_mounts[i] != mount)
            continue;
        endProcess(*m_feeders[std::size_t(i)]);
        m_feeders.erase(m_feeders.begin() + i);
        m_mounts.removeAt(i);
    }
}

bool IcecastServer::setTitle(const QString &mount, const QString &title)
{
    const QString u = url(
        QStringLiteral("/admin/metadata?mount=%1&mode=updinfo&song=%2")
            .arg(QString::fromUtf8(QUrl::toPercentEncoding(mount)), QString::fromUtf8(QUrl::toPercentEncoding(title))));
    return httpStatus(u, "admin:adminpass") == 200;
}
