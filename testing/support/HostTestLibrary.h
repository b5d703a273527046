// Test support: the library that a host test program loads at run time, the test copy of the
// production library or of the checked one. A one-line file of the program's own names it
// (zorv_skiv_add_host_test), so that the two programs share the objects of their tests.
#ifndef ZORV_SKIV_TESTING_SUPPORT_HOSTTESTLIBRARY_H
#define ZORV_SKIV_TESTING_SUPPORT_HOSTTESTLIBRARY_H

extern const char kHostTestLibrary[];

#endif  // ZORV_SKIV_TESTING_SUPPORT_HOSTTESTLIBRARY_H
