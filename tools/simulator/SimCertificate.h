#pragma once
// Self-signed server certificate for the simulator (EC P-256, CN=localhost), so a test can trust
// exactly this server through SSL_CERT_FILE.
#include <string>

// Writes the certificate and its private key (mode 0600) as PEM. aSubjectAltNames is an OpenSSL
// list such as "DNS:localhost,IP:127.0.0.1". Throws std::runtime_error on failure.
void SimGenerateCertificate(const std::string& aCertFile, const std::string& aKeyFile,
                            const std::string& aSubjectAltNames);
