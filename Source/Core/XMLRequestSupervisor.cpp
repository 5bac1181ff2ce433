// The supervisor check of the administration pages, and the proof cookie that lets a
// supervisor who has passed once through on later requests without sending the password, for
// a working day.

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <charconv>
#include <cmath>
#include <mutex>

#include "Source/Core/XMLRequest.h"
#include "Source/Core/XMLUtilsText.h"
#include "platform/host/WebObjects.h"

namespace zolt {
namespace {

constexpr std::string_view kEmail = "ZOLT_SupervisorEmail";
constexpr std::string_view kPassword = "ZOLT_SupervisorPassword";
// The init parameter that holds the key of the proof cookie.
constexpr std::string_view kSecret = "ZOLT_SupervisorSecret";
// The init parameter that holds the proof's lifetime in hours, and its default.
constexpr std::string_view kProofHours = "ZOLT_SupervisorProofHours";
constexpr int kDefaultProofHours = 8;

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

// Seconds of a wall-clock time.
int64_t Seconds(TDateTime time) { return static_cast<int64_t>(std::floor(time * 86400)); }

}  // namespace

std::string TXMLRequest::SupervisorProof(std::string_view email, std::string_view password,
                                         int64_t expiry) const {
  std::string key = initParams_ ? initParams_->GetValue(kSecret) : std::string();
  if (key.empty()) key = ProcessSecret();
  // The e-mail's length first, so that no other pair gives the same message.
  const std::string message = std::to_string(email.size()) + ":" + std::string(email) +
                              std::string(password) + ":" + std::to_string(expiry);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &size))
    throw Exception("TXMLRequest.CheckSupervisor - HMAC");
  return std::to_string(expiry) + "." +
         XMLUtils::BinToHexString(std::string_view(reinterpret_cast<char*>(digest), size));
}

bool TXMLRequest::IsLiveProof(std::string_view text, std::string_view email,
                              std::string_view password) const {
  const size_t dot = text.find('.');
  if (dot == std::string_view::npos) return false;
  int64_t expiry = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + dot, expiry);
  if (error != std::errc() || end != text.data() + dot || expiry <= Seconds(wallClock_.Now()))
    return false;
  return SameSecret(text, SupervisorProof(email, password, expiry));
}

bool TXMLRequest::IsSupervisor() const {
  const std::string email = context_->GetValue(kEmail);
  const std::string password = context_->GetValue(kPassword);
  const std::string configuredEmail = initParams_ ? initParams_->GetValue(kEmail) : "";
  const std::string configuredPassword = initParams_ ? initParams_->GetValue(kPassword) : "";
  // Without a configured supervisor nobody is one.
  if (configuredEmail.empty() || configuredPassword.empty()) return false;
  const bool knownEmail = SameSecret(email, configuredEmail);
  const bool knownPassword = SameSecret(password, configuredPassword) |
                             IsLiveProof(password, configuredEmail, configuredPassword);
  return knownEmail && knownPassword;
}

void TXMLRequest::CheckSupervisor() {
  RefuseCrossSiteRequest(true, "ZOLT_ADM_CROSS_SITE_REQUEST", "TXMLRequest.CheckSupervisor");
  if (!IsSupervisor())
    RaiseError("ZOLT_ADM_AUTHENTIFICATION_REQUIRED", "TXMLRequest.CheckSupervisor");
  const std::string email = initParams_->GetValue(kEmail);
  const std::string password = initParams_->GetValue(kPassword);
  if (GetCookie(kEmail) == context_->GetValue(kEmail) &&
      IsLiveProof(GetCookie(kPassword), email, password))
    return;
  int hours = XMLUtils::StrToIntDef(initParams_->GetValue(kProofHours), kDefaultProofHours);
  if (hours <= 0) hours = kDefaultProofHours;
  const TDateTime expires = wallClock_.Now() + hours / 24.0;
  const std::string path = initParams_->GetValue("ZOLT_CookiesPath");
  // Sent on this site's own requests only, and never shown to a script of a page.
  const auto add = [&](std::string_view name, std::string value) {
    AddCookie({.Name = std::string(name),
               .Value = std::move(value),
               .Path = path,
               .Expires = expires,
               .HttpOnly = true,
               .SameSite = "Strict"});
  };
  add(kEmail, context_->GetValue(kEmail));
  add(kPassword, SupervisorProof(email, password, Seconds(expires)));
}

}  // namespace zolt
