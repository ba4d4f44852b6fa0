/*
 * Builds a message box in code and reports which button ended it. Each button carries its flag
 * value in an "id" property; a click copies that value to m_clicked and accepts the dialog, and
 * exec() turns it into the result. Type and buttons can be replaced after construction, because
 * both setters work on widgets and layouts that already exist.
 */
#include "dialogs/messagedialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVariant>
#include <QVBoxLayout>

MessageDialog::MessageDialog(const QString &text, Type type, Buttons buttons, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    m_message = new QLabel;
    m_message->setObjectName(QStringLiteral("message"));
    m_icon = new QLabel;
    m_icon->setObjectName(QStringLiteral("icon"));
    m_icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    m_checkBox = new QCheckBox(tr("Don't show this message again"));
    m_checkBox->setObjectName(QStringLiteral("dontShowAgain"));
    m_buttonRow = new QHBoxLayout;
    m_buttonRow->setSpacing(4);

    auto *column = new QVBoxLayout;
    column->addWidget(m_message);
    column->addWidget(m_checkBox);
    auto *row = new QHBoxLayout;
    row->addWidget(m_icon);
    row->addLayout(column);
    // Constructed on the dialog, this layout makes the parentless labels and check box children of
    // the dialog once their layouts are added, so Qt deletes them.
    auto *outer = new QVBoxLayout(this);
    outer->setSpacing(12);
    outer->addLayout(row);
    outer->addLayout(m_buttonRow);
    // Ties the dialog's size to its size hint, so it follows later changes of text, icon or
    // buttons.
    outer->setSizeConstraint(QLayout::SetFixedSize);

    // The setters need m_icon and m_buttonRow, so they come after the widgets and layouts are
    // made.
    setType(type);
    setButtons(buttons);
    m_message->setText(text);
}

void MessageDialog::setType(Type type)
{
    // Information, and a value outside the enumeration, keep this icon.
    QStyle::StandardPixmap icon = QStyle::SP_MessageBoxInformation;
    switch (type) {
    case Information: setWindowTitle(tr("Information")); break;
    case Question:
        setWindowTitle(tr("Question"));
        icon = QStyle::SP_MessageBoxQuestion;
        break;
    case Warning:
        setWindowTitle(tr("Warning"));
        icon = QStyle::SP_MessageBoxWarning;
        break;
    case Error:
        setWindowTitle(tr("Error"));
        icon = QStyle::SP_MessageBoxCritical;
        break;
    default: setWindowTitle(QString()); break;
    }
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    m_icon->setPixmap(style()->standardIcon(icon, nullptr, this).pixmap(size, size));
    m_type = type;
}

void MessageDialog::setButtons(Buttons buttons)
{
    // takeAt() gives up the layout item only, so the button needs its own deletion. deleteLater()
    // allows the row to be replaced from within a button's click handler. The stretches have no
    // widget.
    while (QLayoutItem *item = m_buttonRow->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    // An empty set would leave the user no button to click.
    if (!buttons)
        buttons = Ok;
    m_buttonRow->addStretch();
    // The array fixes the order from left to right, however the flags were combined: Yes | No
    // shows No first, then Yes.
    const struct
    {
        Button button;
        const char *text;
    } order[] = {
        {Cancel, QT_TR_NOOP("Cancel")}, {No, QT_TR_NOOP("No")}, {Yes, QT_TR_NOOP("Yes")}, {Ok, QT_TR_NOOP("OK")}};
    for (const auto &entry : order) {
        if (!buttons.testFlag(entry.button))
            continue;
        auto *button = new QPushButton(tr(entry.text));
        button->setProperty("id", int(entry.button));
        connect(button, &QPushButton::clicked, this, &MessageDialog::buttonClicked);
        m_buttonRow->addWidget(button);
    }
    m_buttonRow->addStretch();
    m_buttons = buttons;
}

bool MessageDialog::dontShowAgain() const
{
    return m_checkBox->isChecked();
}

bool MessageDialog::exec(MessageDialog::Button *button)
{
    // Clears the click of an earlier run, which would otherwise count for this one.
    m_clicked = 0;
    // True means that a button was clicked, not that the user agreed: Cancel also accepts, with
    // m_clicked = 8. Accepting without a click leaves 0 and gives false.
    const bool clicked = QDialog::exec() == QDialog::Accepted && m_clicked != 0;
    if (clicked && button)
        *button = Button(m_clicked);
    return clicked;
}

void MessageDialog::buttonClicked()
{
    m_clicked = sender()->property("id").toInt();
    accept();
}
