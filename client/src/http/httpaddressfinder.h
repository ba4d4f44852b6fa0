#pragma once

// Finds an address under which this computer's web port can really be reached.

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

class QTcpServer;
class QTcpSocket;

/// Finds addresses under which this computer's web port can really be reached.
///
/// A run asks an address-echo web service for the public IPv4 address, adds the
/// machine's own IPv4 addresses and 127.0.0.1, and then proves every candidate:
/// a small server of the finder's own listens on the port, and a candidate counts
/// only when a connection to it at that port reaches this very server. Each run
/// uses fresh random tokens, so no other program on the port (an echo service, a
/// second copy of this one) can pass for it. One outgoing connection exists at a
/// time; each has its own time limit and ends by advancing the run exactly once.
///
/// Everything runs on the finder's thread through socket signals; nothing blocks.
class HttpAddressFinder : public QObject
{
    Q_OBJECT

public:
    enum State { Idle = 0, Querying = 1, Testing = 2 };
    Q_ENUM(State)

    /// Limit for the whole exchange with one host.
    static constexpr int kConnectionTimeout = 12000;
    /// The address-echo service used unless setEchoService() names another
    /// (installations do in the application configuration: "AddressEchoHost",
    /// "AddressEchoPort").
    static const char kDefaultEchoHost[];
    static constexpr quint16 kDefaultEchoPort = 80;
    /// Longest echo reply (header and body) and longest token line accepted.
    static constexpr int kMaxResponseSize = 64 * 1024;
    static constexpr int kMaxLineLength = 1024;

    explicit HttpAddressFinder(QObject *parent = nullptr);
    ~HttpAddressFinder() override;

    /// Proven addresses in the order proven; readable after finished() until the
    /// next start() or abort().
    QStringList externalAddresses() const { return m_externalAddresses; }
    QStringList localAddresses() const { return m_localAddresses; }

    State state() const { return m_state; }
    quint16 port() const { return m_port; }

    QString echoHost() const { return m_echoHost; }
    quint16 echoPort() const { return m_echoPort; }
    void setEchoService(const QString &host, quint16 port);

    /// Where the proving server listens: every address unless a test narrows it.
    void setListenAddress(const QHostAddress &address);

public slots:
    /// Begins a run with the proving server on `port`; false (and no run, no
    /// finished()) when that port cannot be listened on. A run already going is
    /// abandoned without finished().
    bool start(quint16 port = 8080);
    /// Ends the run at once, without finished(), and clears the results.
    void abort();

signals:
    void finished();

private slots:
    void clientSocketConnected();
    void clientSocketDisconnected();
    void clientSocketReadyRead();
    void clientSocketError();
    void clientConnectionTimeout();
    void incomingConnection();
    void serverSocketDisconnected();
    void serverSocketReadyRead();

private:
    /// Drops the candidates and results of the last run.
    void forgetRun();
    void updateClientState();
    void takeNextCandidate();
    void connectClient(const QString &host, quint16 port);
    void closeClient();
    bool startServer(quint16 port);
    void stopServer();
    void readEchoResponse(QTcpSocket *socket);
    void takeExternalCandidate();

    /// "<application name> <token>" as the line sent (with a line feed), and
    /// whether a received line matches it (trimmed, case folded).
    static QByteArray tokenLine(const QByteArray &token);
    static bool matchesToken(const QByteArray &line, const QByteArray &token);

    State m_state = Idle;
    quint16 m_port = 8080;
    QPointer<QTcpSocket> m_clientSocket;
    QTimer m_connectionTimer;
    bool m_headersPending = false;
    QByteArray m_response;
    QPointer<QTcpServer> m_localServer;
    QSet<QTcpSocket *> m_serverSockets;
    QStringList m_localCandidates;
    QStringList m_externalCandidates;
    QStringList m_localAddresses;
    QStringList m_externalAddresses;
    QString m_currentHost;
    bool m_testingLocal = false;

    QHostAddress m_listenAddress{QHostAddress::Any};
    QString m_echoHost;
    quint16 m_echoPort = kDefaultEchoPort;
    // Fresh for every run: the test client sends the request token, the proving
    // server answers with the reply token.
    QByteArray m_requestToken;
    QByteArray m_replyToken;
};
