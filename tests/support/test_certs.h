#pragma once
// A throw-away certificate authority for HTTPS tests, made with the openssl
// program once per test process in a temporary folder:
//   - caFile: the CA certificate; hand it to THttpClient / AppEnvironment::caFile;
//   - certFile/keyFile: a server certificate for 127.0.0.1 and localhost;
//   - otherHostCertFile/otherHostKeyFile: signed by the same CA, but for the
//     name "other.invalid" only, so a client connecting to 127.0.0.1 must refuse it.
// ok is false (and error says why) when openssl failed; the files are then missing.

#include <QString>

struct TestCertificates
{
    bool ok = false;
    QString error;
    QString caFile;
    QString certFile;
    QString keyFile;
    QString otherHostCertFile;
    QString otherHostKeyFile;
};

// Made on first use; thread-safe.
const TestCertificates &testCertificates();
