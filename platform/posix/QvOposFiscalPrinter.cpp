#include "platform/QvOposFiscalPrinter.h"

#include "platform/QvSimulatedFiscalPrinter.h"

// No OPOS runtime exists here: the control drives the simulated fiscal printers.
std::unique_ptr<QvOposFiscalPrinter> QvCreateOposFiscalPrinter() { return QvCreateSimulatedFiscalPrinterControl(); }
