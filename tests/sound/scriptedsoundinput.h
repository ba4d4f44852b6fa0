#pragma once

// A fake sound source for the capture's tests.

#include "sound/soundinput.h"

#include <QString>

/// A source that plays a script: a number of reads, each giving `frames`
/// frames of a ramp 10 ms apart, then the ending (-errno or endless silence).
class ScriptedInput : public sound::SoundInput
{
public:
    ScriptedInput(int rate, int channels, int reads, long ending)
        : m_rate(rate)
        , m_channels(channels)
        , m_reads(reads)
        , m_ending(ending)
    {}
    int rate() const override { return m_rate; }
    int channels() const override { return m_channels; }
    QString description() const override { return QStringLiteral("scripted"); }
    long read(int16_t *buffer, int frames, int, qint64 *firstSampleTime) override
    {
        if (m_done >= m_reads)
            return m_ending;
        for (int i = 0; i < frames * m_channels; ++i)
            buffer[i] = int16_t(m_next++);
        *firstSampleTime = 1000000000 + qint64(m_done) * frames * 1000000000 / m_rate;
        ++m_done;
        return frames;
    }

private:
    const int m_rate;
    const int m_channels;
    const int m_reads;
    const long m_ending;
    int m_done = 0;
    int m_next = 0;
};
