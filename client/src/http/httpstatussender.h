#pragma once

#include "http/httpsender.h"

/// Answers "/status.json" (GET and HEAD) with the device's and the server's
/// state at this moment as one flat JSON object: the device and camera, the
/// signal, standard and capture mode, the frame rates, the open streams and
/// the server's uptime. The fields are listed in the README.
class HttpStatusSender : public HttpSender
{
    Q_OBJECT

public:
    explicit HttpStatusSender(HttpConnection *connection);

    /// Throws HttpError 405 for a POST.
    void start() override;
};
