// The supervisor check of the administration pages, and the proof cookie that lets a
// supervisor who has passed once through on later requests without sending the password.

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <mutex>

#include "Source/Core/XMLRequest.h"
#include "Source/Core/XMLUtilsText.h"

namespace zolt {
namespace {

constexpr std::string_view kEmail = "ZOLT_SupervisorEmail";
constexpr std::string_view kPassword = "ZOLT_SupervisorPassword";
// The init parameter that holds the key of the proof cookie.
constexpr std::string_view kSecret = "ZOLT_SupervisorSecret";

// The key used while no secret is configured: drawn once per process, so proofs stay valid
// until the server restarts.
const std::string& ProcessSecret() {
  static std::once_flag drawn;
  static std::string secret;
  std::call_once(drawn, [] {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw Exception("TXMLRequest - no random secret");
    secret.assign(reinterpret_cast<const char*>(bytes), sizeof bytes);
  });
  return secret;
}

// Whether a equals b, in a time that tells nothing about where they differ.
bool SameSecret(std::string_view a, std::string_view b) {
  unsigned char da[SHA256_DIGEST_LENGTH], db[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(a.data()), a.size(), da);
  SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), db);
  return CRYPTO_memcmp(da, db, sizeof da) == 0;
}

}  // namespace

std::string TXMLRequest::SupervisorProof(std::string_view email, std::string_view password) const {
  std::string key = initParams_ ? initParams_->GetValue(kSecret) : std::string();
  if (key.empty()) key = ProcessSecret();
  // The e-mail's length first, so that no other pair gives the same message.
  const std::string message =
      std::to_string(email.size()) + ":" + std::string(email) + std::string(password);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &size))
    throw Exception("TXMLRequest.CheckSupervisor - HMAC");
  std::string proof =
      XMLUtils::BinToHexString(std::string_view(reinterpret_cast<char*>(digest), size));
  return proof;
}

bool TXMLRequest::IsSupervisor() const {
  const std::string email = context_->GetValue(kEmail);
  const std::string password = context_->GetValue(kPassword);
  const std::string configuredEmail = initParams_ ? initParams_->GetValue(kEmail) : "";
  const std::string configuredPassword = initParams_ ? initParams_->GetValue(kPassword) : "";
  // Without a configured supervisor nobody is one.
  if (configuredEmail.empty() || configuredPassword.empty()) return false;
  const std::string proof = SupervisorProof(configuredEmail, configuredPassword);
  const bool knownEmail = SameSecret(email, configuredEmail);
  const bool knownPassword = SameSecret(password, configuredPassword) | SameSecret(password, proof);
  return knownEmail && knownPassword;
}

void TXMLRequest::CheckSupervisor() {
  if (!IsSupervisor())
    RaiseError("ZOLT_ADM_AUTHENTIFICATION_REQUIRED", "TXMLRequest.CheckSupervisor");
  const std::string email = context_->GetValue(kEmail);
  const std::string proof =
      SupervisorProof(initParams_->GetValue(kEmail), initParams_->GetValue(kPassword));
  if (GetCookie(kEmail) != email) SetCookieValue(kEmail, email);
  if (GetCookie(kPassword) != proof) SetCookieValue(kPassword, proof);
}

}  // namespace zolt
