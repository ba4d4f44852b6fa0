/*
 * Builds both pages once, in the constructor, and afterwards switches between them by layout
 * index, so showing a message creates no widgets. showMessage() changes the state: it fills or
 * clears the two labels, picks the index and records the value that message() returns. The getters
 * for page, title and text read straight from the layout and the labels instead of keeping copies.
 */
#include "widgets/messagescreenwidget.h"

#include "widgets/waitinglabelwidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

// An invalid `background` leaves the palette's window colour as it was and turns auto-fill off, so
// the page behind shows through; the title and text labels rely on this. With a valid one
// auto-fill has to be on, because a plain child widget does not otherwise paint its window colour.
void setColours(QWidget *widget, const QColor &background, const QColor &text)
{
    QPalette palette = widget->palette();
    if (background.isValid())
        palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, text);
    widget->setPalette(palette);
    widget->setAutoFillBackground(background.isValid());
}

// The equal stretches on both sides keep the widget in the middle. The row has no parent yet;
// addLayout() hands it to the column that takes it.
QHBoxLayout *centredRow(QWidget *widget)
{
    auto *row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(widget);
    row->addStretch();
    return row;
}

} // namespace

MessageScreenWidget::MessageScreenWidget(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_layout = new QStackedLayout(this);

    // Page 0: the splash.
    auto *splash = new QWidget;
    setColours(splash, Qt::white, QColor(32, 32, 32));
    auto *logo = new QLabel;
    logo->setPixmap(QPixmap(QStringLiteral(":/images/logo.png")));
    auto *waiting = new WaitingLabelWidget;
    waiting->setObjectName(QStringLiteral("waitingLabel"));
    waiting->setText(tr("Please wait..."));
    auto *splashColumn = new QVBoxLayout(splash);
    splashColumn->setSpacing(32);
    splashColumn->addStretch();
    splashColumn->addLayout(centredRow(logo));
    splashColumn->addLayout(centredRow(waiting));
    splashColumn->addStretch();
    // The order of the addWidget() calls fixes the page numbers, which showMessage() uses as bare
    // indices.
    m_layout->addWidget(splash);

    // Page 1: a message.
    auto *page = new QWidget;
    setColours(page, QColor(64, 64, 64), QColor(204, 204, 204));
    auto *icon = new QLabel;
    icon->setPixmap(QPixmap(QStringLiteral(":/icons/warning.png")));
    m_title = new QLabel;
    m_title->setObjectName(QStringLiteral("title"));
    setColours(m_title, QColor(), QColor(236, 236, 226));
    m_text = new QLabel;
    m_text->setObjectName(QStringLiteral("text"));
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setWordWrap(true);
    setColours(m_text, QColor(), QColor(204, 204, 204));
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(4);
    titleRow->addStretch();
    titleRow->addWidget(icon);
    titleRow->addWidget(m_title);
    titleRow->addStretch();
    auto *pageColumn = new QVBoxLayout(page);
    pageColumn->setSpacing(16);
    pageColumn->addStretch();
    pageColumn->addLayout(titleRow);
    pageColumn->addWidget(m_text);
    pageColumn->addStretch();
    m_layout->addWidget(page);

    m_title->clear();
    m_text->clear();
    m_layout->setCurrentIndex(0);
}

int MessageScreenWidget::currentPage() const
{
    return m_layout->currentIndex();
}

QString MessageScreenWidget::title() const
{
    return m_title->text();
}

QString MessageScreenWidget::text() const
{
    return m_text->text();
}

void MessageScreenWidget::showMessage(MessageScreenWidget::Message message)
{
    switch (message) {
    case NoMessage:
        m_title->clear();
        m_text->clear();
        m_layout->setCurrentIndex(0);
        break;
    case DeviceUnavailable:
        m_title->setText(tr("Device unavailable"));
        m_text->setText(tr("Please, ensure video device is connected to computer and not being used by another "
                           "application"));
        m_layout->setCurrentIndex(1);
        break;
    case DisplayUnavailable:
        m_title->setText(tr("Unable to initialize display"));
        m_text->setText(tr("Please, ensure latest video card drivers are installed and restart application"));
        m_layout->setCurrentIndex(1);
        break;
    default:
        m_layout->setCurrentIndex(0); // an unknown message keeps the texts
        break;
    }
    // Recorded even for an unknown value. After DeviceUnavailable, a call with 7 leaves message()
    // at 7 and currentPage() at 0, while title() still returns the device text.
    m_message = message;
}
