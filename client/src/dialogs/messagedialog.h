#pragma once

#include <QDialog>

class QCheckBox;
class QHBoxLayout;
class QLabel;

/// The program's own message box: a typed message with a chosen set of buttons
/// and a "Don't show this message again" box whose meaning the caller decides.
class MessageDialog : public QDialog
{
    Q_OBJECT

public:
    enum Type : qint32 { Information = 0, Question = 1, Warning = 2, Error = 3 };
    Q_ENUM(Type)
    enum Button : qint32 { Ok = 1, Yes = 2, No = 4, Cancel = 8 };
    Q_DECLARE_FLAGS(Buttons, Button)
    Q_FLAG(Buttons)

    MessageDialog(const QString &text, Type type, Buttons buttons, QWidget *parent = nullptr);

    void setType(Type type);
    Type type() const { return m_type; }
    void setButtons(Buttons buttons);
    Buttons buttons() const { return m_buttons; }
    bool dontShowAgain() const;

public slots:
    /// Runs the dialog modally. True when one of the buttons was clicked (its
    /// value then goes to `button` when given); false when the dialog was
    /// closed another way, leaving `*button` alone.
    bool exec(MessageDialog::Button *button = nullptr);

private slots:
    void buttonClicked();

private:
    using QDialog::exec;

    QLabel *m_message = nullptr;
    QLabel *m_icon = nullptr;
    QCheckBox *m_checkBox = nullptr;
    QHBoxLayout *m_buttonRow = nullptr;
    Type m_type = Information;
    Buttons m_buttons;
    int m_clicked = 0;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(MessageDialog::Buttons)
