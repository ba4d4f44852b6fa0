# The on-screen display: controller, layers, items, text and the menu layouts, on a GL widget.
lumivane_add_test(tst_osd GUI SOURCES osd/tst_osd.cpp)
