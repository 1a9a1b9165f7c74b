/*
 * Routes each request to the handler registered for its Type and wraps answers in the
 * Type/Datas/VezovoSocketID envelope. An unknown Type gets a single E90 error. A handler that
 * throws gets a single E99 error instead of its replies.
 */
#include "tools/simulator/SimDispatcher.h"

#include <exception>

nlohmann::ordered_json SimDispatcher::Envelope(const std::string& aType, nlohmann::ordered_json aDatas, const std::string& aSocketId) {
  // ordered_json keeps the keys in the order they are set here.
  nlohmann::ordered_json m = nlohmann::ordered_json::object();
  m["Type"] = aType;
  m["Datas"] = std::move(aDatas);
  m["VezovoSocketID"] = aSocketId;
  return m;
}

nlohmann::ordered_json SimDispatcher::ErrorReply(const std::string& aCode, const std::string& aDescription,
                                         const std::string& aSocketId) {
  return Envelope("Error", nlohmann::ordered_json{{"code", aCode}, {"description", aDescription}}, aSocketId);
}

SimReplies SimDispatcher::Dispatch(const SimRequest& aRequest) const {
  auto it = fHandlers.find(aRequest.fType);
  if (it == fHandlers.end()) {
    return {ErrorReply("E90", "Unknown message type '" + aRequest.fType + "'", aRequest.fSocketId)};
  }
  try {
    return it->second(aRequest);
  } catch (const std::exception& e) {  // one bad request must not stop the service
    return {ErrorReply("E99", std::string("Internal error: ") + e.what(), aRequest.fSocketId)};
  }
}

void SimRegisterStoreConfig(SimDispatcher& aDispatcher, nlohmann::ordered_json aConfig) {
  // The configuration moves into the handler once and is copied into every reply.
  aDispatcher.Register("GetStoreConfig", [config = std::move(aConfig)](const SimRequest& r) {
    return SimReplies{SimDispatcher::Envelope("GetStoreConfig", config, r.fSocketId)};
  });
}
