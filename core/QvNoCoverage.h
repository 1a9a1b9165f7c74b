#pragma once
// QV_NO_COVERAGE: a function the fuzz targets' coverage instrumentation leaves out. That
// instrumentation turns every comparison into a call; in a loop over every character of every
// request and answer (the UTF conversions, escaping) those calls cost more than the rest of an
// exports call, and the branches of such a loop tell the fuzzer nothing about the code that reads
// the request. AddressSanitizer and UndefinedBehaviorSanitizer still check these functions; their
// own tests cover them.
#if defined(__clang__)
#define QV_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define QV_NO_COVERAGE
#endif
