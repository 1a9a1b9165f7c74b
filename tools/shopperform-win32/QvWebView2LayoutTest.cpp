// Checks that the declared COM interfaces put each method the form calls in the vtable slot the
// runtime has it in (IUnknown's three first, then the documented declaration order). A missing or
// misplaced declaration would otherwise call the wrong method without a word.
#include <cstdio>
#include <cstring>

#include "tools/shopperform-win32/QvWebView2.h"

namespace {

// The vtable slot of a virtual member function (Itanium C++ ABI, which MinGW's g++ follows: a
// pointer to a virtual member holds 1 + the slot's byte offset).
template <class M>
long SlotOf(M aMember) {
  // An Itanium pointer to member function is two words, the function word and the this-adjustment;
  // the reading below relies on that shape, so any other layout stops the build instead of giving
  // wrong slots.
  static_assert(sizeof(M) == 2 * sizeof(void*), "unexpected member-pointer layout");
  // memcpy reads the member pointer's representation without a cast between unrelated types.
  unsigned char bytes[sizeof(M)];
  std::memcpy(bytes, &aMember, sizeof(M));
  long value = 0;
  // Only the leading sizeof(long) bytes of the function word are read; on little-endian x86 they
  // hold the low part of 1 + the byte offset, which for offsets this small is the whole value.
  std::memcpy(&value, bytes, sizeof(long));
  // Worked example on 64-bit: slot 3 sits at byte offset 24, the member pointer holds 25, and (25
  // - 1) / 8 gives 3; on 32-bit the offset is 12, the pointer holds 13, and (13 - 1) / 4 gives 3
  // as well.
  return (value - 1) / static_cast<long>(sizeof(void*));
}

// One checked method: its label for the report, the slot its declaration gives it, and the slot
// the runtime calls it through.
struct Slot {
  const char* Name;
  long Actual;
  long Expected;
};

}  // namespace

int main() {
  // Expected slots count from 0, with 0 to 2 taken by QueryInterface, AddRef and Release, and each
  // numbered interface continues from the one it extends (Environment ends at 7, Environment2
  // starts at 8). The entry cast to a member pointer of ICoreWebView2Environment10 reads
  // CreateCoreWebView2Controller through the most derived interface, so it checks that the
  // inherited method keeps slot 3 there.
  const Slot slots[] = {
      {"Environment::CreateCoreWebView2Controller", SlotOf(&ICoreWebView2Environment::CreateCoreWebView2Controller), 3},
      {"Environment::remove_NewBrowserVersionAvailable",
       SlotOf(&ICoreWebView2Environment::remove_NewBrowserVersionAvailable), 7},
      {"Environment2::CreateWebResourceRequest", SlotOf(&ICoreWebView2Environment2::CreateWebResourceRequest), 8},
      {"Environment3::CreateCoreWebView2PointerInfo", SlotOf(&ICoreWebView2Environment3::CreateCoreWebView2PointerInfo),
       10},
      {"Environment4::GetAutomationProviderForWindow",
       SlotOf(&ICoreWebView2Environment4::GetAutomationProviderForWindow), 11},
      {"Environment5::remove_BrowserProcessExited", SlotOf(&ICoreWebView2Environment5::remove_BrowserProcessExited), 13},
      {"Environment6::CreatePrintSettings", SlotOf(&ICoreWebView2Environment6::CreatePrintSettings), 14},
      {"Environment7::get_UserDataFolder", SlotOf(&ICoreWebView2Environment7::get_UserDataFolder), 15},
      {"Environment8::GetProcessInfos", SlotOf(&ICoreWebView2Environment8::GetProcessInfos), 18},
      {"Environment9::CreateContextMenuItem", SlotOf(&ICoreWebView2Environment9::CreateContextMenuItem), 19},
      {"Environment10::CreateCoreWebView2ControllerOptions",
       SlotOf(&ICoreWebView2Environment10::CreateCoreWebView2ControllerOptions), 20},
      {"Environment10::CreateCoreWebView2ControllerWithOptions",
       SlotOf(&ICoreWebView2Environment10::CreateCoreWebView2ControllerWithOptions), 21},
      {"Environment10::CreateCoreWebView2CompositionControllerWithOptions",
       SlotOf(&ICoreWebView2Environment10::CreateCoreWebView2CompositionControllerWithOptions), 22},
      {"Environment10::CreateCoreWebView2Controller (inherited)",
       SlotOf(static_cast<HRESULT (STDMETHODCALLTYPE ICoreWebView2Environment10::*)(
                  HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*)>(
           &ICoreWebView2Environment10::CreateCoreWebView2Controller)),
       3},
      {"ControllerOptions::get_ProfileName", SlotOf(&ICoreWebView2ControllerOptions::get_ProfileName), 3},
      {"ControllerOptions::get_IsInPrivateModeEnabled", SlotOf(&ICoreWebView2ControllerOptions::get_IsInPrivateModeEnabled),
       5},
      {"ControllerOptions::put_IsInPrivateModeEnabled", SlotOf(&ICoreWebView2ControllerOptions::put_IsInPrivateModeEnabled),
       6},
      {"Controller::put_IsVisible", SlotOf(&ICoreWebView2Controller::put_IsVisible), 4},
      {"Controller::put_Bounds", SlotOf(&ICoreWebView2Controller::put_Bounds), 6},
      {"Controller::Close", SlotOf(&ICoreWebView2Controller::Close), 24},
      {"Controller::get_CoreWebView2", SlotOf(&ICoreWebView2Controller::get_CoreWebView2), 25},
      {"WebView::get_Source", SlotOf(&ICoreWebView2::get_Source), 4},
      {"WebView::Navigate", SlotOf(&ICoreWebView2::Navigate), 5},
      {"WebView::add_NavigationStarting", SlotOf(&ICoreWebView2::add_NavigationStarting), 7},
      {"WebView::add_NavigationCompleted", SlotOf(&ICoreWebView2::add_NavigationCompleted), 15},
      {"WebView::add_ProcessFailed", SlotOf(&ICoreWebView2::add_ProcessFailed), 25},
      {"WebView::Reload", SlotOf(&ICoreWebView2::Reload), 31},
      {"WebView::GoForward", SlotOf(&ICoreWebView2::GoForward), 41},
      {"WebView::OpenDevToolsWindow", SlotOf(&ICoreWebView2::OpenDevToolsWindow), 51},
      {"WebView::add_WindowCloseRequested", SlotOf(&ICoreWebView2::add_WindowCloseRequested), 59},
      {"WebView::remove_WindowCloseRequested", SlotOf(&ICoreWebView2::remove_WindowCloseRequested), 60},
      {"NavigationStartingEventArgs::get_Uri", SlotOf(&ICoreWebView2NavigationStartingEventArgs::get_Uri), 3},
      {"NavigationStartingEventArgs::put_Cancel", SlotOf(&ICoreWebView2NavigationStartingEventArgs::put_Cancel), 8},
      {"NavigationCompletedEventArgs::get_IsSuccess", SlotOf(&ICoreWebView2NavigationCompletedEventArgs::get_IsSuccess), 3},
      {"NavigationCompletedEventArgs::get_WebErrorStatus",
       SlotOf(&ICoreWebView2NavigationCompletedEventArgs::get_WebErrorStatus), 4},
      {"ProcessFailedEventArgs::get_ProcessFailedKind",
       SlotOf(&ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind), 3},
      {"EnvironmentOptions::get_AdditionalBrowserArguments",
       SlotOf(&ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments), 3},
      {"EnvironmentOptions::get_Language", SlotOf(&ICoreWebView2EnvironmentOptions::get_Language), 5},
      {"EnvironmentOptions::get_TargetCompatibleBrowserVersion",
       SlotOf(&ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion), 7},
      {"EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount",
       SlotOf(&ICoreWebView2EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount), 10},
      {"EnvironmentCompletedHandler::Invoke",
       SlotOf(&ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::Invoke), 3},
      {"WindowCloseRequestedEventHandler::Invoke", SlotOf(&ICoreWebView2WindowCloseRequestedEventHandler::Invoke), 3},
  };
  // Every entry is checked rather than stopping at the first mismatch, so one run lists each
  // misplaced declaration.
  int failures = 0;
  for (const Slot& slot : slots) {
    if (slot.Actual == slot.Expected) continue;
    std::printf("%s: slot %ld, expected %ld\n", slot.Name, slot.Actual, slot.Expected);
    ++failures;
  }
  // The total comes from the table's size, so an added entry is counted with no other edit.
  std::printf("%d of %u vtable slots wrong\n", failures, static_cast<unsigned>(sizeof slots / sizeof slots[0]));
  // Any wrong slot gives status 1, which fails the test run.
  return failures == 0 ? 0 : 1;
}
