/*
 * Creates a self-signed EC P-256 certificate for CN=localhost and writes it and its key as PEM
 * files. The key, certificate, serial, validity, names and extensions are filled in one after
 * another, and every failing OpenSSL step throws through Check. Signing comes after all extensions
 * are added. The key file is written before the certificate file.
 */
#include "tools/simulator/SimCertificate.h"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

namespace {
// Lets unique_ptr release OpenSSL objects with their own free function.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

void Check(bool aOk, const char* aWhat) {
  if (!aOk) throw std::runtime_error(std::string("certificate generation failed: ") + aWhat);
}

// Passing the certificate as both issuer and subject lets values such as "hash" for the subject
// key identifier read its public key, so the key must be set first.
void AddExtension(X509* aCert, int aNid, const std::string& aValue) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, aCert, aCert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, aNid, aValue.c_str());
  if (ext == nullptr) throw std::runtime_error("bad certificate extension value '" + aValue + "'");
  int ok = X509_add_ext(aCert, ext, -1);
  // The extension is freed here whether or not adding it worked.
  X509_EXTENSION_free(ext);
  Check(ok == 1, "X509_add_ext");
}

// aMode applies only when the file is newly created, and O_TRUNC empties an existing file. A close
// error also counts as a write failure, so buffered data that never reached the file is reported.
void WritePem(const std::string& aPath, int aMode, const std::function<bool(FILE*)>& aWrite) {
  int fd = ::open(aPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, aMode);
  if (fd < 0) throw std::runtime_error("cannot create '" + aPath + "'");
  FILE* f = ::fdopen(fd, "w");
  if (f == nullptr) {
    ::close(fd);
    throw std::runtime_error("cannot open '" + aPath + "'");
  }
  bool ok = aWrite(f);
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) throw std::runtime_error("cannot write '" + aPath + "'");
}
}  // namespace

void SimGenerateCertificate(const std::string& aCertFile, const std::string& aKeyFile,
                            const std::string& aSubjectAltNames) {
  KeyPtr key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "EC key");
  CertPtr cert(X509_new());
  Check(cert != nullptr, "X509_new");
  Check(X509_set_version(cert.get(), 2) == 1, "version");
  BnPtr serial(BN_new());
  // 63 random bits keep the serial below 2^63 and never negative.
  Check(serial && BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1, "serial");
  Check(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr, "serial");
  // Valid from one day (86400 seconds) before now to 730 days after.
  Check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400L) != nullptr, "notBefore");
  Check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2L * 365 * 86400) != nullptr, "notAfter");
  Check(X509_set_pubkey(cert.get(), key.get()) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(cert.get());
  Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"),
                                   -1, -1, 0) == 1,
        "subject");
  // Issuer equals subject, which makes the certificate self-signed.
  Check(X509_set_issuer_name(cert.get(), name) == 1, "issuer");
  // Its own trust anchor: a CA that is also the server certificate.
  AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
  AddExtension(cert.get(), NID_ext_key_usage, "serverAuth");
  AddExtension(cert.get(), NID_subject_key_identifier, "hash");
  if (!aSubjectAltNames.empty()) AddExtension(cert.get(), NID_subject_alt_name, aSubjectAltNames);
  Check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signature");

  WritePem(aKeyFile, 0600, [&](FILE* f) {
    return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  });
  WritePem(aCertFile, 0644, [&](FILE* f) { return PEM_write_X509(f, cert.get()) == 1; });
}
