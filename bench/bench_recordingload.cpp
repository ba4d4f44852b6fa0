// A recording while the viewer is busy, on two cores: the program itself on the
// virtual grabber (720×576, 25 fps, with its sound), its window shown under a
// private Xvfb, and one web viewer reading /mjpeg the whole time. The program
// and its X server are pinned to two cores (--cores, default 0,1); this
// benchmark, which plays the web viewer (normally another computer), runs on
// the other cores.
//
// Three rows, each a fresh program in fresh folders:
//   reference  the view and the web viewer only, over the same window;
//   share      a recording into a .mp4 (H.264 + AAC), handed to the running
//              program by a second start (-record=FILE -record-duration=SECONDS);
//   archive    the same into a .mkv (FFV1 + FLAC in Matroska, the default preset).
//
// Over the window: the program's and the X server's CPU (user + system from
// /proc), what else ran on the two cores (/proc/stat), each of the program's
// threads (CPU and time spent waiting for a core, /proc/<pid>/task/*), the web
// viewer's frames, and /status.json every 2 s (shownFps, capturedFps,
// droppedFrames). After it: the recorder's counts from the log, and the file
// (ffprobe -count_frames, a full decode that must print nothing, and
// framemd5 for pictures written twice; every picture of the virtual grabber
// differs from the one before).
//
// The recorder's end line counts the frames its queue left out (the encoder
// fell behind) apart from those the clock dropped to keep with the sound; a
// frame lost either way fails the goal.
//
// Usage: bench_recordingload [seconds, default 60] [--cores=A,B,...]
// (--cores=0 plays a 1-core machine.)
#include "median.h"
#include "procstat.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int Fps = 25;

/// Runs the event loop until `done` holds or `ms` pass; returns `done()`.
bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return done();
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QString cpuList(const cpu_set_t &set)
{
    QStringList cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set))
            cpus << QString::number(cpu);
    }
    return cpus.join(QLatin1Char(','));
}

/// What `pid`'s /proc status says it may run on.
QString allowedCpus(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("Cpus_allowed_list:"))
            return QString::fromLatin1(line.mid(18).trimmed());
    }
    return QStringLiteral("?");
}

/// Processes started while this lives run on `cores` (a child takes the
/// affinity of the thread that forks it); this thread gets its own back after.
class ChildrenOn
{
public:
    explicit ChildrenOn(const cpu_set_t &cores)
    {
        pthread_getaffinity_np(pthread_self(), sizeof m_saved, &m_saved);
        pthread_setaffinity_np(pthread_self(), sizeof cores, &cores);
    }
    ~ChildrenOn() { pthread_setaffinity_np(pthread_self(), sizeof m_saved, &m_saved); }
    ChildrenOn(const ChildrenOn &) = delete;
    ChildrenOn &operator=(const ChildrenOn &) = delete;

private:
    cpu_set_t m_saved;
};

/// A private X server on a display number it picks itself (-displayfd), so
/// that benchmarks started at the same moment never share one.
class Xserver
{
public:
    Xserver()
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                 QStringLiteral("-screen"), QStringLiteral("0"),
                                                 QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                                                 QStringLiteral("tcp")});
        QByteArray number;
        QElapsedTimer clock;
        clock.start();
        while (!number.endsWith('\n') && clock.elapsed() < 10000 && m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(100);
            number += m_process.readAllStandardOutput();
        }
        if (number.endsWith('\n'))
            m_display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    }
    ~Xserver()
    {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    QString display() const { return m_display; }
    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
    QString m_display;
};

/// Busy ticks (everything but idle and iowait) of the given cores, from /proc/stat.
double busySeconds(const cpu_set_t &cores)
{
    QFile file(QStringLiteral("/proc/stat"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    double ticks = 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.startsWith("cpu") || line.size() < 4 || line.at(3) < '0' || line.at(3) > '9')
            continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        const int cpu = fields.value(0).mid(3).toInt();
        if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &cores))
            continue;
        // user nice system idle iowait irq softirq steal
        for (int i : {1, 2, 3, 6, 7, 8})
            ticks += fields.value(i).toDouble();
    }
    return ticks / double(sysconf(_SC_CLK_TCK));
}

/// One thread of a process: its name, CPU seconds and seconds spent runnable
/// but waiting for a core.
struct ThreadTimes
{
    QString name;
    double cpu = 0;
    double waiting = 0;
    QString cpus; // where it may run
};

std::map<qint64, ThreadTimes> threadTimes(qint64 pid)
{
    std::map<qint64, ThreadTimes> threads;
    const double ticks = double(sysconf(_SC_CLK_TCK));
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
        QFile sched(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const int open = text.indexOf('('), close = text.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        ThreadTimes t;
        t.name = QString::fromUtf8(text.mid(open + 1, close - open - 1));
        if (tid.toLongLong() == pid)
            t.name += QStringLiteral(" (main)");
        t.cpu = (fields.value(11).toDouble() + fields.value(12).toDouble()) / ticks;
        if (sched.open(QIODevice::ReadOnly))
            t.waiting = sched.readAll().split(' ').value(1).toDouble() / 1e9;
        t.cpus = allowedCpus(tid.toLongLong());
        threads[tid.toLongLong()] = t;
    }
    return threads;
}

/// Per thread name: how many threads, CPU s/s and waiting s/s between two samples
/// (a thread born in between counts from zero).
struct ThreadGroup
{
    QString name;
    int count = 0;
    double cpu = 0;
    double waiting = 0;
    QStringList cpus; // the distinct lists of where its threads may run
};

std::vector<ThreadGroup> threadGroups(const std::map<qint64, ThreadTimes> &before,
                                      const std::map<qint64, ThreadTimes> &after, double seconds)
{
    std::map<QString, ThreadGroup> groups;
    for (const auto &[tid, t] : after) {
        const auto was = before.find(tid);
        ThreadGroup &g = groups[t.name];
        g.name = t.name;
        ++g.count;
        g.cpu += (t.cpu - (was != before.end() ? was->second.cpu : 0)) / seconds;
        g.waiting += (t.waiting - (was != before.end() ? was->second.waiting : 0)) / seconds;
        if (!g.cpus.contains(t.cpus))
            g.cpus << t.cpus;
    }
    std::vector<ThreadGroup> list;
    for (const auto &entry : groups)
        list.push_back(entry.second);
    std::sort(list.begin(), list.end(), [](const ThreadGroup &a, const ThreadGroup &b) { return a.cpu > b.cpu; });
    return list;
}

/// The web viewer: reads /mjpeg as fast as it comes, counts whole parts
/// (header block, then Content-Length bytes) and the longest wait between two.
class StreamReader : public QObject
{
public:
    explicit StreamReader(quint16 port)
    {
        connect(&m_socket, &QAbstractSocket::connected, this,
                [this] { m_socket.write("GET /mjpeg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"); });
        connect(&m_socket, &QIODevice::readyRead, this, [this] { consume(m_socket.readAll()); });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        m_clock.start();
    }

    int frames() const { return m_frames; }
    bool failed() const { return m_failed || m_socket.state() != QAbstractSocket::ConnectedState; }
    /// The longest time between two parts since the last call, in ms.
    qint64 takeLongestGap()
    {
        const qint64 gap = m_longestGap;
        m_longestGap = 0;
        return gap;
    }

private:
    void consume(const QByteArray &data)
    {
        m_buffer += data;
        int at = 0;
        for (;;) {
            if (m_remaining > 0) {
                const int n = int(std::min<qint64>(m_remaining, m_buffer.size() - at));
                at += n;
                m_remaining -= n;
                if (m_remaining > 0)
                    break;
                ++m_frames;
                const qint64 now = m_clock.elapsed();
                if (m_lastFrame >= 0)
                    m_longestGap = std::max(m_longestGap, now - m_lastFrame);
                m_lastFrame = now;
                continue;
            }
            const int end = m_buffer.indexOf("\r\n\r\n", at);
            if (end < 0)
                break;
            const QByteArray header = m_buffer.mid(at, end - at);
            at = end + 4;
            if (!m_headerDone) {
                m_headerDone = header.startsWith("HTTP/1.1 200");
                m_failed = !m_headerDone;
                continue;
            }
            const int field = header.indexOf("Content-Length:");
            if (field < 0)
                continue; // the boundary's blank line
            const int lineEnd = header.indexOf('\r', field);
            m_remaining = header.mid(field + 15, lineEnd < 0 ? -1 : lineEnd - field - 15).trimmed().toLongLong();
            if (m_remaining <= 0) {
                m_failed = true;
                break;
            }
        }
        m_buffer.remove(0, at);
    }

    QTcpSocket m_socket;
    QByteArray m_buffer;
    QElapsedTimer m_clock;
    bool m_headerDone = false;
    bool m_failed = false;
    qint64 m_remaining = 0;
    int m_frames = 0;
    qint64 m_lastFrame = -1;
    qint64 m_longestGap = 0;
};

/// One answer of /status.json.
struct StatusSample
{
    double shownFps = 0;
    double capturedFps = 0;
    qint64 droppedFrames = 0;
    int webViewers = 0;
};

/// Asks /status.json every 2 s without holding up the event loop.
class StatusPoller : public QObject
{
public:
    explicit StatusPoller(quint16 port) : m_port(port)
    {
        connect(&m_timer, &QTimer::timeout, this, &StatusPoller::ask);
        m_timer.start(2000);
    }

    /// Answers from now on only.
    void clear() { m_samples.clear(); }
    const std::vector<StatusSample> &samples() const { return m_samples; }

private:
    void ask()
    {
        auto *socket = new QTcpSocket(this);
        auto reply = std::make_shared<QByteArray>();
        connect(socket, &QAbstractSocket::connected, socket, [socket] {
            socket->write("GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        });
        connect(socket, &QIODevice::readyRead, socket, [socket, reply] { *reply += socket->readAll(); });
        connect(socket, &QAbstractSocket::disconnected, this, [this, socket, reply] {
            *reply += socket->readAll();
            const int body = reply->indexOf("\r\n\r\n");
            const QJsonObject json = QJsonDocument::fromJson(reply->mid(body + 4)).object();
            if (body > 0 && !json.isEmpty()) {
                m_samples.push_back({json.value(QStringLiteral("shownFps")).toDouble(),
                                     json.value(QStringLiteral("capturedFps")).toDouble(),
                                     qint64(json.value(QStringLiteral("droppedFrames")).toDouble()),
                                     json.value(QStringLiteral("webViewers")).toInt()});
            }
            socket->deleteLater();
        });
        QTimer::singleShot(1900, socket, [socket] { socket->abort(); });
        socket->connectToHost(QHostAddress::LocalHost, m_port);
    }

    quint16 m_port;
    QTimer m_timer;
    std::vector<StatusSample> m_samples;
};

/// Output of a command run to its end (stdout and stderr together); empty
/// with `*ok` false when it could not run.
QByteArray runCommand(const QString &program, const QStringList &arguments, bool *ok, int ms = 600000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    *ok = process.waitForStarted(10000) && process.waitForFinished(ms) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    return process.readAll();
}

enum class Kind { Reference, Share, Archive };

const char *kindName(Kind kind)
{
    switch (kind) {
    case Kind::Reference: return "view + web viewer";
    case Kind::Share: return "Share (.mp4)";
    case Kind::Archive: return "Archive (.mkv)";
    }
    return "";
}

struct Row
{
    Kind kind = Kind::Reference;
    int asked = 0;   // the window's length asked for, s
    QString failure; // empty: measured
    double seconds = 0;
    double program = 0; // CPU s/s
    double xserver = 0;
    double coresBusy = 0; // its cores together, s/s
    int webFrames = 0;
    qint64 webLongestGapMs = 0;
    std::vector<StatusSample> status;
    std::vector<ThreadGroup> threads;
    double threadSeconds = 0;
    double bornThreads = 0; // CPU s/s of the threads started since the settling: the recording's and its encoder's
    QString programCpus, xCpus;
    int coreCount = 0;
    bool xRanThrough = true;
    QString programEnd; // how the program ended when asked to quit
    // The recording.
    qint64 written = -1, dropped = -1, repeated = -1;
    QStringList recorderWarnings;
    qint64 fileFrames = -1, distinctFrames = -1;
    qint64 videoPackets = 0;
    double videoStart = 0, videoEnd = 0; // the pictures' first and last time stamps, s
    double soundStart = 0, soundEnd = 0; // the sound's first sample and its end, s
    qint64 timeStampSteps = 0;           // steps between pictures that are not one frame
    QString codecs;
    QString decodeErrors;
    bool decoded = false;

    double others() const { return coresBusy - program - xserver; }
    double webFps() const { return seconds > 0 ? webFrames / seconds : 0; }
    double statusMedian(double StatusSample::*field) const
    {
        std::vector<double> values;
        for (const StatusSample &s : status)
            values.push_back(s.*field);
        return median(values);
    }
    double statusMin(double StatusSample::*field) const
    {
        double least = status.empty() ? 0 : status.front().*field;
        for (const StatusSample &s : status)
            least = std::min(least, s.*field);
        return least;
    }
    qint64 sourceLost() const { return status.size() < 2 ? -1 : status.back().droppedFrames - status.front().droppedFrames; }
    /// Frames the sound's length holds.
    double soundFrames() const { return (soundEnd - soundStart) * Fps; }
    /// The file is whole: it decodes without a word, and its pictures, one per
    /// packet, follow each other a frame apart.
    bool fileWhole() const
    {
        return decoded && decodeErrors.isEmpty() && fileFrames > 0 && fileFrames == videoPackets && timeStampSteps == 0;
    }
    bool goalMet() const { return failure.isEmpty() && dropped == 0 && sourceLost() == 0 && fileWhole(); }
};

/// Private folders for one run of the program, and its settings: the window
/// at 800×600, no tray icon, web access on `port` without a login.
class Sandbox
{
public:
    explicit Sandbox(quint16 port)
    {
        for (const char *sub : {"home", "data/Lumivane", "runtime", "dev", "files"})
            QDir().mkpath(path(sub));
        ::chmod(QFile::encodeName(path("runtime")).constData(), 0700);
        QSettings settings(path("data/Lumivane/lumivane.conf"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("ShowTrayIcon"), false);
        settings.setValue(QStringLiteral("Geometry/Desktop"), QRect(0, 0, 1024, 768));
        settings.setValue(QStringLiteral("Geometry/MainWindow"), QRect(0, 0, 800, 600));
        settings.setValue(QStringLiteral("HTTP/Enabled"), true);
        settings.setValue(QStringLiteral("HTTP/Port"), int(port));
        settings.setValue(QStringLiteral("HTTP/AuthEnabled"), false);
    }

    QString path(const char *sub) const { return m_dir.path() + QLatin1Char('/') + QLatin1String(sub); }
    QString log() const { return path("data/Lumivane/lumivane.log"); }

    QProcessEnvironment environment(const QString &display) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
        // Mesa's software renderer makes a drawing thread per core of the
        // machine; a 2-core machine has two.
        env.insert(QStringLiteral("LP_NUM_THREADS"), QStringLiteral("2"));
        env.insert(QStringLiteral("HOME"), path("home"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path("data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("runtime"));
        env.insert(QStringLiteral("LUMIVANE_UDEV"), QStringLiteral("0"));
        env.insert(QStringLiteral("LUMIVANE_DEV_DIR"), path("dev"));
        return env;
    }

private:
    QTemporaryDir m_dir;
};

QString readLog(const Sandbox &sandbox)
{
    QFile file(sandbox.log());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

/// Whether the log holds `text`, read again at most every 50 ms (the wait
/// loops run on every packet of the web viewer's stream).
class LogWatch
{
public:
    explicit LogWatch(const Sandbox &sandbox) : m_sandbox(sandbox) {}
    bool contains(const QString &text)
    {
        if (!m_read.isValid() || m_read.elapsed() >= 50) {
            m_text = readLog(m_sandbox);
            m_read.start();
        }
        return m_text.contains(text);
    }

private:
    const Sandbox &m_sandbox;
    QElapsedTimer m_read;
    QString m_text;
};

/// The recorder's counts and warnings from the log: the line of the
/// recording's end, and every line of the recorder's.
void readRecorderLog(const QString &log, Row *row)
{
    static const QRegularExpression ended(
        QStringLiteral("RecordingController: Recording ended: .* (\\d+) frames written, (\\d+) left out, (\\d+) dropped, "
                       "(\\d+) repeated"));
    const QRegularExpressionMatch match = ended.match(log);
    if (match.hasMatch()) {
        row->written = match.captured(1).toLongLong();
        row->dropped = match.captured(2).toLongLong() + match.captured(3).toLongLong();
        row->repeated = match.captured(4).toLongLong();
    }
    for (const QString &line : log.split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("\tRecording: ")) || line.contains(QLatin1String("Couldn't record"))
            || line.contains(QLatin1String("Couldn't start recording")))
            row->recorderWarnings << line.section(QLatin1Char('\t'), 1).trimmed();
    }
}

QStringList ffArguments(std::initializer_list<const char *> words, const QString &file)
{
    QStringList arguments{QStringLiteral("-v"), QStringLiteral("error")};
    for (const char *word : words)
        arguments << (qstrcmp(word, "FILE") == 0 ? file : QString::fromLatin1(word));
    return arguments;
}

void checkFile(const QString &file, Row *row)
{
    bool ok = false;
    const QByteArray counted = runCommand(
        QStringLiteral("ffprobe"),
        ffArguments({"-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames", "-of",
                     "default=nw=1", "FILE"},
                    file),
        &ok);
    if (ok && counted.trimmed().startsWith("nb_read_frames="))
        row->fileFrames = counted.trimmed().mid(15).toLongLong();

    // Streams: "index,codec_name,codec_type".
    const QByteArray streams = runCommand(
        QStringLiteral("ffprobe"),
        ffArguments({"-show_entries", "stream=index,codec_name,codec_type", "-of", "csv=p=0", "FILE"}, file), &ok);
    int videoIndex = -1, soundIndex = -1;
    QStringList codecs;
    for (const QByteArray &line : streams.split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(',');
        if (f.size() < 3)
            continue;
        codecs << QString::fromLatin1(f.at(1));
        if (f.at(2) == "video" && videoIndex < 0)
            videoIndex = f.at(0).toInt();
        else if (f.at(2) == "audio" && soundIndex < 0)
            soundIndex = f.at(0).toInt();
    }
    row->codecs = codecs.join(QLatin1String(" + "));

    // Packets: "stream_index,pts_time,duration_time". The pictures' time
    // stamps, in display order, must step by one frame.
    const QByteArray packets = runCommand(
        QStringLiteral("ffprobe"),
        ffArguments({"-show_entries", "packet=stream_index,pts_time,duration_time", "-of", "csv=p=0", "FILE"}, file),
        &ok);
    std::vector<double> pictures;
    bool firstSound = true;
    for (const QByteArray &line : packets.split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(',');
        if (f.size() < 3)
            continue;
        const int stream = f.at(0).toInt();
        const double pts = f.at(1).toDouble(), duration = f.at(2).toDouble();
        if (stream == videoIndex) {
            pictures.push_back(pts);
        } else if (stream == soundIndex) {
            if (firstSound)
                row->soundStart = pts;
            firstSound = false;
            row->soundEnd = std::max(row->soundEnd, pts + duration);
        }
    }
    std::sort(pictures.begin(), pictures.end());
    row->videoPackets = qint64(pictures.size());
    if (!pictures.empty()) {
        row->videoStart = pictures.front();
        row->videoEnd = pictures.back() + 1.0 / Fps;
    }
    for (size_t i = 1; i < pictures.size(); ++i) {
        if (std::abs(pictures[i] - pictures[i - 1] - 1.0 / Fps) > 0.002)
            ++row->timeStampSteps;
    }

    row->decodeErrors =
        QString::fromUtf8(
            runCommand(QStringLiteral("ffmpeg"), ffArguments({"-i", "FILE", "-f", "null", "-"}, file), &row->decoded))
            .trimmed();
    // Pictures written twice: a repeat hands the encoder the same picture again
    // (exact for FFV1; H.264 may code the second one a little better).
    const QByteArray hashes = runCommand(
        QStringLiteral("ffmpeg"), ffArguments({"-i", "FILE", "-map", "0:v:0", "-f", "framemd5", "-"}, file), &ok);
    if (ok) {
        row->distinctFrames = 0;
        QByteArray last;
        for (const QByteArray &line : hashes.split('\n')) {
            if (line.isEmpty() || line.startsWith('#'))
                continue;
            const QByteArray hash = line.mid(line.lastIndexOf(',') + 1).trimmed();
            if (hash != last)
                ++row->distinctFrames;
            last = hash;
        }
    }
}

/// One row: a fresh X server and program on `cores`, the web viewer, settled,
/// then the window (with a recording unless the reference).
Row measure(Kind kind, int seconds, const cpu_set_t &cores)
{
    Row row;
    row.kind = kind;
    row.asked = seconds;
    row.coreCount = CPU_COUNT(&cores);
    const quint16 port = freePort();
    Sandbox sandbox(port);
    std::unique_ptr<Xserver> x;
    QProcess program;
    {
        const ChildrenOn pinned(cores);
        x = std::make_unique<Xserver>();
        if (x->display().isEmpty()) {
            row.failure = QStringLiteral("Xvfb did not start");
            return row;
        }
        program.setProcessEnvironment(sandbox.environment(x->display()));
        program.setStandardOutputFile(sandbox.path("files/stdout.txt"));
        program.setStandardErrorFile(sandbox.path("files/stderr.txt"));
        program.start(QStringLiteral(LUMIVANE_BINARY), {QStringLiteral("--virtual-grabber")});
    }
    const auto stopProgram = [&program] {
        if (program.state() == QProcess::NotRunning)
            return;
        program.terminate();
        if (!program.waitForFinished(20000)) {
            program.kill();
            program.waitForFinished(5000);
        }
    };
    if (!program.waitForStarted(10000)) {
        row.failure = QStringLiteral("the program did not start");
        return row;
    }
    const qint64 pid = program.processId();
    row.programCpus = allowedCpus(pid);

    // Settle: the server listening, the splash over (the window shows
    // pictures), the web viewer getting frames, then a few seconds more.
    QElapsedTimer sinceStart;
    sinceStart.start();
    const bool listening = waitFor(
        [&] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            return probe.waitForConnected(200);
        },
        15000);
    if (!listening) {
        row.failure = QStringLiteral("the web server did not listen");
        stopProgram();
        return row;
    }
    StreamReader web(port);
    StatusPoller poller(port);
    const bool settled = waitFor(
        [&] {
            return web.frames() > 2 * Fps && !poller.samples().empty() && poller.samples().back().shownFps > 0
                && sinceStart.elapsed() > 8000;
        },
        40000);
    if (!settled || web.failed()) {
        row.failure = QStringLiteral("no steady picture on the screen and the web viewer");
        stopProgram();
        return row;
    }

    const QString file = sandbox.path(kind == Kind::Share ? "files/recording.mp4" : "files/recording.mkv");
    LogWatch log(sandbox);
    // The threads there before the recording: any other is the recording's
    // own or its encoder's.
    const std::map<qint64, ThreadTimes> threadsBefore = threadTimes(pid);
    QProcess second;
    if (kind != Kind::Reference) {
        // A second start hands the recording to the running program, as a
        // scheduler would; the window starts when the program says it records.
        {
            const ChildrenOn pinned(cores);
            second.setProcessEnvironment(sandbox.environment(x->display()));
            second.setProcessChannelMode(QProcess::MergedChannels);
            second.start(QStringLiteral(LUMIVANE_BINARY),
                         {QStringLiteral("--virtual-grabber"), QStringLiteral("-record=%1").arg(file),
                          QStringLiteral("-record-duration=%1").arg(seconds)});
        }
        const QString started = QStringLiteral("RecordingController: Recording ") + file;
        if (!waitFor([&] { return log.contains(started); }, 40000)) {
            row.failure = QStringLiteral("the recording did not start");
            readRecorderLog(readLog(sandbox), &row);
            stopProgram();
            return row;
        }
    }

    const double p0 = cpuSeconds(pid), x0 = cpuSeconds(x->pid()), c0 = busySeconds(cores);
    const int w0 = web.frames();
    web.takeLongestGap();
    poller.clear();
    const std::map<qint64, ThreadTimes> threads0 = threadTimes(pid);
    QElapsedTimer window;
    window.start();

    // The threads are read two seconds before the end, while the recording's
    // threads (its own and the encoder's) still live.
    const int threadsAt = std::max(1, seconds - 2) * 1000;
    waitFor([&] { return window.elapsed() >= threadsAt; }, threadsAt + 1000);
    row.threadSeconds = window.nsecsElapsed() / 1e9;
    const std::map<qint64, ThreadTimes> threads1 = threadTimes(pid);
    row.threads = threadGroups(threads0, threads1, row.threadSeconds);
    for (const auto &[tid, t] : threads1) {
        if (threadsBefore.count(tid) == 0) {
            const auto was = threads0.find(tid);
            row.bornThreads += (t.cpu - (was != threads0.end() ? was->second.cpu : 0)) / row.threadSeconds;
        }
    }

    if (kind == Kind::Reference) {
        waitFor([&] { return window.elapsed() >= seconds * 1000; }, seconds * 1000);
    } else if (!waitFor([&] { return log.contains(QStringLiteral("RecordingController: Recording ended")); },
                        seconds * 1000 + 60000)) {
        row.failure = QStringLiteral("the recording did not end");
    }
    row.seconds = window.nsecsElapsed() / 1e9;
    row.program = (cpuSeconds(pid) - p0) / row.seconds;
    row.xserver = (cpuSeconds(x->pid()) - x0) / row.seconds;
    row.xRanThrough = x->running();
    {
        QStringList lists;
        for (const auto &entry : threadTimes(x->pid())) {
            if (!lists.contains(entry.second.cpus))
                lists << entry.second.cpus;
        }
        row.xCpus = lists.join(QLatin1Char('/'));
    }
    row.coresBusy = (busySeconds(cores) - c0) / row.seconds;
    row.webFrames = web.frames() - w0;
    row.webLongestGapMs = web.takeLongestGap();
    row.status = poller.samples();
    if (web.failed() && row.failure.isEmpty())
        row.failure = QStringLiteral("the web viewer's stream broke off");
    if (!row.xRanThrough && row.failure.isEmpty())
        row.failure = QStringLiteral("the X server ended");

    if (kind != Kind::Reference && second.state() != QProcess::NotRunning && !second.waitForFinished(10000)
        && row.failure.isEmpty())
        row.failure = QStringLiteral("the second start did not end");
    stopProgram();
    row.programEnd = program.exitStatus() == QProcess::CrashExit
        ? QStringLiteral("crashed")
        : QStringLiteral("exit code %1").arg(program.exitCode());
    x.reset();
    if (kind != Kind::Reference) {
        readRecorderLog(readLog(sandbox), &row);
        if (QFileInfo::exists(file))
            checkFile(file, &row);
        else if (row.failure.isEmpty())
            row.failure = QStringLiteral("no file");
    }
    return row;
}

void printRow(const Row &row, const Row *reference)
{
    std::printf("\n== %s ==\n", kindName(row.kind));
    if (!row.failure.isEmpty())
        std::printf("  [FAILED] %s\n", qPrintable(row.failure));
    std::printf("  may run on: program %s (at its start), X server's threads %s (at the end)\n",
                qPrintable(row.programCpus), qPrintable(row.xCpus));
    // Per-core time is counted in ticks, a task's exactly: "others" is good to
    // about ±0.06 and may come out a little below zero.
    std::printf("  window %.1f s: program %.3f CPU s/s, X server %.3f, its cores busy %.3f of %d (others %.3f)\n",
                row.seconds, row.program, row.xserver, row.coresBusy, row.coreCount, row.others());
    if (reference && reference->program > 0)
        std::printf("  program CPU against the reference: %.2f (+%.3f CPU s/s)\n", row.program / reference->program,
                    row.program - reference->program);
    std::printf("  web viewer: %d frames, %.2f fps, longest gap %lld ms\n", row.webFrames, row.webFps(),
                static_cast<long long>(row.webLongestGapMs));
    std::printf("  status.json (%zu answers): shownFps median %.1f min %.1f, capturedFps median %.1f min %.1f, "
                "frames the source lost %lld, web viewers %d\n",
                row.status.size(), row.statusMedian(&StatusSample::shownFps), row.statusMin(&StatusSample::shownFps),
                row.statusMedian(&StatusSample::capturedFps), row.statusMin(&StatusSample::capturedFps),
                static_cast<long long>(row.sourceLost()), row.status.empty() ? -1 : row.status.back().webViewers);
    std::printf("  the program quit with %s\n", qPrintable(row.programEnd));
    std::printf("  threads over the first %.1f s (CPU s/s, waiting for a core s/s):\n", row.threadSeconds);
    std::printf("    threads started since the settling (the recording's), together: %.3f\n", row.bornThreads);
    for (const ThreadGroup &g : row.threads) {
        if (g.cpu < 0.002 && g.waiting < 0.002)
            continue;
        std::printf("    %-24s x%-2d %.3f  %.3f   on %s\n", qPrintable(g.name), g.count, g.cpu, g.waiting,
                    qPrintable(g.cpus.join(QLatin1Char('/'))));
    }
    if (row.kind == Kind::Reference)
        return;
    std::printf("  recorder: %lld frames written, %lld dropped, %lld repeated\n", static_cast<long long>(row.written),
                static_cast<long long>(row.dropped), static_cast<long long>(row.repeated));
    for (const QString &warning : row.recorderWarnings)
        std::printf("  log: %s\n", qPrintable(warning));
    // The queue warns on the recording's first drop only, and only when that
    // drop is its own.
    const bool queueWarned = row.recorderWarnings.filter(QStringLiteral("the encoder falls behind")).size() > 0;
    if (row.dropped > 0)
        std::printf("  which drops: %s\n",
                    queueWarned ? "the first was the queue's (the encoder fell behind); the split of the rest is not "
                                  "in the log"
                                : "the first was not the queue's; whether the queue left any out is not in the log");
    std::printf("  file: %s; %lld frames decoded (%lld packets, %lld distinct, %lld steps between time stamps that "
                "are not one frame); %d s asked: %d frames\n",
                qPrintable(row.codecs), static_cast<long long>(row.fileFrames),
                static_cast<long long>(row.videoPackets), static_cast<long long>(row.distinctFrames),
                static_cast<long long>(row.timeStampSteps), row.asked, row.asked * Fps);
    std::printf("  pictures %.3f..%.3f s, sound %.3f..%.3f s (%.1f frames long): the pictures start %.0f ms after "
                "the sound and end %.0f ms before it\n",
                row.videoStart, row.videoEnd, row.soundStart, row.soundEnd, row.soundFrames(),
                (row.videoStart - row.soundStart) * 1000, (row.soundEnd - row.videoEnd) * 1000);
    std::printf("  full decode: %s\n",
                !row.decoded ? "ffmpeg failed"
                             : row.decodeErrors.isEmpty() ? "nothing printed" : qPrintable(row.decodeErrors.left(2000)));
    std::printf("  no frame dropped: %s\n", row.goalMet() ? "met" : "NOT met");
}

} // namespace

int main(int argc, char *argv[])
{
    int seconds = 60;
    QString coresText = QStringLiteral("0,1");
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(QLatin1String("--cores=")))
            coresText = arg.mid(8);
        else if (arg.toInt() > 0)
            seconds = std::max(10, arg.toInt());
        else {
            std::fprintf(stderr, "usage: bench_recordingload [seconds] [--cores=A,B]\n");
            return 2;
        }
    }
    cpu_set_t cores, rest;
    CPU_ZERO(&cores);
    for (const QString &cpu : coresText.split(QLatin1Char(',')))
        CPU_SET(cpu.toInt(), &cores);
    sched_getaffinity(0, sizeof rest, &rest);
    const int online = CPU_COUNT(&rest);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &cores))
            CPU_CLR(cpu, &rest);
    }
    // The benchmark plays the web viewer from elsewhere: off the program's
    // cores, before any thread of its own starts.
    if (CPU_COUNT(&rest) > 0)
        sched_setaffinity(0, sizeof rest, &rest);
    QCoreApplication app(argc, argv);

    for (const char *tool : {"Xvfb", "ffprobe", "ffmpeg"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            std::fprintf(stderr, "%s not found\n", tool);
            return 1;
        }
    }
    std::printf("720x576 at %d fps with sound, the window shown (800x600, Xvfb, llvmpipe), one web viewer on /mjpeg;\n"
                "program and X server on cores %s of %d, this benchmark on %s; %d s per window\n",
                Fps, qPrintable(cpuList(cores)), online, qPrintable(cpuList(rest)), seconds);
    std::fflush(stdout);

    std::vector<Row> rows;
    for (Kind kind : {Kind::Reference, Kind::Share, Kind::Archive}) {
        rows.push_back(measure(kind, seconds, cores));
        printRow(rows.back(), kind == Kind::Reference ? nullptr : &rows.front());
        std::fflush(stdout);
    }

    std::printf("\n| row | program CPU s/s | ×ref | the recording's threads | X s/s | others on the cores | "
                "web fps | shown fps (min) | "
                "written / dropped / repeated | file frames / distinct / sound's length in frames | file | goal |\n");
    for (const Row &r : rows) {
        const bool recorded = r.kind != Kind::Reference;
        std::printf("| %s | %.3f | %.2f | %.3f | %.3f | %.3f | %.2f | %.1f (%.1f) |", kindName(r.kind), r.program,
                    rows.front().program > 0 ? r.program / rows.front().program : 0, r.bornThreads, r.xserver,
                    r.others(), r.webFps(),
                    r.statusMedian(&StatusSample::shownFps), r.statusMin(&StatusSample::shownFps));
        if (recorded)
            std::printf(" %lld / %lld / %lld | %lld / %lld / %.1f | %s | %s |\n", static_cast<long long>(r.written),
                        static_cast<long long>(r.dropped), static_cast<long long>(r.repeated),
                        static_cast<long long>(r.fileFrames), static_cast<long long>(r.distinctFrames),
                        r.soundFrames(), r.fileWhole() ? "whole" : "DAMAGED", r.goalMet() ? "met" : "not met");
        else
            std::printf(" – | – | – | %s |\n", r.failure.isEmpty() ? "reference" : "FAILED");
    }
    const bool measured = std::all_of(rows.begin(), rows.end(), [](const Row &r) { return r.failure.isEmpty(); });
    return measured ? 0 : 1;
}
