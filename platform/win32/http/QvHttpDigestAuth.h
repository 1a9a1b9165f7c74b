#pragma once
// HTTP Digest authentication (RFC 7616: MD5, MD5-sess, SHA-256; qop "auth" or none) for the
// WinHTTP client: WinHTTP's own Digest support depends on the system's security packages, so the
// answer to a challenge is computed here and sent as an ordinary Authorization header.
#include <string>

// The Authorization header value ("Digest username=...") answering aChallenge, the value of one
// WWW-Authenticate header, for aMethod on aUri. Empty when aChallenge is not a Digest challenge
// this code can answer.
std::string QvDigestAuthorization(const std::string& aChallenge, const std::string& aMethod, const std::string& aUri,
                                  const std::string& aUser, const std::string& aPassword);
