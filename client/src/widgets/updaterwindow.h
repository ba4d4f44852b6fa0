#pragma once

// The small waiting window the updater shows while it downloads and applies a release.

#include "utils/framelesswindow.h"

class QCloseEvent;
class QResizeEvent;
class WaitingLabelWidget;

/// A frameless window holding one animated waiting line. It stays centred on
/// the screen under the mouse cursor whenever its size changes. While the
/// installation is being replaced it refuses to close (setClosable(false)).
class UpdaterWindow : public utils::FramelessWindow
{
    Q_OBJECT

public:
    UpdaterWindow();
    ~UpdaterWindow() override;

    QString text() const;
    /// Shows `text` beside the indicator and fits the window to it.
    void setText(const QString &text);

    bool isClosable() const { return m_closable; }
    /// Whether a close request is accepted; while it is, closing the window
    /// also quits the program.
    void setClosable(bool closable);

public slots:
    void activateWindow();
    /// Closes the window even when it is not closable. Whether that quits the
    /// program is left as setClosable() last set it.
    bool close();

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    WaitingLabelWidget *m_label = nullptr;
    bool m_closable = true;
};
