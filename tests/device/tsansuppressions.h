#pragma once

// ThreadSanitizer suppressions for the capture tests; include in exactly one
// source file of a test.
//
// Qt itself is not built with the sanitizer: its mutexes (futex based), its
// event queue and QByteArray's out-of-line reference counting synchronise
// threads in code the sanitizer cannot see. Reports raised from inside Qt, and
// the read of an event's type after Qt handed a posted event to its receiver's
// thread, are therefore not ours to judge. Our own locking uses standard
// mutexes, which the sanitizer sees.
extern "C" const char *__tsan_default_suppressions()
{
    return "called_from_lib:libQt5Core.so.5\n"
           "called_from_lib:libQt5Test.so.5\n"
           "race:QEvent::type\n";
}
