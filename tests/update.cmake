# Updates: the bundle file, the release tool and signatures.
lumivane_add_test(tst_bundlefile SOURCES update/tst_bundlefile.cpp)
