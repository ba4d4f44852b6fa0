# Web access: message model, server, connections and senders.
lumivane_add_test(HttpMessageTest SOURCES http/tst_httpmessage.cpp)
lumivane_add_test(HttpServerTest SOURCES http/tst_httpserver.cpp http/httptestsupport.h THREADED)
lumivane_add_test(HttpPagesTest SOURCES http/tst_httppages.cpp http/httptestsupport.h THREADED)
lumivane_add_test(HttpStreamTest SOURCES http/tst_httpstream.cpp http/httptestsupport.h device/fakevideodevice.h THREADED)
lumivane_add_test(HttpFrameCacheTest SOURCES http/tst_httpframecache.cpp http/httptestsupport.h THREADED)
lumivane_add_test(HttpBrowserTest SOURCES http/tst_httpbrowser.cpp http/httptestsupport.h)
