// The settings dialog: every user setting except geometry and picture values.
#include "dialogs/settingsdialog.h"

#include "ui_settingsdialog.h"

#include "cameramanager.h"
#include "common/assert.h"
#include "dialogs/menudialog.h"
#include "http/httpaddressfinder.h"
#include "http/httpserver.h"
#include "settings.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QIntValidator>
#include <QHostAddress>
#include <QMessageBox>
#include <QNetworkInterface>
#include <QPushButton>
#include <QStandardPaths>
#include <QSlider>
#include <QUrl>

#include <climits>
#include <cmath>

namespace {

/// Frame sizes the viewer does not offer, though grabbers list them.
bool isLeftOutSize(const QSize &size)
{
    return size == QSize(352, 288) || size == QSize(704, 576) || size == QSize(720, 576);
}

} // namespace

SettingsDialog::SettingsDialog(CameraManager *cameras, HttpServer *server, QWidget *parent)
    : QDialog(parent, Qt::MSWindowsFixedSizeDialogHint)
    , m_cameras(cameras)
    , m_server(server)
    , m_ui(std::make_unique<Ui::SettingsDialog>())
    , m_testTimer(this)
    , m_addressFinder(new HttpAddressFinder(this))
    , m_menuDialog(new MenuDialog(this))
{
    LV_ASSERT(m_cameras && m_server);
    m_ui->setupUi(this);
    m_resetButton = m_ui->dialogButtons->addButton(tr("Reset to defaults"), QDialogButtonBox::ResetRole);

    m_ui->menuMode->addItem(tr("Show menu button"), int(Settings::ShowMenuButton));
    m_ui->menuMode->addItem(tr("Show expanded menu"), int(Settings::ShowExpandedMenu));
    // Wide enough for its longest entry; the dialog grows to make room.
    m_ui->menuMode->setMinimumWidth(m_ui->menuMode->sizeHint().width());
    m_ui->viewMode->addItem(tr("Fit in view"), int(Settings::FitInView));
    m_ui->viewMode->addItem(tr("Scale and crop"), int(Settings::ScaleAndCrop));
    m_ui->webPort->setValidator(new QIntValidator(0, INT_MAX, m_ui->webPort));
    for (const PictureFields &fields : pictureFields()) {
        fields.deinterlace->addItem(tr("Off"), int(picture::DeinterlaceMode::Weave));
        fields.deinterlace->addItem(tr("Blend"), int(picture::DeinterlaceMode::Blend));
        fields.deinterlace->addItem(tr("Bob"), int(picture::DeinterlaceMode::Bob));
        fields.deinterlace->addItem(tr("Motion adaptive"), int(picture::DeinterlaceMode::Adaptive));
        fields.fieldOrder->addItem(tr("Auto"), int(picture::FieldOrderChoice::Auto));
        fields.fieldOrder->addItem(tr("Top first"), int(picture::FieldOrderChoice::TopFirst));
        fields.fieldOrder->addItem(tr("Bottom first"), int(picture::FieldOrderChoice::BottomFirst));
        fields.fieldOrder->addItem(tr("Progressive"), int(picture::FieldOrderChoice::Progressive));
        fields.shape->addItem(tr("Auto"), int(picture::Shape::Auto));
        fields.shape->addItem(tr("16:9"), int(picture::Shape::Wide));
        fields.shape->addItem(tr("Square pixels"), int(picture::Shape::Square));
        fields.colourSystem->addItem(tr("Auto"), int(capture::ColourSystem::Unknown));
        for (const capture::ColourSystem system : capture::colourSystems())
            fields.colourSystem->addItem(capture::nameOf(system), int(system));
    }
    m_ui->recordingPreset->addItem(tr("Archive: lossless (FFV1, FLAC)"), true);
    m_ui->recordingPreset->addItem(tr("Share: small (H.264, AAC)"), false);

    m_testTimer.setSingleShot(true);
    m_testTimer.setInterval(kTestInterval);

    connect(m_ui->dialogButtons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(m_ui->dialogButtons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);
    connect(m_resetButton, &QPushButton::clicked, this, &SettingsDialog::resetToDefaults);
    connect(m_ui->menuMode, qOverload<int>(&QComboBox::currentIndexChanged), this, &SettingsDialog::menuModeChanged);
    connect(m_ui->customMenu, &QPushButton::clicked, this, &SettingsDialog::customizeClicked);
    connect(m_ui->snapsDirBrowse, &QPushButton::clicked, this, &SettingsDialog::browseClicked);
    connect(m_ui->recordingsDirBrowse, &QPushButton::clicked, this, &SettingsDialog::browseRecordingsClicked);
    connect(m_ui->webEnable, &QCheckBox::stateChanged, this, &SettingsDialog::webAccessChanged);
    connect(m_ui->webAuth, &QCheckBox::stateChanged, this, &SettingsDialog::webAuthChanged);
    connect(m_ui->webPass, &QLineEdit::textEdited, this, [this] { m_passwordEdited = true; });
    connect(m_ui->webTest, &QPushButton::clicked, this, &SettingsDialog::testWebView);
    connect(m_addressFinder, &HttpAddressFinder::finished, this, &SettingsDialog::addressFinderFinished);
    connect(&m_testTimer, &QTimer::timeout, this, &SettingsDialog::httpTestTimeout);
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::setSelfUpdateUnavailableReason(const QString &reason)
{
    m_selfUpdateUnavailableReason = reason;
}

// The same dialog object can run many times, so widgets and flags are set anew here. Clearing
// m_defaultsLoaded keeps a reset that was cancelled from affecting a later OK.
int SettingsDialog::exec()
{
    initializeUi(false);
    m_ui->tabs->setCurrentIndex(0);
    m_serverWasActive = false;
    m_testRunning = false;
    m_defaultsLoaded = false;
    return QDialog::exec();
}

void SettingsDialog::initializeUi(bool defaults)
{
    Settings settings;
    m_ui->showTray->setChecked(settings.showTrayIcon(defaults));
    m_ui->fullscr->setChecked(settings.startInFullscreen(defaults));
    m_ui->showCamName->setChecked(settings.alwaysShowCameraName(defaults));
    m_ui->autoUpdate->setChecked(settings.downloadUpdates(defaults));
    // An installation that does not update itself says why, in one line.
    const QString &noUpdates = m_selfUpdateUnavailableReason;
    m_ui->autoUpdate->setEnabled(noUpdates.isEmpty());
    m_ui->autoUpdateNote->setText(noUpdates);
    m_ui->autoUpdateNote->setVisible(!noUpdates.isEmpty());

    const Settings::MenuMode menuMode = settings.menuMode(defaults);
    const int menuModeEntry = m_ui->menuMode->findData(int(menuMode));
    if (menuModeEntry >= 0)
        m_ui->menuMode->setCurrentIndex(menuModeEntry);
    else
        qDebug() << "SettingsDialog: Unknown menu mode:" << int(menuMode);
    menuModeChanged();

    m_menuDialog->setMenuItems(settings.menuItems(defaults));
    m_menuDialog->setHideMenuAutomatically(settings.autoHideMenu(defaults));

    m_ui->snapsDir->setText(QDir::toNativeSeparators(settings.snapshotsPath(defaults)));
    m_ui->recordingsDir->setText(QDir::toNativeSeparators(settings.recordingsPath(defaults)));
    m_ui->camName1->setText(settings.cameraName(0, defaults));
    m_ui->camName2->setText(settings.cameraName(1, defaults));

    fillVideoModes(settings.videoModeIndex(defaults));

    const Settings::ViewMode viewMode = settings.viewMode(defaults);
    const int viewModeEntry = m_ui->viewMode->findData(int(viewMode));
    if (viewModeEntry >= 0)
        m_ui->viewMode->setCurrentIndex(viewModeEntry);
    else
        qDebug() << "SettingsDialog: Unknown view mode:" << int(viewMode);

    m_ui->squareSnapshots->setChecked(settings.squarePixelSnapshots(defaults));
    const std::array<PictureFields, 2> picture = pictureFields();
    for (int camera = 0; camera < int(picture.size()); ++camera) {
        const picture::PictureOptions options = settings.cameraPictureOptions(camera, defaults);
        const PictureFields &fields = picture.at(std::size_t(camera));
        fields.deinterlace->setCurrentIndex(fields.deinterlace->findData(int(options.deinterlace)));
        fields.fieldOrder->setCurrentIndex(fields.fieldOrder->findData(int(options.fieldOrder)));
        fields.shape->setCurrentIndex(fields.shape->findData(int(options.shape)));
        const capture::ColourSystem system = settings.cameraColourSystem(camera, defaults);
        fields.colourSystem->setCurrentIndex(fields.colourSystem->findData(int(system)));
        fields.sound->setChecked(settings.cameraSoundOn(camera, defaults));
        fields.volume->setValue(int(std::lround(settings.cameraVolume(camera, defaults) * 100)));
    }
    m_ui->recordingPreset->setCurrentIndex(m_ui->recordingPreset->findData(settings.archiveRecordings(defaults)));

    m_ui->webPort->setText(QString::number(settings.httpPort(defaults)));
    fillListeningAddresses(settings.httpBindAddress(defaults));
    m_ui->webUser->setText(settings.httpUser(defaults));
    // The password itself is not stored, only its hash: the field stays
    // empty, and says so when there is one to keep.
    m_passwordStored = !settings.httpPasswordHash(defaults).isEmpty();
    m_passwordEdited = false;
    m_ui->webPass->clear();
    m_ui->webPass->setPlaceholderText(m_passwordStored ? tr("(unchanged)") : QString());
    m_ui->webNote->hide();

    m_ui->webAuth->setChecked(settings.httpAuthEnabled(defaults));
    webAuthChanged();
    m_ui->webEnable->setChecked(settings.httpEnabled(defaults));
    webAccessChanged();
}

void SettingsDialog::fillVideoModes(int selectedIndex)
{
    m_ui->videoMode->clear();
    m_ui->videoMode->addItem(tr("Default"), -1);
    const QList<VideoMode> modes = m_cameras->videoModes();
    for (int i = 0; i < modes.size(); ++i) {
        const VideoMode &mode = modes.at(i);
        if (isLeftOutSize(mode.size()))
            continue;
        // The data stays the index in the device's full list.
        m_ui->videoMode->addItem(
            tr("%1x%2, %3 FPS").arg(mode.size().width()).arg(mode.size().height()).arg(mode.frameRate()), i);
    }
    m_ui->videoMode->setCurrentIndex(qMax(m_ui->videoMode->findData(selectedIndex), 0));
}

void SettingsDialog::resetToDefaults()
{
    initializeUi(true);
    // Remembered until OK, because accept() has one more thing to reset that has no widget here.
    // Edits made after the reset do not clear it.
    m_defaultsLoaded = true;
}

void SettingsDialog::setUserFieldsEnabled(bool enabled)
{
    m_ui->webUser->setEnabled(enabled);
    m_ui->webUserLabel->setEnabled(enabled);
    m_ui->webPass->setEnabled(enabled);
    m_ui->webPassLabel->setEnabled(enabled);
}

void SettingsDialog::webAccessChanged()
{
    const bool enabled = m_ui->webEnable->isChecked();
    m_ui->webPort->setEnabled(enabled);
    m_ui->webPortLabel->setEnabled(enabled);
    m_ui->webTest->setEnabled(enabled);
    m_ui->webBind->setEnabled(enabled);
    m_ui->webBindLabel->setEnabled(enabled);
    m_ui->webAuth->setEnabled(enabled);
    // Web access on without a login leaves the user fields as they are: off.
    if (!enabled || m_ui->webAuth->isChecked())
        setUserFieldsEnabled(enabled);
}

// Looking at the login box alone is enough for a user's click, since the box is enabled only while
// web access is on.
void SettingsDialog::webAuthChanged()
{
    setUserFieldsEnabled(m_ui->webAuth->isChecked());
}

void SettingsDialog::menuModeChanged()
{
    m_ui->customMenu->setEnabled(m_ui->menuMode->currentData().toInt() == Settings::ShowExpandedMenu);
}

// The result is not needed: after Cancel the menu dialog still holds its previous values, and
// accept() reads whatever it holds.
void SettingsDialog::customizeClicked()
{
    m_menuDialog->exec();
}

void SettingsDialog::browseClicked()
{
    chooseFolder(m_ui->snapsDir, tr("Snapshots directory"), QStandardPaths::PicturesLocation);
}

void SettingsDialog::browseRecordingsClicked()
{
    chooseFolder(m_ui->recordingsDir, tr("Recordings directory"), QStandardPaths::MoviesLocation);
}

void SettingsDialog::chooseFolder(QLineEdit *field, const QString &title, QStandardPaths::StandardLocation standard)
{
    QString folder = QDir::fromNativeSeparators(field->text());
    if (folder.trimmed().isEmpty() || !QDir(folder).exists())
        folder = QStandardPaths::standardLocations(standard).value(0);
    const QString chosen = QFileDialog::getExistingDirectory(this, title, folder, QFileDialog::ShowDirsOnly);
    if (!chosen.isEmpty())
        field->setText(QDir::toNativeSeparators(chosen));
}

// Text that is no number, including an empty field, gives 0. Above 65535 only the low 16 bits
// remain: 70000 becomes 4464.
quint16 SettingsDialog::typedPort() const
{
    return quint16(m_ui->webPort->text().toUInt());
}

void SettingsDialog::fillListeningAddresses(const QString &stored)
{
    m_ui->webBind->clear();
    m_ui->webBind->addItem(tr("All interfaces"), QString());
    m_ui->webBind->addItem(tr("This computer only"), QStringLiteral("127.0.0.1"));
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (!address.isLoopback() && address.scopeId().isEmpty())
            m_ui->webBind->addItem(address.toString(), address.toString());
    }
    const int entry = m_ui->webBind->findData(stored);
    if (entry >= 0)
        m_ui->webBind->setCurrentIndex(entry);
    else
        m_ui->webBind->setEditText(stored);
}

QString SettingsDialog::chosenListeningAddress() const
{
    const QString text = m_ui->webBind->currentText().trimmed();
    const int entry = m_ui->webBind->findText(text);
    return entry >= 0 ? m_ui->webBind->itemData(entry).toString() : text;
}

bool SettingsDialog::checkWebFields()
{
    QString problem;
    const QString address = chosenListeningAddress();
    if (!address.isEmpty() && QHostAddress(address).isNull()) {
        problem = tr("\"%1\" is not an address of this computer.").arg(address);
    } else if (m_ui->webAuth->isChecked()) {
        const bool noPassword = m_passwordEdited ? m_ui->webPass->text().isEmpty() : !m_passwordStored;
        if (m_ui->webUser->text().trimmed().isEmpty() || noPassword)
            problem = tr("A login needs both a user name and a password.");
    }
    m_ui->webNote->setText(problem);
    m_ui->webNote->setVisible(!problem.isEmpty());
    if (!problem.isEmpty())
        m_ui->tabs->setCurrentWidget(m_ui->webNote->parentWidget());
    return problem.isEmpty();
}

std::array<SettingsDialog::PictureFields, 2> SettingsDialog::pictureFields() const
{
    return {{{m_ui->deinterlace1, m_ui->fieldOrder1, m_ui->shape1, m_ui->colourSystem1, m_ui->sound1, m_ui->volume1},
             {m_ui->deinterlace2, m_ui->fieldOrder2, m_ui->shape2, m_ui->colourSystem2, m_ui->sound2, m_ui->volume2}}};
}

void SettingsDialog::accept()
{
    if (!checkWebFields())
        return; // the dialog stays, saying why
    Settings settings;
    settings.setShowTrayIcon(m_ui->showTray->isChecked());
    settings.setStartInFullscreen(m_ui->fullscr->isChecked());
    settings.setAlwaysShowCameraName(m_ui->showCamName->isChecked());
    settings.setDownloadUpdates(m_ui->autoUpdate->isChecked());
    settings.setMenuMode(Settings::MenuMode(m_ui->menuMode->currentData().toInt()));
    settings.setMenuItems(m_menuDialog->menuItems());
    settings.setAutoHideMenu(m_menuDialog->hideMenuAutomatically());
    settings.setSnapshotsPath(QDir::fromNativeSeparators(m_ui->snapsDir->text()));
    settings.setRecordingsPath(QDir::fromNativeSeparators(m_ui->recordingsDir->text()));
    settings.setCameraName(0, m_ui->camName1->text());
    settings.setCameraName(1, m_ui->camName2->text());
    const QVariant videoMode = m_ui->videoMode->currentData();
    settings.setVideoModeIndex(videoMode.isValid() ? videoMode.toInt() : -1);
    settings.setViewMode(Settings::ViewMode(m_ui->viewMode->currentData().toInt()));
    settings.setSquarePixelSnapshots(m_ui->squareSnapshots->isChecked());
    const std::array<PictureFields, 2> picture = pictureFields();
    for (int camera = 0; camera < int(picture.size()); ++camera) {
        const PictureFields &fields = picture.at(std::size_t(camera));
        picture::PictureOptions options;
        options.deinterlace = picture::DeinterlaceMode(fields.deinterlace->currentData().toInt());
        options.fieldOrder = picture::FieldOrderChoice(fields.fieldOrder->currentData().toInt());
        options.shape = picture::Shape(fields.shape->currentData().toInt());
        settings.setCameraPictureOptions(camera, options);
        settings.setCameraColourSystem(camera, capture::ColourSystem(fields.colourSystem->currentData().toInt()));
        settings.setCameraSoundOn(camera, fields.sound->isChecked());
        settings.setCameraVolume(camera, fields.volume->value() / 100.0);
    }
    settings.setArchiveRecordings(m_ui->recordingPreset->currentData().toBool());
    settings.setHttpEnabled(m_ui->webEnable->isChecked());
    settings.setHttpPort(typedPort());
    settings.setHttpBindAddress(chosenListeningAddress());
    settings.setHttpAuthEnabled(m_ui->webAuth->isChecked());
    if (m_ui->webAuth->isChecked()) {
        settings.setHttpUser(m_ui->webUser->text().trimmed());
        if (m_passwordEdited)
            settings.setHttpPassword(m_ui->webPass->text());
    }
    if (m_defaultsLoaded)
        settings.setShowNotification(Settings::StayInSystemTray, true);

    // The caller restarts or stops the web server from what was just stored.
    endWebViewTest(false);
    QDialog::accept();
}

// Escape and the window's close button end up here as well, so a running test is also ended on
// those paths.
void SettingsDialog::reject()
{
    endWebViewTest(true);
    QDialog::reject();
}

void SettingsDialog::endWebViewTest(bool restoreServer)
{
    bool ended = false;
    if (m_addressFinder->state() != HttpAddressFinder::Idle) {
        // Closed from the window frame while the finder ran.
        m_addressFinder->abort();
        setEnabled(true);
        ended = true;
    }
    if (m_testRunning) {
        m_server->abort();
        m_testTimer.stop();
        m_testRunning = false;
        ended = true;
    }
    if (ended && restoreServer && m_serverWasActive)
        m_server->start(0);
}

void SettingsDialog::testWebView()
{
    if (!m_testRunning)
        m_serverWasActive = m_server->isActive();
    if (m_server->isActive())
        m_server->abort();
    m_testTimer.stop();
    m_testRunning = false;

    if (m_addressFinder->start(typedPort())) {
        setEnabled(false);
        return;
    }
    if (m_serverWasActive)
        m_server->start(0);
    QMessageBox::critical(this, tr("Error"), tr("Unable to start local server."), QMessageBox::Ok);
}

void SettingsDialog::addressFinderFinished()
{
    setEnabled(true);
    QString address = m_addressFinder->externalAddresses().value(0);
    const bool localOnly = address.isEmpty();
    if (localOnly)
        address = m_addressFinder->localAddresses().value(0);

    if (address.isEmpty()) {
        if (m_serverWasActive)
            m_server->start(0);
        QMessageBox::warning(this, tr("Error"),
                             tr("Unable to determine suitable network address. Contact your network administrator "
                                "for details."),
                             QMessageBox::Ok);
        return;
    }

    const quint16 port = typedPort();
    m_server->start(port); // an explicit port runs without a login
    m_testRunning = true;
    if (localOnly) {
        QMessageBox::warning(
            this, tr("Warning"),
            tr("Unable to determine external network address of your computer.\n\nAfter closing this message your "
               "browser will be opened using local address, which is not suitable for accessing web-view from "
               "Internet and can be used only for connections inside your local network.\n\nContact your network "
               "administrator or Internet provider for details about setting up network parameters in order to "
               "allow external connections."),
            QMessageBox::Ok);
    }
    // The dialog may have been closed while the message was up.
    if (!m_testRunning)
        return;
    QDesktopServices::openUrl(
        QUrl(port == 80 ? QStringLiteral("http://") + address : QStringLiteral("http://%1:%2").arg(address).arg(port)));
    // Counted from the browser's start, not from the message's; unless "Test"
    // was pressed again meanwhile.
    if (m_testRunning)
        m_testTimer.start();
}

void SettingsDialog::httpTestTimeout()
{
    if (!m_testRunning)
        return;
    m_server->abort();
    m_testRunning = false;
    if (m_serverWasActive)
        m_server->start(0);
}
