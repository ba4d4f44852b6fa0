#pragma once

// The settings dialog: every user setting except geometry and picture values.

#include <QDialog>
#include <QTimer>

#include <memory>

class HttpAddressFinder;
class MenuDialog;
class QPushButton;

namespace Ui {
class SettingsDialog;
}

/// The modal dialog in which the user edits the interface options, the
/// on-screen menu, the snapshot folder, camera names, video and view mode and
/// web access. Values are reloaded from the settings at every exec(); only OK
/// stores them, and the caller then applies what changed.
///
/// "Test" checks the web view: the web server makes way for the address
/// finder on the typed port, then runs there without a login while the browser
/// is opened at the address found, and 600 ms later returns to its stored state.
class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    /// How long the test server runs once the browser has been opened.
    static constexpr int kTestInterval = 600;

    explicit SettingsDialog(QWidget *parent = nullptr);
    ~SettingsDialog() override;

    HttpAddressFinder *addressFinder() const { return m_addressFinder; }

public slots:
    /// Runs the dialog modally; QDialog::Accepted when OK stored the settings.
    int exec() override;
    void accept() override;
    void reject() override;
    void webAccessChanged();
    void webAuthChanged();
    void menuModeChanged();
    void customizeClicked();
    void browseClicked();
    void resetToDefaults();
    void testWebView();
    void addressFinderFinished();
    void httpTestTimeout();

private:
    void initializeUi(bool defaults);
    void fillVideoModes(int selectedIndex);
    /// The port field as a number, cut to 16 bits.
    quint16 typedPort() const;
    /// Ends a test server or a finder run that is still going. With
    /// `restoreServer` the web server returns to its stored state.
    void endWebViewTest(bool restoreServer);
    void setUserFieldsEnabled(bool enabled);

    std::unique_ptr<Ui::SettingsDialog> m_ui;
    QPushButton *m_resetButton = nullptr;
    bool m_defaultsLoaded = false;
    QTimer m_testTimer;
    HttpAddressFinder *m_addressFinder = nullptr;
    bool m_serverWasActive = false;
    bool m_testRunning = false;
    MenuDialog *m_menuDialog = nullptr;
};
