#pragma once
// Simulated fiscal printers behind an OPOS control library (QvOposSimulator.so, loaded by the
// fiscal printer channel as any control library is: platform/QvOposControl.h). Each printer is
// registered under a logical device name, as an OPOS service object is; a control opens it by
// that name. A test links the library too, registers its printers and looks at them; the channel
// loading the same file finds the same printers. The
// printer keeps the state a real one reports (receipt state, day, training mode, paper, cover,
// fiscal memory, date), answers with OPOS result and extended codes and an error string, and
// writes what it prints into a journal.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct QvSimulatedFailure {
  int32_t ResultCode = 0;
  int32_t ExtendedCode = 0;
  std::string ErrorString;
};

class QvSimulatedFiscalPrinter {
public:
  QvSimulatedFiscalPrinter();

  // Conditions of the hardware.
  void SetCoverOpen(bool aValue);
  void SetRecEmpty(bool aValue);
  void SetRecNearEnd(bool aValue);
  void SetRemainingFiscalMemory(int32_t aValue);
  // What GetDate answers from now on (normally the text of the last SetDate).
  void SetDateText(const std::string& aValue);
  // What GetData answers for a data item; other items are refused as illegal.
  void SetDataItem(int32_t aItem, const std::string& aValue);
  // The next call of aMethod (a method name such as "PrintRecItem") fails with aFailure.
  void FailNext(const std::string& aMethod, const QvSimulatedFailure& aFailure);
  // The next call of aMethod raises an exception with aMessage, as a control object that breaks
  // down does (std::runtime_error).
  void RaiseNext(const std::string& aMethod, const std::string& aMessage);

  // What was printed, one entry per printed line.
  std::vector<std::string> Journal() const;
  // Every method call as the control received it: name and arguments, amounts in ten-thousandths.
  std::vector<std::string> Calls() const;
  bool Claimed() const;
  bool Enabled() const;
  int32_t State() const;

private:
  friend class QvSimulatedControl;
  mutable std::mutex fLock;
  bool fCoverOpen = false;
  bool fRecEmpty = false;
  bool fRecNearEnd = false;
  bool fDayOpened = false;
  bool fTraining = false;
  int32_t fRemainingFiscalMemory = 1000;
  int32_t fState = 1;  // monitor
  std::string fDateText;
  std::map<int32_t, std::string> fDataItems;
  std::map<std::string, std::deque<QvSimulatedFailure>> fFailures;
  std::map<std::string, std::deque<std::string>> fRaises;
  std::vector<std::string> fJournal;
  std::vector<std::string> fCalls;
  const void* fClaimedBy = nullptr;
  bool fEnabled = false;
  int64_t fReceiptTotal = 0;
  int64_t fReceiptPaid = 0;
  int32_t fReceiptNumber = 0;
};

// Registers a printer under aDeviceName (replacing one of that name) and returns it.
std::shared_ptr<QvSimulatedFiscalPrinter> QvAddSimulatedFiscalPrinter(const std::string& aDeviceName);
void QvRemoveSimulatedFiscalPrinter(const std::string& aDeviceName);
// A control object over the registered printers (what the library's exports drive).
class QvOposFiscalPrinter;
std::unique_ptr<QvOposFiscalPrinter> QvCreateSimulatedFiscalPrinterControl();
