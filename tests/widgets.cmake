# The desktop: OpenGL video view, main window, status screens, snapshots, dialogs.
lumivane_add_test(tst_viewer GUI SOURCES widgets/tst_viewer.cpp widgets/screenshots.h)
