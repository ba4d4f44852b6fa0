#pragma once

// The settings dialog: every user setting except geometry and picture controls.

#include <QDialog>
#include <QStandardPaths>
#include <QTimer>

#include <array>
#include <memory>

class QLineEdit;

class CameraManager;
class HttpAddressFinder;
class HttpServer;
class MenuDialog;
class QComboBox;
class QCheckBox;
class QSlider;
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

    /// `cameras` lists the video modes offered; `server` is the web server the
    /// test stops and starts again. Both outlive the dialog.
    SettingsDialog(CameraManager *cameras, HttpServer *server, QWidget *parent = nullptr);
    ~SettingsDialog() override;

    HttpAddressFinder *addressFinder() const { return m_addressFinder; }
    /// Why this installation does not update itself (one line, shown under the
    /// check box, which is then off limits); empty when it does.
    void setSelfUpdateUnavailableReason(const QString &reason);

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
    void browseRecordingsClicked();
    void resetToDefaults();
    void testWebView();
    void addressFinderFinished();
    void httpTestTimeout();

private:
    void initializeUi(bool defaults);
    /// A folder picked for `field`, starting at its folder, else at `standard`.
    void chooseFolder(QLineEdit *field, const QString &title, QStandardPaths::StandardLocation standard);
    void fillListeningAddresses(const QString &stored);
    /// The listening address chosen or typed; empty for every interface.
    QString chosenListeningAddress() const;
    /// The web tab's fields as OK would store them: false, with the reason
    /// shown on the tab, when they make no working login or address.
    bool checkWebFields();
    void fillVideoModes(int selectedIndex);
    /// The port field as a number, cut to 16 bits.
    quint16 typedPort() const;
    /// Ends a test server or a finder run that is still going. With
    /// `restoreServer` the web server returns to its stored state.
    void endWebViewTest(bool restoreServer);
    void setUserFieldsEnabled(bool enabled);

    /// One camera's picture choices on the Device tab.
    struct PictureFields
    {
        QComboBox *deinterlace;
        QComboBox *fieldOrder;
        QComboBox *shape;
        QComboBox *colourSystem;
        QCheckBox *sound;
        QSlider *volume;
    };
    /// The first and the second camera's.
    std::array<PictureFields, 2> pictureFields() const;

    CameraManager *m_cameras;
    HttpServer *m_server;
    QString m_selfUpdateUnavailableReason;
    std::unique_ptr<Ui::SettingsDialog> m_ui;
    QPushButton *m_resetButton = nullptr;
    bool m_defaultsLoaded = false;
    /// A password hash is stored: the empty field stands for it, unchanged.
    bool m_passwordStored = false;
    /// The password field was typed in: OK stores its text.
    bool m_passwordEdited = false;
    QTimer m_testTimer;
    HttpAddressFinder *m_addressFinder = nullptr;
    bool m_serverWasActive = false;
    bool m_testRunning = false;
    MenuDialog *m_menuDialog = nullptr;
};
