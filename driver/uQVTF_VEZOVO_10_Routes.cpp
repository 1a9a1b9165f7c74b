// kTaxFree_VEZOVO: the engine's dispatch table (which handler each message type runs, in which
// state), and the two messages that end any exchange (Error, Close).
#include "base/uQV_Base.h"
#include "driver/uQVTF_VEZOVO_10.h"
#include "io/uQVIOHandler.h"

void kTaxFree_VEZOVO::RegisterRoutes() {
  using S = QvVezovoExchange::State;
  using O = QvVezovoExchange::Outcome;
  using Datas = nlohmann::ordered_json;
  QvVezovoExchange& e = *fEngine;
  auto reply = [this](void (kTaxFree_VEZOVO::*aHandler)(const Datas&)) {
    return QvVezovoExchange::Route{{S::AwaitingReply}, true, O::Reply, S::Ending, nullptr, "", 0,
                                   [this, aHandler](const Datas& aDatas) { (this->*aHandler)(aDatas); }};
  };
  e.Handle("GetStoreConfig", reply(&kTaxFree_VEZOVO::HandleGetStoreConfig));
  e.Handle("ReprintTaxFree", reply(&kTaxFree_VEZOVO::HandleReprintTaxFree));
  e.Handle("VoidTaxFree", reply(&kTaxFree_VEZOVO::HandleVoidTaxFree));
  e.Handle("GetTaxFreeStatus", reply(&kTaxFree_VEZOVO::HandleGetTaxFreeStatus));
  e.Handle("GetSupport", reply(&kTaxFree_VEZOVO::HandleGetSupport));

  // Issuing: the SetTaxFree reply hands the exchange to the shopper form, taking the pre-started
  // helper in the same step; TaxFreeRefund hands it to the commit, which the engine keeps for its
  // one retry and sends; the commit's reply ends it.
  e.Handle("SetTaxFree", {{S::AwaitingReply}, true, O::Reply, S::ShopperForm,
                          [this] {
                            fFormInHand = std::move(fShopperForm);
                            return std::string();
                          },
                          "", 0, [this](const Datas& aDatas) { HandleSetTaxFree(aDatas); }});
  e.Handle("TaxFreeRefund", {{S::ShopperForm}, true, O::Reply, S::AwaitingCommit,
                             [this] { return BuildCommitTaxFree(fCommitFiscalNumber, VezovoSocketID()); },
                             "CommitTaxFree", static_cast<uint32_t>(EffectiveReplyTimeout(kCommitTaxFreeTimeout)),
                             nullptr});
  e.Handle("CommitTaxFree", {{S::AwaitingCommit}, true, O::Reply, S::Ending, nullptr, "", 0,
                             [this](const Datas& aDatas) { HandleCommitTaxFree(aDatas); }});

  // The service's refusal and its close end whatever exchange is in flight.
  const std::vector<S> any{S::AwaitingReply, S::ShopperForm, S::AwaitingCommit};
  e.Handle("Error", {any, false, O::ServiceError, S::Ending, nullptr, "", 0,
                     [this](const Datas& aDatas) { HandleError(aDatas); }});
  e.Handle("Close", {any, false, O::Closed, S::Ending, nullptr, "", 0, [this](const Datas&) { HandleClose(); }});

  e.OnSocketId([this](const std::string& aId) {
    std::lock_guard<std::mutex> lock(fConfigLock);
    fVezovoSocketID = aId;
  });
}

void kTaxFree_VEZOVO::HandleClose() {
  const std::string message = "User aborted Tax Free processing";
  fIOHandler->SetCustomError(-3, message);
  fIOHandler->WriteLog(let_error, message, message);
}

void kTaxFree_VEZOVO::HandleError(const nlohmann::ordered_json& aDatas) {
  const nlohmann::json datas(aDatas);
  const std::string code = tQV_JSONUtils::GetString(datas, "code");
  const std::string description = tQV_JSONUtils::GetString(datas, "description");
  fIOHandler->SetCustomError(-10, description + "[" + code + "]");
}
