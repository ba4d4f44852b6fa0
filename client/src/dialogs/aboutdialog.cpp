/*
 * Fills the version and notice labels of the form by substituting into the text they already hold,
 * and hands links clicked in the notice to the desktop's URL handler.
 */
#include "dialogs/aboutdialog.h"

#include "ui_aboutdialog.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>

AboutDialog::AboutDialog(QWidget *parent) : QDialog(parent), m_ui(std::make_unique<Ui::AboutDialog>())
{
    m_ui->setupUi(this);
    // The label's own text is the template: arg() replaces its lowest-numbered place marker, which
    // is gone afterwards.
    m_ui->version->setText(m_ui->version->text().arg(QCoreApplication::applicationVersion()));
    m_ui->notice->setText(m_ui->notice->text().arg(2014));
    connect(m_ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_ui->notice, &QLabel::linkActivated, this, &AboutDialog::openWebSite);
    adjustSize();
}

AboutDialog::~AboutDialog() = default;

QString AboutDialog::versionText() const
{
    return m_ui->version->text();
}

QString AboutDialog::noticeText() const
{
    return m_ui->notice->text();
}

void AboutDialog::openWebSite(const QString &url)
{
    QDesktopServices::openUrl(QUrl(url));
}
