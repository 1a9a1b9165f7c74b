// Stand-in for the generic receipt-printer driver library. The tax-free driver only loads it and
// keeps it loaded; printing goes through the printer manager, which names it in its commands.
// It answers a version text and nothing else.
#define QVRP_EXPORT extern "C" __attribute__((visibility("default")))

QVRP_EXPORT const char* QVRP_GENERIC_10_Version() { return "QVRP_GENERIC_10 stand-in 1.0"; }
