#pragma once

#include "http/httpframeencoding.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include <turbojpeg.h>

/// JPEG encodings of the newest few frames, shared by the frame senders of one
/// server so that a frame is encoded once however many clients watch it.
///
/// A device hands the same implicitly shared frame buffer to every attached sink,
/// so a frame is known by its buffer (QByteArray::isSharedWith) together with its
/// size and the encoder parameters. An entry keeps a reference to the frame it
/// was made from: while the entry exists that buffer cannot be freed, so no other
/// frame can be mistaken for it. Only the newest `capacity` entries are kept; the
/// oldest is dropped when a new frame arrives.
///
/// Thread-safe. The first caller asking for a frame encodes it on its own thread,
/// with its own encoder and outside the lock; callers asking for the same frame
/// meanwhile wait for that encoding and share its result (or its failure).
class HttpFrameCache
{
public:
    static constexpr int DefaultCapacity = 4;

    explicit HttpFrameCache(int capacity = DefaultCapacity);
    HttpFrameCache(const HttpFrameCache &) = delete;
    HttpFrameCache &operator=(const HttpFrameCache &) = delete;

    /// The JPEG of the frame, exactly the bytes httpframe::encode() would give,
    /// encoded now with `encoder` into `scratch` (grown as needed, reusable by the
    /// caller) or taken from an earlier or concurrent call. Throws as
    /// httpframe::encode() does.
    QByteArray encode(tjhandle encoder, QByteArray *scratch, const QByteArray &frame, const QSize &size,
                      httpframe::Failure failure, const httpframe::Parameters &parameters = httpframe::Parameters());

    /// Number of encodings made so far (successful or not).
    quint64 encodeCount() const;
    /// Number of frames currently held.
    int entryCount() const;
    int capacity() const { return m_capacity; }

private:
    struct Entry
    {
        QByteArray frame; // the source frame, held so that its buffer names only this frame
        QSize size;
        httpframe::Parameters parameters;
        // Written once by the encoding caller under m_mutex, before `done` is set.
        bool done = false;
        bool failed = false;
        QByteArray jpeg;
        QString error;
    };

    const int m_capacity;
    mutable std::mutex m_mutex;                   // guards the fields below and every Entry's result fields
    std::condition_variable m_finished;           // signalled under m_mutex when an entry is done
    std::deque<std::shared_ptr<Entry>> m_entries; // oldest first
    quint64 m_encodings = 0;
};
