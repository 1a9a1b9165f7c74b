#pragma once
// A small real HTTP/1.1 server on 127.0.0.1 (ephemeral port) for the HTTP channel tests. Runs on
// its own thread; keeps connections alive like an ordinary server. Routes:
//   /echo          200, body lists what the request carried (body, X-Test, Authorization, Content-Type)
//   /status/<n>    status n with body "status <n>"
//   /basic         200 "basic ok" with Basic credentials kUser:kPassword, else 401 with a Basic challenge
//   /digest        200 "digest ok" with a valid Digest (MD5, qop=auth) answer, else 401 with a challenge
//   /partial       200 promising 100 bytes, sends 5, closes
//   /stall         reads the request and never answers
#include <cstdint>
#include <memory>
#include <string>

class TestHttpServer {
public:
  static constexpr const char* kUser = "merchant";
  static constexpr const char* kPassword = "s3cret:pw";
  static constexpr const char* kRealm = "qv-test";

  TestHttpServer();
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  uint16_t Port() const;
  std::string Url(const std::string& aPath) const;
  // Requests served so far (digest: both legs count).
  int Requests() const;

  struct Impl;

private:
  std::unique_ptr<Impl> fImpl;
};

// A loopback port with nothing listening on it (bound once, then released).
uint16_t UnusedLoopbackPort();
