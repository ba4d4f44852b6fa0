#include "http/httpframecache.h"

#include "common/error.h"

#include <algorithm>

HttpFrameCache::HttpFrameCache(int capacity) : m_capacity(std::max(1, capacity))
{}

QByteArray HttpFrameCache::encode(tjhandle encoder, QByteArray *scratch, const QByteArray &frame, const QSize &size,
                                  httpframe::Failure failure, const httpframe::Parameters &parameters)
{
    std::shared_ptr<Entry> entry;
    {
        // Held for the lookup and insertion, or while waiting for another
        // caller's encoding of the same frame.
        std::unique_lock<std::mutex> lock(m_mutex);
        for (const std::shared_ptr<Entry> &candidate : m_entries) {
            if (candidate->frame.isSharedWith(frame) && candidate->size == size
                && candidate->parameters == parameters) {
                entry = candidate;
                break;
            }
        }
        if (entry) {
            m_finished.wait(lock, [&] { return entry->done; });
            if (entry->failed)
                httpframe::fail(entry->error, failure);
            return entry->jpeg;
        }

        entry = std::make_shared<Entry>();
        entry->frame = frame;
        entry->size = size;
        entry->parameters = parameters;
        // A caller still encoding an evicted entry holds it and finishes it; its
        // waiters hold it too.
        if (int(m_entries.size()) >= m_capacity)
            m_entries.pop_front();
        m_entries.push_back(entry);
        ++m_encodings;
    }

    QByteArray jpeg;
    QString error;
    bool failed = false;
    try {
        const int length = httpframe::encode(encoder, frame, size, scratch, httpframe::Failure::AsError, parameters);
        jpeg = QByteArray(scratch->constData(), length);
    } catch (const Error &e) {
        failed = true;
        error = e.message();
    } catch (...) {
        // Anything else (out of memory) is not remembered: the waiters are
        // released with a failure and the entry is dropped.
        {
            std::lock_guard<std::mutex> lock(m_mutex); // held to finish and drop the entry
            entry->failed = true;
            entry->error = QStringLiteral("Frame encoding failed");
            entry->done = true;
            m_entries.erase(std::remove(m_entries.begin(), m_entries.end(), entry), m_entries.end());
        }
        m_finished.notify_all();
        throw;
    }

    {
        std::lock_guard<std::mutex> lock(m_mutex); // held to publish the result
        entry->failed = failed;
        entry->error = error;
        entry->jpeg = jpeg;
        entry->done = true;
    }
    m_finished.notify_all();

    if (failed)
        httpframe::fail(error, failure);
    return jpeg;
}

quint64 HttpFrameCache::encodeCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_encodings;
}

int HttpFrameCache::entryCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_entries.size());
}
