#pragma once

#include "osd/osdlayer.h"
#include "utils/glimage.h"

class CameraManager;
class QTimer;

/// A short message in a translucent bar across the top for three seconds: the
/// camera just selected, or "Snapshot saved" with a link icon, where a click
/// anywhere on the bar opens the snapshot folder.
class OsdMessageLayer : public OsdLayer
{
    Q_OBJECT

public:
    enum Message { CameraName = 0, SnapshotSaved = 1 };
    static constexpr int kMessageInterval = 3000;

    /// `cameras` names the camera for CameraName; it outlives the layer.
    explicit OsdMessageLayer(CameraManager *cameras, QObject *parent = nullptr);

    /// The message on show; empty when none.
    gl::Image message() const { return m_message; }
    bool isLinkShown() const { return m_linkShown; }
    int barHeight() const { return m_barHeight; }

signals:
    void linkActivated();

public slots:
    /// Replaces the current message and restarts its three seconds.
    void showMessage(int message);
    /// Shows `text` (plain text) the same way, without the link.
    void showText(const QString &text);
    void hideMessage();

protected:
    void prepareLayer() override;
    void releaseLayer() override;
    void resizeLayer(const QSize &size) override;
    void paintLayer(QPainter *painter) override;
    void itemClicked(OsdItem *item) override;

private:
    /// Shows `text` (none: hides the bar), with the link icon when `link`.
    void present(const QString &text, bool link);

private:
    CameraManager *m_cameras;
    QTimer *m_hideTimer;
    gl::Image m_message;
    gl::Image m_linkIcon;
    int m_textHeight = 0;
    int m_barHeight = 0;
    bool m_linkShown = false;
};
