#pragma once

#include "application.h"
#include "widgets/mainwindow.h"

#include "common/utils.h"

#include <QFile>
#include <QString>
#include <QtTest>

#include <vector>

// Shared by the tests that run the whole viewer in their own process on the
// virtual grabber (the main window, the on-screen menu, the settings dialog).
namespace testing {

/// Runs the test object `Test` (constructed with the application) inside an
/// Application started with the virtual grabber; the command line's own
/// arguments go to Qt Test.
template <typename Test> int runInViewer(int argc, char *argv[])
{
    std::vector<char *> args(argv, argv + argc);
    static char virtualGrabber[] = "-virtual-grabber";
    args.insert(args.begin() + 1, virtualGrabber);
    int count = int(args.size());
    Application app(count, args.data());
    Test test(&app);
    std::vector<char *> testArgs(argv, argv + argc);
    return QTest::qExec(&test, int(testArgs.size()), testArgs.data());
}

/// What the program hands a main window, without a snapshot schedule: for a
/// second window beside the program's own.
inline MainWindow::Context windowContext(const Application &app)
{
    MainWindow::Context context;
    context.cameras = app.cameraManager();
    context.httpServer = app.httpServer();
    return context;
}

/// The program's log file as it stands.
inline QString viewerLog()
{
    QFile log(utils::dataDirectoryPath() + "/" + utils::programBaseName().toLower() + ".log");
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

} // namespace testing
