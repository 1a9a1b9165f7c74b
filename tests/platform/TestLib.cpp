// Loaded by the platform tests to prove the look-up beside our own module.
extern "C" int QvTestLibValue() { return 42; }
