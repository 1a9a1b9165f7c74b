/*
 * Builds the Authorization header value answering one Digest challenge. ParseParameters splits the
 * challenge's parameters into a map, HasToken checks the qop list and Quote escapes each quoted
 * value. QvDigestAuthorization checks the scheme, picks the hash from the algorithm, computes HA1,
 * HA2 and the response, and returns an empty string for any challenge it cannot answer.
 */
#include "platform/win32/http/QvHttpDigestAuth.h"

#include <cctype>
#include <map>

#include "core/QvUtf.h"
#include "platform/QvDigest.h"

namespace {

// The name=value and name="quoted value" pairs after the scheme, names in lower case.
std::map<std::string, std::string> ParseParameters(const std::string& aText, std::size_t aPos) {
  std::map<std::string, std::string> out;
  std::size_t i = aPos;
  const std::size_t n = aText.size();
  while (i < n) {
    while (i < n && (aText[i] == ' ' || aText[i] == '\t' || aText[i] == ',')) ++i;
    std::size_t start = i;
    while (i < n && aText[i] != '=' && aText[i] != ',' && aText[i] != ' ') ++i;
    std::string name = aText.substr(start, i - start);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (i < n && aText[i] == ' ') ++i;
    // A name with no '=' after it is dropped; the next pass skips the comma or space it stopped
    // at.
    if (i >= n || aText[i] != '=') continue;
    ++i;
    while (i < n && aText[i] == ' ') ++i;
    std::string value;
    if (i < n && aText[i] == '"') {
      ++i;
      while (i < n && aText[i] != '"') {
        // A backslash takes the next character literally, so \" stays inside the value.
        if (aText[i] == '\\' && i + 1 < n) ++i;
        value += aText[i++];
      }
      // Steps over the closing quote; with an unterminated quote i passes n and the loop ends.
      ++i;
    } else {
      start = i;
      while (i < n && aText[i] != ',') ++i;
      value = aText.substr(start, i - start);
      while (!value.empty() && value.back() == ' ') value.pop_back();
    }
    // A repeated name keeps its last value.
    if (!name.empty()) out[name] = value;
  }
  return out;
}

bool HasToken(const std::string& aList, const std::string& aToken) {
  std::size_t start = 0;
  // The test is <= rather than < so an empty item after a trailing comma is also checked;
  // "auth-int, auth" yields the items "auth-int" and "auth", and the second matches.
  while (start <= aList.size()) {
    std::size_t end = aList.find(',', start);
    if (end == std::string::npos) end = aList.size();
    std::string item = aList.substr(start, end - start);
    while (!item.empty() && item.front() == ' ') item.erase(0, 1);
    while (!item.empty() && item.back() == ' ') item.pop_back();
    if (SameText(item, aToken)) return true;
    start = end + 1;
  }
  return false;
}

// Quoted-string value: the characters that would end or escape it are escaped.
std::string Quote(const std::string& aText) {
  std::string out = "\"";
  for (char c : aText) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string QvDigestAuthorization(const std::string& aChallenge, const std::string& aMethod, const std::string& aUri,
                                  const std::string& aUser, const std::string& aPassword) {
  // The challenge needs at least "Digest" plus a space or tab; the scheme is compared with
  // SameText, and parameters are parsed from index 7.
  if (aChallenge.size() < 7 || !SameText(aChallenge.substr(0, 6), "Digest") ||
      (aChallenge[6] != ' ' && aChallenge[6] != '\t')) {
    return std::string();
  }
  // Credentials that would break the header are refused rather than sent.
  if (aUser.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return std::string();
  std::map<std::string, std::string> p = ParseParameters(aChallenge, 7);
  const std::string realm = p["realm"];
  const std::string nonce = p["nonce"];
  if (nonce.empty()) return std::string();
  // A challenge with no algorithm means MD5. "SHA-256-sess" sets session and leaves "SHA-256"; the
  // length test above 5 keeps a bare "-sess" from becoming an empty algorithm.
  std::string algorithm = p.count("algorithm") ? p["algorithm"] : "MD5";
  bool session = false;
  if (algorithm.size() > 5 && SameText(algorithm.substr(algorithm.size() - 5), "-sess")) {
    session = true;
    algorithm.resize(algorithm.size() - 5);
  }
  std::string (*hash)(std::string_view);
  if (SameText(algorithm, "MD5")) {
    hash = QvMd5Hex;
  } else if (SameText(algorithm, "SHA-256")) {
    hash = QvSha256Hex;
  } else {
    return std::string();
  }
  const bool qopAuth = p.count("qop") != 0 && HasToken(p["qop"], "auth");
  // With no qop the older form is used, hashing only HA1, nonce and HA2, with no cnonce or nc in
  // the header.
  if (p.count("qop") != 0 && !qopAuth) return std::string();  // auth-int only: not answerable

  // Twelve random bytes encode to a 16-character Base64 client nonce.
  unsigned char random[12];
  QvRandomBytes(random, sizeof random);
  const std::string cnonce = QvBase64Encode(std::string_view(reinterpret_cast<const char*>(random), sizeof random));
  // The nonce count stays at 1 because each computed answer uses a new client nonce.
  const std::string nc = "00000001";

  std::string ha1 = hash(aUser + ":" + realm + ":" + aPassword);
  // The -sess variants hash HA1 again together with the server and client nonces.
  if (session) ha1 = hash(ha1 + ":" + nonce + ":" + cnonce);
  const std::string ha2 = hash(aMethod + ":" + aUri);
  const std::string response =
      qopAuth ? hash(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2) : hash(ha1 + ":" + nonce + ":" + ha2);

  std::string header = "Digest username=" + Quote(aUser) + ", realm=" + Quote(realm) + ", nonce=" + Quote(nonce) +
                       ", uri=" + Quote(aUri);
  if (qopAuth) header += ", cnonce=" + Quote(cnonce) + ", nc=" + nc + ", qop=auth";
  header += ", response=" + Quote(response);
  if (p.count("opaque")) header += ", opaque=" + Quote(p["opaque"]);
  // The algorithm is echoed unquoted exactly as the challenge gave it, including any -sess suffix.
  if (p.count("algorithm")) header += ", algorithm=" + p["algorithm"];
  return header;
}
