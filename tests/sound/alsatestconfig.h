#pragma once

// An ALSA configuration of the tests' own: pcms of the "file" plugin over the
// "null" plugin, so capture reads samples from a file and playback writes
// them to one, unpaced. Point ALSA_CONFIG_PATH at it before the first ALSA
// call of the process.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstring>
#include <vector>

class AlsaTestConfig
{
public:
    /// Writes the configuration and sets ALSA_CONFIG_PATH to it.
    AlsaTestConfig()
    {
        QFile file(path());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        // lvin:FILE captures stereo from FILE; lvmono:FILE offers only one
        // channel (a multi plugin binds one); lvout:FILE plays into FILE.
        file.write(R"(
pcm.lvin {
    @args [ IN ]
    @args.IN { type string }
    type file
    slave.pcm { type null }
    infile $IN
    file "/dev/null"
    format raw
}
pcm.lvmono {
    @args [ IN ]
    @args.IN { type string }
    type file
    slave.pcm {
        type multi
        slaves.a.pcm { type null }
        slaves.a.channels 1
        bindings.0 { slave a channel 0 }
    }
    infile $IN
    file "/dev/null"
    format raw
}
pcm.lvout {
    @args [ OUT ]
    @args.OUT { type string }
    type file
    slave.pcm { type null }
    file $OUT
    format raw
}
)");
        file.close();
        m_written = qputenv("ALSA_CONFIG_PATH", path().toUtf8());
    }

    bool isValid() const { return m_dir.isValid() && m_written; }
    QString path() const { return m_dir.filePath(QStringLiteral("asound.conf")); }
    /// A path in the configuration's folder.
    QString file(const QString &name) const { return m_dir.filePath(name); }

    static bool writeSamples(const QString &path, const std::vector<int16_t> &samples)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        const auto bytes = qint64(samples.size() * sizeof(int16_t));
        return file.write(reinterpret_cast<const char *>(samples.data()), bytes) == bytes;
    }
    static std::vector<int16_t> readSamples(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = file.readAll();
        std::vector<int16_t> samples(std::size_t(bytes.size()) / sizeof(int16_t));
        std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(int16_t));
        return samples;
    }

private:
    QTemporaryDir m_dir;
    bool m_written = false;
};
