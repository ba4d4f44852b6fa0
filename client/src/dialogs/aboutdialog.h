#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class AboutDialog;
}

/// The logo, the product name with its version, and the maker's notice with a
/// link to the web site.
class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDialog(QWidget *parent = nullptr);
    ~AboutDialog() override;

    QString versionText() const;
    QString noticeText() const;

public slots:
    void openWebSite(const QString &url);

private:
    std::unique_ptr<Ui::AboutDialog> m_ui;
};
