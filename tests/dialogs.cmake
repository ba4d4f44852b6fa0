# Dialogs: the message and about dialogs, the on-screen menu dialog and the settings
# dialog with its web view test.
lumivane_add_test(tst_dialogs SOURCES dialogs/tst_dialogs.cpp)
lumivane_add_test(tst_menudialog SOURCES dialogs/tst_menudialog.cpp dialogs/dialogtestsupport.h)
# In the running viewer under Xvfb; the web server's connections run on threads of their own.
lumivane_add_test(tst_settingsdialog GUI THREADED SOURCES dialogs/tst_settingsdialog.cpp dialogs/dialogtestsupport.h
    http/addressechoserver.h http/httptestsupport.h)
