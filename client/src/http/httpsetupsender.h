#pragma once

#include "http/httpsender.h"

/// Handles the page's form ("/setup", GET or POST): logs out or changes the
/// camera, then redirects the browser to the site's root.
class HttpSetupSender : public HttpSender
{
    Q_OBJECT

public:
    explicit HttpSetupSender(HttpConnection *connection);

    void start() override;
};
