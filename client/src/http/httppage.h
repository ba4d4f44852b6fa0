#pragma once

#include <QByteArray>
#include <QStringList>

/// The served HTML pages' placeholders, filled for the cameras and login of the
/// moment.
namespace httppage {

/// The page with every "<!-- @CAMERA-SELECTOR -->", "<!-- @CAMERA-SUBMIT-BUTTON -->"
/// and "<!-- @LOGOUT-SUBMIT-BUTTON -->" (spacing and letter case free) replaced:
/// the selector and its button when there is more than one camera and a current
/// one, the logout button when the login is on, nothing otherwise. Camera names
/// are inserted as text. The rest of the page stays byte for byte.
QByteArray fillPlaceholders(const QByteArray &html, int cameraCount, int currentCamera, const QStringList &cameraNames,
                            bool authEnabled);

} // namespace httppage
