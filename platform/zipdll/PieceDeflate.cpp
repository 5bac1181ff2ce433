#include "platform/zipdll/PieceDeflate.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace platform::zipdll {
namespace {

constexpr std::size_t kWindow = 32768;
// A deflate block that ends the stream: the final bit, fixed codes, and the end-of-block code.
constexpr char kFinalEmptyBlock[] = {0x03, 0x00};

// The threads a batch uses: the machine may be shared, and each thread holds a piece and its
// deflated bytes, so a few, never more than it has.
unsigned BatchThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 3u); }

struct Piece {
  const unsigned char* dictionary;  // the bytes just before the piece
  std::size_t dictionaryLength;
  const unsigned char* data;
  std::size_t length;
  std::string deflated;
  std::uint32_t crc = 0;
  bool failed = false;
};

void DeflatePiece(Piece& piece, int level) {
  piece.crc = static_cast<std::uint32_t>(
      crc32(0, piece.data, static_cast<uInt>(piece.length)));
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    piece.failed = true;
    return;
  }
  if (piece.dictionaryLength > 0 &&
      deflateSetDictionary(&stream, piece.dictionary, static_cast<uInt>(piece.dictionaryLength)) !=
          Z_OK) {
    piece.failed = true;
  }
  // Room for the whole piece and its flush marker, so that one call deflates it.
  piece.deflated.resize(deflateBound(&stream, static_cast<uLong>(piece.length)) + 16);
  stream.next_in = const_cast<unsigned char*>(piece.data);
  stream.avail_in = static_cast<uInt>(piece.length);
  stream.next_out = reinterpret_cast<unsigned char*>(piece.deflated.data());
  stream.avail_out = static_cast<uInt>(piece.deflated.size());
  if (!piece.failed && (deflate(&stream, Z_SYNC_FLUSH) != Z_OK || stream.avail_in != 0 ||
                        stream.avail_out == 0))
    piece.failed = true;
  piece.deflated.resize(stream.total_out);
  deflateEnd(&stream);
}

}  // namespace

std::optional<DeflatedFile> DeflateInPieces(std::FILE* stream, int level,
                                            const DeflateProgress& progress) {
  const unsigned threads = BatchThreads();
  // The window carried from the previous batch, then the batch's pieces.
  const std::size_t room = threads * static_cast<std::size_t>(kPieceBytes);
  std::vector<unsigned char> buffer(kWindow + room);
  std::size_t carried = 0;
  DeflatedFile file;
  for (bool ended = false; !ended;) {
    const std::size_t got = std::fread(buffer.data() + carried, 1, room, stream);
    if (got < room && std::ferror(stream))
      throw std::system_error(errno, std::generic_category(), "cannot read the file");
    ended = got < room;
    std::vector<Piece> pieces;
    for (std::size_t start = carried; start < carried + got; start += kPieceBytes) {
      const std::size_t dictionary = std::min(start, kWindow);
      pieces.push_back({buffer.data() + start - dictionary, dictionary, buffer.data() + start,
                        std::min<std::size_t>(kPieceBytes, carried + got - start), {}, 0, false});
    }
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      try {
        helpers.emplace_back(DeflatePiece, std::ref(pieces[i]), level);
      } catch (const std::system_error&) {
        DeflatePiece(pieces[i], level);  // no thread to be had: this one does it
      }
    }
    if (!pieces.empty()) DeflatePiece(pieces[0], level);
    for (std::thread& helper : helpers) helper.join();
    for (const Piece& piece : pieces) {
      if (piece.failed) throw std::runtime_error("zlib cannot deflate the file");
      file.bytes += piece.deflated;
      file.crc = static_cast<std::uint32_t>(
          crc32_combine(file.crc, piece.crc, static_cast<z_off_t>(piece.length)));
    }
    file.size += got;
    if (got > 0 && progress && !progress(static_cast<std::int64_t>(got))) return std::nullopt;
    // The batch's last bytes are the next batch's dictionary.
    const std::size_t end = carried + got, keep = std::min(end, kWindow);
    std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(end - keep),
              buffer.begin() + static_cast<std::ptrdiff_t>(end), buffer.begin());
    carried = keep;
  }
  file.bytes.append(kFinalEmptyBlock, sizeof kFinalEmptyBlock);
  return file;
}

}  // namespace platform::zipdll
