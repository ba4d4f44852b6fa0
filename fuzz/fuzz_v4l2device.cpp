// The V4L2 driver over a device set that answers every system call from the
// input: lists the nodes, describes one source (modes, inputs, standards,
// controls), chooses an input, a standard and a mode, sets the controls, and
// streams a few frames from buffers the harness maps into the conversion,
// then stops. The device set and the run are in v4l2fuzzdevice.cpp, which the
// seed recorder (v4l2seeds.cpp) shares.
//
// Single-threaded: the device's streaming thread is not started; its loop is
// followed, and what the other threads do meanwhile (interrupt, rescan,
// controls, the mode and input) happens from inside the device's poll().

#include "v4l2fuzzdevice.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

void quiet(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // The driver warns of every refusal and odd answer, which is all it gets here.
    if (type == QtCriticalMsg || type == QtFatalMsg)
        fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    fuzzv4l2::InputChannel channel(input);
    fuzzv4l2::FuzzedV4l2Io io(channel);
    fuzzv4l2::run(io, channel, fuzzv4l2::RunPlan());
    return 0;
}
