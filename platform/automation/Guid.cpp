/*
 * Fills 16 bytes from the system's random source, fixes the bits that mark the GUID's version and
 * variant, and prints the bytes in order as hexadecimal.
 */
#include "platform/automation/Guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/automation/Exceptions.h"

namespace platform::automation {

std::string NewGUIDText() {
  uint8_t bytes[16];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from what is already filled.
    const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw zolt::EOSError(std::string("NewGUIDText - ") + std::strerror(errno));
    }
    filled += static_cast<size_t>(n);
  }
  // Replaces the high four bits, so 0xAB becomes 0x4B.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4: random
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "{";
  for (size_t i = 0; i < sizeof bytes; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text + "}";
}

}  // namespace platform::automation
