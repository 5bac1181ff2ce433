// Chunked bodies as a connection receives them: decoded whole, cut at any byte or a byte at a
// time, with extensions and a trailer, leaving the next request's bytes; malformed ones fail.

#include "platform/host/ChunkedBody.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace platform::host {
namespace {

// Drives TChunkedBody through Feed, which hands it a piece, advances by the bytes it reports
// consumed and stops on done, on failure or when nothing moves. Chunk builds sound input: an
// upper-case hexadecimal size with any extension, then the data, each ended by CRLF. Sound bodies
// must give the text and leave the bytes after them; malformed ones must fail and stay failed. A
// decoder keeps state between calls, so each run needs a new one.
std::string Chunk(const std::string& data, const std::string& extension = "") {
  char size[20];
  std::snprintf(size, sizeof size, "%zX", data.size());
  return size + extension + "\r\n" + data + "\r\n";
}

const std::string kText = "Zoé vend sa Clio — 4 500 € — à Besançon";
// Sizes count UTF-8 bytes, not characters: "Zoé vend sa Clio" has 16 characters but 17 bytes, so
// its size line reads "11".
const std::string kEncoded = Chunk("Zoé vend sa Clio") + Chunk(" — 4 500 € — ", ";rabais=\"non\"") +
                             Chunk("à Besançon", " ; a ; b=2") +
                             "0;fin\r\nExpires: demain\r\nX-Note: Zoé\r\n\r\n";
const std::string kNext = "GET / HTTP/1.1\r\n";

// Feeds the pieces in turn, each time from what the decoder has not consumed of what it had.
struct TFed {
  std::string out;
  size_t consumed = 0;
  TChunkedBody::TStep last;
};
TFed Feed(TChunkedBody& body, const std::string& input, size_t cut, size_t piece) {
  TFed fed;
  for (size_t at = 0; at < input.size() && !fed.last.done && !fed.last.failed;) {
    // Pieces end at cut first, then take piece bytes. With cut 10, a decoder that consumed 4 is
    // next given the 6 bytes up to the cut; a cut of 0 leaves pieces of one size throughout.
    const size_t size = at < cut ? cut - at : piece;
    fed.last = body.Decode(std::string_view(input).substr(at, size), fed.out);
    fed.consumed += fed.last.consumed;
    at += fed.last.consumed;
    // Without progress the same bytes would be fed forever.
    if (fed.last.consumed == 0 && !fed.last.done && !fed.last.failed) break;
  }
  return fed;
}

TEST(ChunkedBody, DecodesABodyCutAnywhere) {
  const std::string input = kEncoded + kNext;
  for (size_t cut = 0; cut <= input.size(); ++cut) {
    TChunkedBody body;
    const TFed fed = Feed(body, input, cut, input.size());
    EXPECT_TRUE(fed.last.done) << "cut at " << cut;
    EXPECT_EQ(fed.out, kText) << "cut at " << cut;
    EXPECT_EQ(fed.consumed, kEncoded.size()) << "cut at " << cut;
  }
}

TEST(ChunkedBody, DecodesABodyAByteAtATime) {
  TChunkedBody body;
  const TFed fed = Feed(body, kEncoded + kNext, 0, 1);
  EXPECT_TRUE(fed.last.done);
  EXPECT_EQ(fed.out, kText);
  EXPECT_EQ(fed.consumed, kEncoded.size());

  std::string out;
  // A finished decoder must leave the next request's bytes alone, still reporting done.
  const TChunkedBody::TStep after = body.Decode(kNext, out);
  EXPECT_TRUE(after.done);
  EXPECT_EQ(after.consumed, 0u);
  EXPECT_TRUE(out.empty());
}

TEST(ChunkedBody, TakesLineFeedsAloneAndLeadingZeros) {
  TChunkedBody body;
  std::string out;
  const TChunkedBody::TStep step = body.Decode("00005\nClio \n4 \nZoé\n0\n\n", out);
  EXPECT_TRUE(step.done);
  EXPECT_EQ(out, "Clio Zoé");
}

TEST(ChunkedBody, WaitsForTheLargestChunk) {
  TChunkedBody body;
  std::string out;
  // Sixteen f's make 2^64 - 1, the largest 64-bit size. The data comes out although its chunk has
  // not ended.
  const TChunkedBody::TStep step = body.Decode("ffffffffffffffff\r\n€", out);
  EXPECT_FALSE(step.done || step.failed);
  EXPECT_EQ(out, "€");
}

struct TMalformedCase {
  const char* name;
  std::string input;
};

// SizeOverflow is 2^64, one more than 64 bits hold. DataLongerThanItsSize has "Z" where the line
// end is due after 5 bytes.
const TMalformedCase kMalformedCases[] = {
    {"SizeNotHex", "zz\r\n"},
    {"SizeMissing", "\r\n"},
    {"SizeSigned", "-5\r\nClio \r\n0\r\n\r\n"},
    {"SizeFollowedByText", "5 x\r\nClio \r\n0\r\n\r\n"},
    {"SizeOverflow", "10000000000000000\r\n"},
    {"BareCrInSizeLine", "5\rx\nClio \r\n0\r\n\r\n"},
    {"ControlByteInExtension", "5;a=\x01\r\nClio \r\n0\r\n\r\n"},
    {"DataLongerThanItsSize", "5\r\nClio Zoé\r\n0\r\n\r\n"},
    {"TwoCrsAfterData", "5\r\nClio \r\r\n0\r\n\r\n"},
    {"SizeLineTooLong", "5;" + std::string(5000, 'a') + "\r\nClio \r\n0\r\n\r\n"},
    {"TrailerLineTooLong", "0\r\nX-Note: " + std::string(5000, 'a') + "\r\n\r\n"},
    {"BareCrInTrailer", "0\r\nX-Note: a\rb\r\n\r\n"},
};

class ChunkedBodyMalformed : public ::testing::TestWithParam<TMalformedCase> {};

TEST_P(ChunkedBodyMalformed, Fails) {
  const TMalformedCase& c = GetParam();
  for (size_t piece : {c.input.size(), size_t{1}}) {
    TChunkedBody body;
    const TFed fed = Feed(body, c.input, 0, piece);
    EXPECT_TRUE(fed.last.failed) << "pieces of " << piece;
    EXPECT_FALSE(fed.last.done) << "pieces of " << piece;
    std::string out;
    // Even a sound empty body is refused after a failure.
    EXPECT_TRUE(body.Decode("0\r\n\r\n", out).failed);
  }
}

INSTANTIATE_TEST_SUITE_P(ChunkedBodyInputs, ChunkedBodyMalformed,
                         ::testing::ValuesIn(kMalformedCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::host
