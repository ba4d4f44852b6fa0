# Utilities (tests/utils/): image operations.
lumivane_add_test(tst_imageutils SOURCES utils/tst_imageutils.cpp)
