#pragma once
// Message handling of the simulator: one handler per request Type. A handler returns the
// messages to send back, in order; an unknown Type gets an Error reply.
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

struct SimRequest {
  std::string fType;
  nlohmann::ordered_json fMessage;  // the whole message as received
  std::string fSocketId;    // the connection's VezovoSocketID
  int fConnectionId = 0;
};

using SimReplies = std::vector<nlohmann::ordered_json>;
using SimHandler = std::function<SimReplies(const SimRequest&)>;

class SimDispatcher {
public:
  void Register(const std::string& aType, SimHandler aHandler) { fHandlers[aType] = std::move(aHandler); }
  SimReplies Dispatch(const SimRequest& aRequest) const;

  // {"Type":..,"Datas":..,"VezovoSocketID":..}
  static nlohmann::ordered_json Envelope(const std::string& aType, nlohmann::ordered_json aDatas, const std::string& aSocketId);
  static nlohmann::ordered_json ErrorReply(const std::string& aCode, const std::string& aDescription,
                                   const std::string& aSocketId);

private:
  std::map<std::string, SimHandler> fHandlers;
};

// GetStoreConfig: answers aConfig.
void SimRegisterStoreConfig(SimDispatcher& aDispatcher, nlohmann::ordered_json aConfig);
