#pragma once
// TPasswordHash: the one rule by which stored passwords are written and checked. Every writer
// of a password (the security file's users) stores Hash's text: Argon2id with a random salt,
// in the standard self-describing "$argon2id$v=19$m=...,t=...,p=...$salt$hash" form, with
// libsodium's interactive limits. Verify also accepts the older unsalted form (32 upper-case
// hexadecimal digits of the MD5 digest of the password's 8-bit text) and says so, so that the
// caller can store a new hash. Comparisons take the same time whatever the texts share. Any
// thread may call these.

#include <string>
#include <string_view>

#include "platform/automation/Exceptions.h"

namespace zolt {

class TPasswordHash {
 public:
  struct TVerdict {
    bool Matched = false;
    // The match was against the older MD5 form: the stored value should be hashed anew.
    bool Legacy = false;
  };

  // A new hash of password. Raises "TPasswordHash.Hash - ..." when the library cannot make one
  // (out of memory).
  static std::string Hash(std::string_view password);
  // Whether password matches stored. An empty stored value, and one in neither form, matches
  // nothing.
  static TVerdict Verify(std::string_view stored, std::string_view password);
  // Whether stored is in the older MD5 form.
  static bool IsLegacy(std::string_view stored);
  // a == b, in a time that depends only on the lengths.
  static bool SameText(std::string_view a, std::string_view b);
};

}  // namespace zolt
