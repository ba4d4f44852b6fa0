# Dialogs: the on-screen menu dialog and the settings dialog with its web view test.
lumivane_add_test(tst_menudialog SOURCES dialogs/tst_menudialog.cpp dialogs/dialogtestsupport.h)
