# Web access: message model, server, connections and senders.
lumivane_add_test(tst_httpmessage SOURCES http/tst_httpmessage.cpp)
lumivane_add_test(tst_httpserver SOURCES http/tst_httpserver.cpp http/httptestsupport.h http/rawclient.h http/requiredtool.h THREADED
    LIBS lumivane_test_support)
lumivane_add_test(tst_httppages SOURCES http/tst_httppages.cpp http/httptestsupport.h THREADED)
lumivane_add_test(tst_httpstream SOURCES http/tst_httpstream.cpp http/httptestsupport.h http/rawclient.h http/requiredtool.h THREADED
    LIBS lumivane_test_support)
lumivane_add_test(tst_httpframecache SOURCES http/tst_httpframecache.cpp http/httptestsupport.h THREADED)
lumivane_add_test(tst_httpbrowser SOURCES http/tst_httpbrowser.cpp http/httptestsupport.h http/requiredtool.h)
lumivane_add_test(tst_httpaddressfinder SOURCES http/tst_httpaddressfinder.cpp http/addressechoserver.h http/httptestsupport.h THREADED
    LIBS lumivane_test_support)
