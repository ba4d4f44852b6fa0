#pragma once

// An HTTP server for tests: Debian's nginx, run as the test's own user from a
// private prefix, on a free loopback port, serving a folder with Basic
// authentication, plus fault locations for the paths a test wants to break.

#include "http/requiredtool.h"

#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

class FaultUpstream;

class NginxServer
{
public:
    enum Fault {
        Stall,       ///< the request is taken and never answered
        DropMidBody, ///< a 200 reply announces 1 MiB, sends 64 KiB of it and closes the connection
        EndlessBody, ///< a 200 reply without a length whose body never ends, until the client leaves
    };

    /// Serves `documentRoot`, which must stay in place while the server runs.
    explicit NginxServer(const QString &documentRoot);
    ~NginxServer(); ///< stops nginx and removes its prefix folder
    NginxServer(const NginxServer &) = delete;
    NginxServer &operator=(const NginxServer &) = delete;

    /// nginx and openssl are installed.
    static bool isInstalled();

    // Before start()

    /// Every location asks for these credentials.
    void setCredentials(const QString &userName, const QString &password);
    /// `path` (exact match) fails the way `fault` says.
    void addFault(const QString &path, Fault fault);

    /// Starts nginx and returns once it answers; false with errorString() otherwise.
    bool start();
    QString errorString() const { return m_error; }

    /// "http://127.0.0.1:<port>".
    QString baseUrl() const;
    quint16 port() const { return m_port; }
    /// Requests that reached the fault location `path` so far. The fault's
    /// connections are served by the calling thread's event loop (QTRY_*,
    /// QSignalSpy::wait run it).
    int faultHits(const QString &path) const;

private:
    bool writeConfiguration(const QString &readyToken);
    bool writePasswordFile();
    bool waitUntilReady(const QString &readyToken, bool *portTaken);
    void stop();

    QString m_documentRoot;
    QTemporaryDir m_prefix;
    QProcess m_process;
    QString m_userName;
    QString m_password;
    QMap<QString, std::shared_ptr<FaultUpstream>> m_faults; ///< path -> its upstream
    quint16 m_port = 0;
    QString m_error;
};

/// Starts `server` in a test function; skips the test when nginx is missing (a
/// failure under CI, where it is always installed).
#define LV_START_NGINX(server)                                           \
    do {                                                                 \
        LV_REQUIRE_TOOL(NginxServer::isInstalled(), "nginx or openssl"); \
        QVERIFY2((server).start(), qPrintable((server).errorString()));  \
    } while (false)
