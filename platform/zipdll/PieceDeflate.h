#pragma once
// A file deflated in pieces on several threads: each piece of kPieceBytes is deflated by zlib at
// the given level with the 32 KiB before it as its dictionary and ends on a byte boundary (a
// sync flush), so that the pieces joined, and an empty final block after them, are one raw
// deflate stream that every inflater reads. A large file is then deflated in a fraction of the
// time one stream takes, and its bytes compress nearly as well.
//
// Memory: a batch of pieces at a time, and the whole deflated stream.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace platform::zipdll {

inline constexpr std::int64_t kPieceBytes = 1 << 18;

struct DeflatedFile {
  std::string bytes;       // the raw deflate stream (no zlib or gzip framing)
  std::uint32_t crc = 0;   // CRC-32 of the file's bytes
  std::uint64_t size = 0;  // the file's bytes
};

// Called after each batch with the file's bytes that it deflated; false stops the deflating.
using DeflateProgress = std::function<bool(std::int64_t bytes)>;

// Deflates what `stream` holds from its position to its end. Empty when `progress` stopped it;
// raises std::system_error when the stream cannot be read, std::runtime_error when zlib fails.
std::optional<DeflatedFile> DeflateInPieces(std::FILE* stream, int level,
                                            const DeflateProgress& progress);

}  // namespace platform::zipdll
