#include "support/test_certs.h"

#include "support/spawn.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <mutex>

namespace {

bool run(const QString &dir, const QStringList &args, QString *error)
{
    const SpawnResult r = runToEnd(QStringLiteral("openssl"), args, dir);
    // A failed spawn or time-out also gives exitCode -1 and counts as failure; the message carries
    // openssl's merged output.
    if (r.exitCode != 0) {
        *error = QStringLiteral("openssl %1 failed: %2").arg(args.join(u' '), QString::fromLocal8Bit(r.output));
        return false;
    }
    return true;
}

bool writeFile(const QString &name, const QByteArray &text)
{
    QFile f(name);
    // Succeeds only if the file opens and every byte is written.
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

// Leaf certificate for the given subjectAltName, signed by ca.pem.
bool makeLeaf(const QString &dir, const QString &stem, const QByteArray &san, QString *error)
{
    // A non-CA, server-auth leaf whose host names come from subjectAltName; the CN repeats the SAN
    // text.
    const QByteArray ext = "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                           "extendedKeyUsage=serverAuth\nsubjectAltName=" +
                           san + "\n";
    if (!writeFile(dir + u'/' + stem + QStringLiteral(".ext"), ext)) {
        *error = QStringLiteral("cannot write %1.ext").arg(stem);
        return false;
    }
    // First a new key and signing request, then a signature by ca.pem from the same folder.
    // -CAcreateserial creates the serial file on first use, and the certificate is valid for two
    // days.
    return run(dir,
               {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", stem + ".key", "-out", stem + ".csr", "-subj",
                "/CN=" + QString::fromLatin1(san)},
               error) &&
           run(dir,
               {"x509", "-req", "-in", stem + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
                stem + ".pem", "-days", "2", "-sha256", "-extfile", stem + ".ext"},
               error);
}

TestCertificates make()
{
    TestCertificates c;
    // Static, so the files outlive make(); if the folder is invalid, ok stays false and the paths
    // stay empty.
    static QTemporaryDir tmp; // removed when the test process ends
    if (!tmp.isValid()) {
        c.error = QStringLiteral("no temporary folder");
        return c;
    }
    const QString d = tmp.path();
    if (!run(d,
             {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
              "-sha256", "-subj", "/CN=Q-Tavora Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
              "keyUsage=critical,keyCertSign,cRLSign"},
             &c.error))
        return c;
    if (!makeLeaf(d, QStringLiteral("server"), "IP:127.0.0.1,DNS:localhost", &c.error))
        return c;
    if (!makeLeaf(d, QStringLiteral("other"), "DNS:other.invalid", &c.error))
        return c;
    c.caFile = d + QStringLiteral("/ca.pem");
    c.certFile = d + QStringLiteral("/server.pem");
    c.keyFile = d + QStringLiteral("/server.key");
    c.otherHostCertFile = d + QStringLiteral("/other.pem");
    c.otherHostKeyFile = d + QStringLiteral("/other.key");
    // Set last: after any earlier return the paths are empty and error holds the reason.
    c.ok = true;
    return c;
}

} // namespace

const TestCertificates &testCertificates()
{
    static std::once_flag once;
    static TestCertificates certs;
    // Only the first caller generates the certificates; a failure is cached with them and is not
    // retried.
    std::call_once(once, [] { certs = make(); });
    return certs;
}
