# Web access: message model, server, connections and senders.
lumivane_add_test(HttpMessageTest SOURCES http/tst_httpmessage.cpp)
