// The NUL bytes of a multipart body's part heads, as the body arrives in any pieces: found in
// a part's name or file name, past a boundary split between two reads; not in a file's
// content, however many it holds.

#include <gtest/gtest.h>

#include <string>

#include "platform/host/MultipartHeads.h"

namespace platform::host {
namespace {

using namespace std::string_literals;

struct THeadsCase {
  const char* name;
  std::string body;
  bool heldNul;
};

std::string Part(const std::string& disposition, const std::string& content) {
  return "--zolt\r\nContent-Disposition: form-data; " + disposition +
         "\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
}

const THeadsCase kCases[] = {
    {"NoNul", Part("name=\"author\"", "Zoé — 500 €") + "--zolt--\r\n", false},
    {"NulInAFilesContent",
     Part("name=\"photo\"; filename=\"clio.jpg\"", "\xFF\xD8\0\0\r\n--zol\0t"s) +
         Part("name=\"author\"", "Zoé") + "--zolt--\r\n",
     false},
    {"NulInAName",
     Part("name=\"author\"", "Zoé") + Part("name=\"auth\0or\""s, "Zoé") + "--zolt--\r\n", true},
    {"NulInAFileName",
     Part("name=\"photo\"; filename=\"clio\0.php\""s, "\xFF\xD8") + "--zolt--\r\n", true},
    {"NulInTheFirstHead",
     "--zolt\r\nContent-Disposition: form-data; name=\"a\"\0\r\n\r\nx\r\n--zolt--"s, true},
};

class MultipartHeads : public ::testing::TestWithParam<THeadsCase> {};

TEST_P(MultipartHeads, FindANulInAPartsHeadWhateverThePieces) {
  const THeadsCase& c = GetParam();
  for (size_t piece : {c.body.size(), size_t{1}, size_t{3}, size_t{7}}) {
    TMultipartHeads heads("multipart/form-data; boundary=\"zolt\"");
    for (size_t at = 0; at < c.body.size(); at += piece)
      heads.Read(std::string_view(c.body).substr(at, piece));
    EXPECT_EQ(heads.HeldNul(), c.heldNul) << "pieces of " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(Bodies, MultipartHeads, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::host
