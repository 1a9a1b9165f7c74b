#pragma once
// What the issuing and maintenance flows share: the server, the vouchers of this run and the
// run's settings.
#include <string>

#include "tools/simulator/SimServer.h"
#include "tools/simulator/SimVoucherBook.h"

struct SimSettings {
  SimVoucherFormat fVoucherFormat = SimVoucherFormat::vf_Pdf;
  int fAutoSubmitMs = -1;  // -1: the page waits for the shopper
};

struct SimService {
  SimServer& fServer;
  SimVoucherBook& fVouchers;
  SimSettings fSettings;

  // https://127.0.0.1:PORT, where the pages are served
  std::string BaseUrl() const { return "https://127.0.0.1:" + std::to_string(fServer.Port()); }
  std::string SupportUrl() const { return BaseUrl() + "/support"; }
  // The voucher format for a reply of aType: a voucher scenario, else aDefault.
  SimVoucherFormat FormatFor(const std::string& aType, SimVoucherFormat aDefault) {
    auto s = fServer.Scenarios().TakeShaping(aType, SimAction::sa_Voucher);
    if (!s) return aDefault;
    return s->fText == "text" ? SimVoucherFormat::vf_Text : SimVoucherFormat::vf_Pdf;
  }
  bool Shaped(const std::string& aType, SimAction aAction) {
    return fServer.Scenarios().TakeShaping(aType, aAction).has_value();
  }
};

// SetTaxFree, the shopper page and CommitTaxFree.
void SimRegisterIssuing(SimService& aService);
// ReprintTaxFree, VoidTaxFree, GetTaxFreeStatus, GetSupport and the support page.
void SimRegisterMaintenance(SimService& aService);
