#include "http/httpservercontext.h"

#include "http/httpconnection.h"

#include "common/passwordhash.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTextStream>
#include <QUuid>

#include <chrono>

namespace {

qint64 steadyMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

/// Compares two texts in a time that depends on neither their contents nor
/// where they differ: both are hashed and every digest byte is compared.
bool equalsInConstantTime(const QString &a, const QString &b)
{
    const QByteArray da = QCryptographicHash::hash(a.toUtf8(), QCryptographicHash::Sha256);
    const QByteArray db = QCryptographicHash::hash(b.toUtf8(), QCryptographicHash::Sha256);
    // Differing bits are collected and never cleared: 0x41 against 0x43 leaves 0x02, whatever the
    // later bytes add.
    unsigned char difference = 0;
    for (int i = 0; i < da.size(); ++i)
        difference |= static_cast<unsigned char>(da.at(i) ^ db.at(i));
    return difference == 0;
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, '\0');
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes;
}

/// The host of a Host header or URL authority ("name", "name:port",
/// "[v6]:port"), lower case, without a final dot; `port` gets the port or -1.
QString splitAuthority(const QString &authority, int *port = nullptr)
{
    QString host = authority.trimmed();
    int portNumber = -1;
    const int colon = host.lastIndexOf(QLatin1Char(':'));
    const int bracket = host.lastIndexOf(QLatin1Char(']'));
    if (colon > bracket && (bracket >= 0 || host.indexOf(QLatin1Char(':')) == colon)) {
        bool ok = false;
        portNumber = host.mid(colon + 1).toInt(&ok);
        if (!ok)
            portNumber = -2; // not a port: matches nothing
        host.truncate(colon);
    }
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    if (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    if (port)
        *port = portNumber;
    return host.toLower();
}

} // namespace

HttpServerContext::HttpServerContext()
    : m_clock([] { return QDateTime::currentDateTimeUtc(); })
    , m_credentialsSalt(randomBytes(32))
{}

void HttpServerContext::configure(bool authEnabled, const QString &user, const QString &passwordHash)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_authEnabled = authEnabled;
    m_user = user.toCaseFolded();
    m_passwordHash = passwordHash;
}

void HttpServerContext::setAllowedHosts(const QStringList &names)
{
    QStringList lower;
    for (const QString &name : names) {
        const QString host = splitAuthority(name);
        if (!host.isEmpty())
            lower << host;
    }
    std::lock_guard<std::mutex> locker(m_mutex);
    m_allowedHosts = lower;
}

bool HttpServerContext::isAllowedHost(const QString &hostHeader) const
{
    if (hostHeader.trimmed().isEmpty())
        return true; // a client of HTTP/1.0; no browser leaves it out
    int port = -1;
    const QString host = splitAuthority(hostHeader, &port);
    if (host.isEmpty() || port == -2)
        return false;
    if (!QHostAddress(host).isNull() || host == QLatin1String("localhost"))
        return true;
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_allowedHosts.contains(host);
}

void HttpServerContext::setClock(std::function<QDateTime()> clock)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_clock = std::move(clock);
}

QDateTime HttpServerContext::currentTime() const
{
    std::function<QDateTime()> clock;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        clock = m_clock;
    }
    return clock();
}

QByteArray HttpServerContext::credentialsKey(const QString &user, const QString &password,
                                             const QHostAddress &peer) const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(m_credentialsSalt);
    hash.addData(peer.toString().toUtf8() + '\n');
    const QByteArray name = user.toCaseFolded().toUtf8();
    hash.addData(QByteArray::number(name.size()) + ':' + name);
    hash.addData(password.toUtf8());
    return hash.result();
}

bool HttpServerContext::authEnabled() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_authEnabled;
}

HttpServer::AccessMode HttpServerContext::accessMode(const QString &path) const
{
    const QString key = path.toCaseFolded();
    std::lock_guard<std::mutex> locker(m_mutex);
    // Unlisted paths count as NoAccess, so a page without a rule, or a rule file that was not
    // loaded, denies access.
    return m_rules.value(key, HttpServer::NoAccess);
}

bool HttpServerContext::loadAccessRules(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning() << "HttpServer: Couldn't open file:" << path;
        return false;
    }
    QTextStream stream(&file);
    stream.setCodec("UTF-8");

    static const QRegularExpression whiteSpace(QStringLiteral("\\s"));
    // Rules are collected without the lock and put in place as a whole at the end. Readers never
    // see half a table, and a file that cannot be opened leaves the old rules in force.
    QMap<QString, HttpServer::AccessMode> rules;
    HttpServer::AccessMode mode = HttpServer::NoAccess;
    int lineNumber = 0;
    QString line;
    while (stream.readLineInto(&line)) {
        ++lineNumber;
        const int comment = line.indexOf(QLatin1Char('#'));
        if (comment >= 0)
            line.truncate(comment);
        line = line.trimmed().toCaseFolded();
        if (line.isEmpty())
            continue;

        if (line.endsWith(QLatin1Char(':'))) {
            // Inner blanks are dropped so that "Restricted :" also reads as "restricted:".
            line.remove(whiteSpace);
            if (line == QLatin1String("public:")) {
                mode = HttpServer::Public;
            } else if (line == QLatin1String("restrict:") || line == QLatin1String("restricted:")) {
                mode = HttpServer::Restricted;
            } else {
                qDebug().noquote().nospace() << "HttpServer: " << path << "(" << lineNumber << "): Invalid access mode";
            }
            continue;
        }

        // Brings paths to one form: "Admin/", already folded to "admin/", is stored as "/admin",
        // while "/" is emptied here and restored below. A path listed twice keeps the later mode.
        if (line.endsWith(QLatin1Char('/')))
            line.chop(1);
        if (!line.startsWith(QLatin1Char('/')))
            line.prepend(QLatin1Char('/'));
        rules.insert(line, mode);
    }

    std::lock_guard<std::mutex> locker(m_mutex);
    m_rules = rules;
    return true;
}

QString HttpServerContext::createSession(const QString &user, const QString &password, const QHostAddress &peer)
{
    const QByteArray credentials = credentialsKey(user, password, peer);
    const QDateTime now = currentTime();
    const qint64 lifetime = qint64(SessionLifetimeMinutes) * 60;
    QString storedUser;
    QString storedHash;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it) {
            if (it.value().credentials == credentials && it.value().created.secsTo(now) < lifetime)
                return it.key();
        }
        storedUser = m_user;
        storedHash = m_passwordHash;
    }
    // Nobody logs in to a login without a user name or a password.
    if (storedUser.isEmpty() || storedHash.isEmpty())
        return QString();
    // Both checks always run, so the time does not tell which one failed.
    const bool userMatches = equalsInConstantTime(user.toCaseFolded(), storedUser);
    const bool passwordMatches = utils::PasswordHash::verify(storedHash, password);
    if (!(userMatches & passwordMatches))
        return QString();

    const QString id = newIdentifier();
    std::lock_guard<std::mutex> locker(m_mutex);
    if (m_sessions.size() >= SessionLimit) {
        auto oldest = m_sessions.begin();
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
            if (it.value().serial < oldest.value().serial)
                oldest = it;
        }
        m_sessions.erase(oldest);
    }
    m_sessions.insert(id, Session{now, ++m_lastSerial, credentials});
    return id;
}

bool HttpServerContext::hasSession(const QString &id)
{
    const QDateTime now = currentTime();
    std::lock_guard<std::mutex> locker(m_mutex);
    const auto it = m_sessions.find(id);
    if (it == m_sessions.end())
        return false;
    if (it.value().created.secsTo(now) >= qint64(SessionLifetimeMinutes) * 60) {
        m_sessions.erase(it);
        return false;
    }
    return true;
}

void HttpServerContext::removeSession(const QString &id)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_sessions.remove(id);
}

void HttpServerContext::clearSessions()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_sessions.clear();
}

int HttpServerContext::sessionCount() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_sessions.size();
}

bool HttpServerContext::expireSessions(const QDateTime &now)
{
    const qint64 lifetime = qint64(SessionLifetimeMinutes) * 60;
    std::lock_guard<std::mutex> locker(m_mutex);
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        // The bound is inclusive: if the lifetime were 10 minutes, an age of 600 seconds would
        // expire and 599 would stay. erase() returns the following entry, so the iterator is
        // advanced only in the other branch.
        if (it.value().created.secsTo(now) >= lifetime)
            it = m_sessions.erase(it);
        else
            ++it;
    }
    return !m_sessions.isEmpty();
}

void HttpServerContext::setCameraControl(const std::shared_ptr<HttpCameraControl> &control)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_cameraControl = control;
}

std::shared_ptr<HttpCameraControl> HttpServerContext::cameraControl() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_cameraControl;
}

void HttpServerContext::markStarted()
{
    m_startedAt = steadyMilliseconds();
}

qint64 HttpServerContext::uptimeSeconds() const
{
    const qint64 started = m_startedAt;
    return started < 0 ? 0 : (steadyMilliseconds() - started) / 1000;
}

quint64 HttpServerContext::registerConnection(HttpConnection *connection)
{
    std::lock_guard<std::mutex> locker(m_registryMutex);
    // Ids only grow, so a late report about an old connection cannot hit a newer one.
    const quint64 id = ++m_lastConnectionId;
    m_connections.insert(id, connection);
    m_openConnections.insert(id);
    return id;
}

void HttpServerContext::connectionClosed(quint64 id)
{
    std::lock_guard<std::mutex> locker(m_registryMutex);
    // Only the open slot is given up. The connection stays registered, so abortConnections() still
    // reaches it until it unregisters; an id already removed is ignored.
    m_openConnections.remove(id);
}

int HttpServerContext::openConnectionCount() const
{
    std::lock_guard<std::mutex> locker(m_registryMutex);
    return m_openConnections.size();
}

void HttpServerContext::forgetOpenConnections()
{
    std::lock_guard<std::mutex> locker(m_registryMutex);
    m_openConnections.clear();
}

void HttpServerContext::unregisterConnection(quint64 id)
{
    std::lock_guard<std::mutex> locker(m_registryMutex);
    m_connections.remove(id);
    m_openConnections.remove(id);
    // Posting under the lock pairs with setServer(nullptr) in the server's destructor: here the
    // pointer is either null or a server that is still alive.
    if (HttpServer *server = m_server)
        QMetaObject::invokeMethod(server, "connectionDestroyed", Qt::QueuedConnection, Q_ARG(quint64, id));
}

void HttpServerContext::abortConnections()
{
    // The lock keeps the pointers valid, since a connection needs it to unregister. The calls are
    // only queued, so abort() does not run in here and cannot try to take this mutex a second
    // time.
    std::lock_guard<std::mutex> locker(m_registryMutex);
    for (HttpConnection *connection : qAsConst(m_connections))
        QMetaObject::invokeMethod(connection, "abort", Qt::QueuedConnection);
}

void HttpServerContext::setServer(HttpServer *server)
{
    std::lock_guard<std::mutex> locker(m_registryMutex);
    m_server = server;
}

QString HttpServerContext::newIdentifier()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QByteArray bytes(reinterpret_cast<const char *>(words), sizeof(words));
    // Six of the 128 random bits are overwritten, leaving 122: a byte 0xAB here becomes 0x4B, and
    // 0xFF on the next line becomes 0xBF.
    bytes[6] = char((bytes.at(6) & 0x0F) | 0x40); // version 4
    bytes[8] = char((bytes.at(8) & 0x3F) | 0x80); // RFC 4122 variant
    return QUuid::fromRfc4122(bytes).toString(QUuid::Id128);
}
