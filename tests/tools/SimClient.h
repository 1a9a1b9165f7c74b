#pragma once
// The till's and the shopper's side of the simulator, for tests: a WebSocket client on a
// simulator, an HTTPS client for its pages, and the issuing flow from SetTaxFree to the voucher.
#include <nlohmann/json.hpp>

#include <string>

#include "tests/tools/SimulatorProcess.h"
#include "tests/tools/WscRecorder.h"

// A connected client with its recorder; the recorder outlives the client.
struct SimClient {
  explicit SimClient(const SimulatorProcess& aSim);
  // Sends aText and waits for the next message; null json when none came in time.
  nlohmann::ordered_json Ask(const std::string& aText, std::chrono::milliseconds aTimeout = std::chrono::seconds(10));
  // Waits for message number aIndex (from 0) and parses it; null json when it does not come.
  nlohmann::ordered_json Message(std::size_t aIndex, std::chrono::milliseconds aTimeout = std::chrono::seconds(10));
  std::size_t Count() const { return fRec.Count("message"); }

  // Set before the client exists: a new client loads the trusted certificates on its own thread.
  bool fTrusted;
  WscRecorder fRec;
  QvWebSocketClient fClient;
  bool fConnected = false;
};

struct HttpAnswer {
  long fStatus = 0;  // 0: no answer
  std::string fLocation;
  std::string fBody;
};

// HTTPS to the simulator, trusting its certificate only; redirects are not followed.
HttpAnswer HttpsGet(const SimulatorProcess& aSim, const std::string& aUrl);
HttpAnswer HttpsPost(const SimulatorProcess& aSim, const std::string& aUrl, const std::string& aFormBody);

// A SetTaxFree text as the driver writes it, with a shopper, two articles of one sale and the
// redirect address aRedirect (JSON-escaped already).
std::string SetTaxFreeText(const std::string& aRedirect = R"(https:\/\/www.example.invalid\/taxfree\/done\/)");
std::string CommitTaxFreeText(const std::string& aSocketId);

// What one issuing left behind.
struct SimIssued {
  nlohmann::ordered_json fSetTaxFree;     // the SetTaxFree reply
  HttpAnswer fPost;               // the form's submission
  nlohmann::ordered_json fRefund;         // the message that came after the submission
  nlohmann::ordered_json fCommit;         // the CommitTaxFree reply (null when none came)
  std::string Number() const { return fCommit["Datas"]["voucherNumber"].get<std::string>(); }
};

// SetTaxFree, the page submitted with aFormBody (the prefilled values when empty), and, when a
// TaxFreeRefund came, CommitTaxFree. Waits aCommitWait for the commit's reply.
SimIssued SimIssue(SimClient& aClient, const SimulatorProcess& aSim, const std::string& aFormBody = "",
                   std::chrono::milliseconds aCommitWait = std::chrono::seconds(10));

std::string DecodeBase64(const std::string& aText);
