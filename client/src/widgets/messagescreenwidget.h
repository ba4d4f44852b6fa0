#pragma once

#include <QWidget>

class QLabel;
class QStackedLayout;

/// What the main window shows instead of the picture: the white splash page
/// with the logo and "Please wait...", or a dark page with a warning.
class MessageScreenWidget : public QWidget
{
    Q_OBJECT

public:
    // Any int is a value of the type: an unknown message is shown as none.
    enum Message : int { NoMessage = 0, DeviceUnavailable = 1, DisplayUnavailable = 2 };
    Q_ENUM(Message)

    explicit MessageScreenWidget(QWidget *parent = nullptr);

    Message message() const { return m_message; }
    /// The page on show: 0 splash, 1 message.
    int currentPage() const;
    QString title() const;
    QString text() const;

public slots:
    void showMessage(MessageScreenWidget::Message message);

private:
    QStackedLayout *m_layout = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_text = nullptr;
    Message m_message = NoMessage;
};
