// Compiles a pattern once and matches it against UTF-8 text, leaving the group offsets in PCRE2's
// match data and a copy of the text beside them. Exec must succeed before Match, MatchPos and
// MatchLen have anything to read, and all three go through Group. The width macro has to precede
// pcre2.h, which maps its generic names to the 8-bit functions by it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "platform/regex/RegExpr.h"

#include <pcre2.h>

namespace platform::regex {

namespace detail {
void FreeCode(pcre2_real_code_8* code) noexcept { pcre2_code_free(code); }
void FreeMatchData(pcre2_real_match_data_8* data) noexcept { pcre2_match_data_free(data); }
}  // namespace detail

namespace {

// '.' crosses line breaks, as the framework's patterns always did; without PCRE2_UCP the
// classes \w, \d, \s and [:alpha:] stay ASCII while '.' and [^...] still take whole characters.
constexpr uint32_t kCompileOptions = PCRE2_UTF | PCRE2_DOTALL;

std::string ErrorText(int code) {
  PCRE2_UCHAR buffer[256];
  // Negative for a code PCRE2 does not know or a message longer than the buffer; the number is
  // reported instead.
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0)
    return "PCRE2 error " + std::to_string(code);
  return reinterpret_cast<const char*>(buffer);
}

}  // namespace

TRegExpr::TRegExpr(std::string expression) : expression_(std::move(expression)) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression_.data()), expression_.size(),
                            kCompileOptions, &error, &offset, nullptr));
  if (!code_)
    throw ERegExpr("TRegExpr.Compile - " + ErrorText(error) + " at offset " +
                   std::to_string(offset) + " of the expression '" + expression_ + "'");
  matchData_.reset(pcre2_match_data_create_from_pattern(code_.get(), nullptr));
  if (!matchData_) throw ERegExpr("TRegExpr.Compile - Out of memory");
}

bool TRegExpr::Exec(std::string_view text) {
  // Reset before matching, so after a miss or a throw Group refuses every index.
  groups_ = -1;
  subject_.clear();
  const int result = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(text.data()),
                                 text.size(), 0, 0, matchData_.get(), nullptr);
  if (result == PCRE2_ERROR_NOMATCH) return false;
  // The match data is made for every group of the pattern, so 0 (too small) never comes.
  if (result < 0) throw ERegExpr("TRegExpr.Exec - " + ErrorText(result));
  // PCRE2 returns the highest set group plus one: (a)|(b) on "a" gives 2, so groups_ is 1.
  groups_ = result - 1;
  subject_.assign(text);
  return true;
}

bool TRegExpr::Group(int index, size_t& begin, size_t& end) const {
  if (index < 0 || index > groups_) return false;
  const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(matchData_.get());
  begin = offsets[2 * index];
  end = offsets[2 * index + 1];
  // A group below the highest can still be unset: (a)|(b) on "b" leaves group 1 so.
  return begin != PCRE2_UNSET;
}

std::string TRegExpr::Match(int index) const {
  size_t begin = 0, end = 0;
  if (!Group(index, begin, end)) return {};
  return subject_.substr(begin, end - begin);
}

int TRegExpr::MatchPos(int index) const {
  size_t begin = 0, end = 0;
  return Group(index, begin, end) ? static_cast<int>(begin) + 1 : -1;
}

int TRegExpr::MatchLen(int index) const {
  size_t begin = 0, end = 0;
  // A group that matched empty text gives 0, not -1.
  return Group(index, begin, end) ? static_cast<int>(end - begin) : -1;
}

}  // namespace platform::regex
