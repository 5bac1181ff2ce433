/*
 * Makes Argon2id hashes and checks a password against a stored text. Verify chooses the check by
 * the text's form: 32 hexadecimal digits go through MD5 and SameText, a text with the Argon2id
 * prefix goes to libsodium, and anything else gets the default verdict. InitSodium comes before
 * each libsodium hash, check or comparison, and its status is kept, so a failed start makes every
 * later call to it throw too.
 */
#include "Source/Server/Security/PasswordHash.h"

#include <sodium.h>

#include "Source/Core/XMLUtilsText.h"
#include "platform/os/AsciiCase.h"

namespace zolt {

namespace {

void InitSodium() {
  // sodium_init may be called from any thread, any number of times.
  static const int status = sodium_init();
  if (status < 0) throw Exception("TPasswordHash - the crypto library cannot be initialised");
}

constexpr std::string_view kArgon2idPrefix = "$argon2id$";

}  // namespace

std::string TPasswordHash::Hash(std::string_view password) {
  InitSodium();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw Exception("TPasswordHash.Hash - cannot hash the password (out of memory)");
  return out;
}

bool TPasswordHash::IsLegacy(std::string_view stored) {
  if (stored.size() != 32) return false;
  for (char c : stored)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

bool TPasswordHash::SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  InitSodium();
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

TPasswordHash::TVerdict TPasswordHash::Verify(std::string_view stored, std::string_view password) {
  if (stored.empty()) return {};
  // Legacy follows from the form alone, so it is set for a wrong password too; a caller has to
  // test Matched first.
  if (IsLegacy(stored))
    return {SameText(stored, platform::os::AsciiUpperCase(XMLUtils::MD5(password))), true};
  // The library's size constant counts the closing NUL, so a stored text has to be at least one
  // character shorter.
  if (stored.substr(0, kArgon2idPrefix.size()) != kArgon2idPrefix ||
      stored.size() >= crypto_pwhash_STRBYTES)
    return {};
  InitSodium();
  const std::string text(stored);  // the library wants it NUL-terminated
  return {crypto_pwhash_str_verify(text.c_str(), password.data(), password.size()) == 0, false};
}

}  // namespace zolt
