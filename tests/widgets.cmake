# The desktop: OpenGL video view, main window, status screens, snapshots.
lumivane_add_test(tst_viewer GUI SOURCES widgets/tst_viewer.cpp widgets/screenshots.h)
lumivane_add_test(tst_statusscreens SOURCES widgets/tst_statusscreens.cpp)
# The program as a child process on the same X display.
lumivane_add_test(tst_viewerprocess GUI SOURCES widgets/tst_viewerprocess.cpp widgets/screenshots.h)
add_dependencies(tst_viewerprocess lumivane)
# The on-screen menu on the live picture, driven with the real X pointer.
lumivane_add_test(tst_viewermenu GUI SOURCES widgets/tst_viewermenu.cpp widgets/screenshots.h)
# The updater's waiting window.
lumivane_add_test(tst_updaterwindow GUI SOURCES widgets/tst_updaterwindow.cpp widgets/screenshots.h)
# The view's deinterlacing, field rate and shape, read back from the X screen.
lumivane_add_test(tst_videowidget GUI SOURCES widgets/tst_videowidget.cpp widgets/screenshots.h
    LIBS lumivane_test_support)
