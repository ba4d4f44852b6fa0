#pragma once

#include "capture/captureerror.h"
#include "capture/capturetypes.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>

/// One capture device as a driver offers it.
///
/// Every member is thread-safe: the capture thread configures the source while
/// the device's streaming thread waits for frames. Calls on a source whose
/// device is gone fail with CaptureError::DeviceGone.
class CaptureSource
{
public:
    virtual ~CaptureSource() = default;

    /// The name users see ("USB 2861 Device"); stays the same while the device is present.
    virtual QString name() const = 0;
    /// Empty when the device has none.
    virtual QString description() const = 0;
    /// The system's node of the device (/dev/video0): what its sound card is
    /// found from. Empty for a software source.
    virtual QString nodePath() const = 0;
    virtual bool isPresent() const = 0;

    /// What the source offers; the modes in the driver's order.
    virtual std::error_code describe(CaptureDescription *description) const = 0;

    /// The mode the source delivers now (its default until setMode()).
    virtual std::error_code currentMode(CaptureMode *mode) const = 0;
    /// One of the described modes; not while streaming.
    virtual std::error_code setMode(const CaptureMode &mode) = 0;

    /// Index into the described inputs.
    virtual std::error_code currentInput(int *index) const = 0;
    virtual std::error_code setInput(int index) = 0;

    /// Id of the standard decoded now, one of the described standards.
    virtual std::error_code currentStandard(std::uint64_t *id) const = 0;
    /// One of the described standards; not while streaming (EBUSY).
    virtual std::error_code setStandard(std::uint64_t id) = 0;
    /// What the decoder makes of the signal at the current input: the
    /// standards it may be (V4L2 ids: the exact one where the decoder tells
    /// the colour system, all of one line count where it tells only that), 0
    /// without a signal it locks to. NotSupported where the decoder cannot
    /// tell. Allowed while streaming.
    virtual std::error_code querySignal(std::uint64_t *standards) const = 0;

    virtual std::error_code control(CaptureControl control, int *value) const = 0;
    virtual std::error_code setControl(CaptureControl control, int value) = 0;

    virtual std::error_code start() = 0;
    /// Ends the stream; a waitFrame() in progress returns first.
    virtual void stop() = 0;
    /// Blocks until the next frame, an interruption (CaptureError::Interrupted),
    /// `timeout` without a frame (CaptureError::NoFrame) or an error. The frame
    /// stays valid until the next call or stop().
    virtual std::error_code waitFrame(CaptureFrame *frame, std::chrono::milliseconds timeout) = 0;
    /// A wait without a time limit.
    static constexpr std::chrono::milliseconds NoTimeout = std::chrono::milliseconds::max();
    /// Makes a waitFrame() in progress, or the next one, return Interrupted.
    virtual void interrupt() = 0;
};

using CaptureSourcePtr = std::shared_ptr<CaptureSource>;
