#ifndef QV_TESTS_WINDOWS_WINHOST_LINKED_H
#define QV_TESTS_WINDOWS_WINHOST_LINKED_H

/* PRINT, REPRINT, OPEN, CLOSE, VOID, ELIGIBILITY, CHECKSTATUS, GETSUPPORT, VERSION: the addresses
 * the import library's bindings lead to. */
void LinkedExports(const void* aExports[9]);
enum { kPrint, kReprint, kOpen, kClose, kVoid, kEligibility, kCheckStatus, kGetSupport, kVersion };

#endif
