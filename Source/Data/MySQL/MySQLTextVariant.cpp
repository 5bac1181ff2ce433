// The text-substitution variant: parameter values are written into the statement as SQL
// literals, escaped by the client library for the connection's character set, and rows are
// read as the server's text.

#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>

#include "Source/Data/DacValueText.h"
#include "Source/Data/MySQL/MySQLQueryVariant.h"
#include "Source/Data/SQLDefs.h"

namespace zolt::MySQL {
namespace {

using platform::os::DateTimeFields;

bool IsQuote(char c) { return c == '"' || c == '\'' || c == '`'; }

bool IsDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Optional minus sign and digits.
bool IsInteger(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  return IsDigits(text);
}

// The form SetParamNoAsString stores a DATE value in: 'yyyy-mm-dd hh:nn:ss'.
bool IsDateLiteral(std::string_view text) {
  static constexpr std::string_view kShape = "'dddd-dd-dd dd:dd:dd'";
  if (text.size() != kShape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (kShape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i]))
                         : text[i] != kShape[i])
      return false;
  return true;
}

std::string DateLiteral(const DateTimeFields& f) {
  char text[40];
  std::snprintf(text, sizeof text, "'%04d-%02d-%02d %02d:%02d:%02d'", f.Year, f.Month, f.Day,
                f.Hour, f.Minute, f.Second);
  return text;
}

// The text of a DATE column: dates, date-times and times of day in the regional formats; a
// value of another shape (a duration beyond a day) as the server wrote it.
std::string DateColumnText(const std::string& value) {
  const platform::os::RegionalSettings settings = platform::os::SystemRegionalSettings();
  DateTimeFields f;
  int consumed = 0;
  if (std::sscanf(value.c_str(), "%4d-%2d-%2d%n", &f.Year, &f.Month, &f.Day, &consumed) == 3 &&
      consumed == 10) {
    if (value.size() == 10) return DacValueText::DateText(f, settings);
    int rest = 0;
    if (std::sscanf(value.c_str() + 10, " %2d:%2d:%2d%n", &f.Hour, &f.Minute, &f.Second, &rest) ==
        3)
      return DacValueText::DateTimeText(f, settings);
  } else if (std::sscanf(value.c_str(), "%2d:%2d:%2d%n", &f.Hour, &f.Minute, &f.Second,
                         &consumed) == 3 &&
             consumed == 8 && f.Hour < 24) {
    return DacValueText::TimeText(f, settings);
  }
  return value;
}

class TTextVariant : public IMySQLQueryVariant {
 public:
  explicit TTextVariant(TMySQLQueryState& state) : state_(state) {}

  const char* Suffix() const override { return "323"; }

  // Nothing reaches the server before the statement runs.
  void Prepare() override { state_.Prepared = true; }

  void Open() override {
    const LibMySQL& my = LibMySQL::Get();
    MYSQL* connection = state_.Live("Open323");
    Close();
    Run(connection, "Open323", std::exchange(state_.RowsWanted, -1));
    state_.RowsSkipped = 0;  // its rows are all sent and passed here
    result_.reset(state_.CursorLocation == "USESERVER" ? my.mysql_use_result(connection)
                                                       : my.mysql_store_result(connection));
    if (!result_) {
      const std::string error = my.mysql_error(connection);
      throw Exception("TDacMySQLQuery.Open323 - " +
                      (error.empty() ? std::string("No result set") : state_.Masked(error)));
    }
    state_.Fields.Clear();
    const unsigned int count = my.mysql_num_fields(result_.get());
    for (unsigned int i = 0; i < count; ++i) {
      const MYSQL_FIELD& field = *my.mysql_fetch_field_direct(result_.get(), i);
      state_.Fields.Add(std::string(field.name) + "=" + TypeWordOf(field, state_.Reader));
    }
    row_ = my.mysql_fetch_row(result_.get());
  }

  void ExecSQL() override {
    const LibMySQL& my = LibMySQL::Get();
    MYSQL* connection = state_.Live("ExecSQL323");
    Close();
    Run(connection, "ExecSQL323", -1);
    // Rows the statement returned are read and dropped, so that the connection is free for the
    // next statement.
    do {
      TMySQLResultPtr(my.mysql_store_result(connection));
    } while (my.mysql_next_result(connection) == 0);
  }

  void Close() override {
    result_.reset();
    row_ = nullptr;
  }

  void Next() override {
    if (result_) row_ = LibMySQL::Get().mysql_fetch_row(result_.get());
  }

  // Old servers' rows are passed one by one.
  std::optional<int> Skip(int) override { return std::nullopt; }
  // Never asked: its results are held whole, or read unbuffered where the caller chose so.
  void HoldRest() noexcept override {}

  bool GetEOF() const override { return row_ == nullptr; }
  bool GetActive() const override { return result_ != nullptr; }

  int GetFieldCount() const override {
    return result_ ? static_cast<int>(LibMySQL::Get().mysql_num_fields(result_.get())) : 0;
  }

  std::string GetFieldNoAsString(int index) override {
    if (!row_ || index < 0 || index >= GetFieldCount() || !row_[index]) return {};
    const std::string value(row_[index]);  // up to its first zero byte
    return state_.Fields.ValueFromIndex(index) == SQLTypes::DATE ? DateColumnText(value) : value;
  }

  // Typed values are read now, so that a value the server would read otherwise (or store as
  // 0) is refused before anything runs; the rows come back as text up to a first zero byte, so
  // no value may hold one.
  void SetParamNoAsString(int index, const std::string& value) override {
    if (index < 0) RaiseListIndexError(index);
    const std::string name = index < state_.Params.Count() ? state_.ParamName(index) : "";
    const std::string typeWord = index < state_.Params.Count() ? state_.ParamType(index) : "";
    DacValueText::CheckParamHasNoNul(name, value);
    std::string stored = value;
    if (!value.empty()) {
      const platform::os::RegionalSettings settings = platform::os::SystemRegionalSettings();
      if (typeWord == SQLTypes::DATE)
        stored = DateLiteral(DacValueText::ParamDateTime(name, value, settings));
      else if (typeWord == SQLTypes::INTEGER || typeWord == SQLTypes::INT64)
        stored = std::to_string(
            DacValueText::ParamInteger(name, value, typeWord == SQLTypes::INTEGER ? 32 : 64));
      else if (typeWord == SQLTypes::FLOAT)
        stored = DacValueText::ParamDecimal(name, value, settings);
      else if (typeWord == SQLTypes::MONEY)
        stored = DacValueText::ParamMoney(name, value, settings);
    }
    std::vector<std::string>& values = state_.Values;
    if (values.size() <= static_cast<size_t>(index)) values.resize(index + 1, " ");
    values[index] = std::move(stored);
  }

  void ResizeParams(size_t) override {}
  void Release() noexcept override { Close(); }

 private:
  // The statement with each parameter's literal in place of its question mark.
  std::string Substituted(const std::string& operation) const {
    std::string text = state_.Statement;
    size_t at = 0;
    bool inQuotes = false;
    for (int param = 0; param < state_.Params.Count(); ++param) {
      while (at < text.size() && (inQuotes || text[at] != '?')) {
        if (IsQuote(text[at])) inQuotes = !inQuotes;
        ++at;
      }
      if (at >= text.size()) break;
      if (static_cast<size_t>(param) >= state_.Values.size())
        throw Exception("TDacMySQLQuery." + operation + " - Param[" + state_.ParamName(param) +
                        "] has no value");
      const std::string literal = Literal(state_.ParamType(param), state_.Values[param]);
      text.replace(at, 1, literal);
      at += literal.size();
    }
    return text;
  }

  std::string Literal(const std::string& typeWord, const std::string& value) const {
    const std::string quoted = "'" + state_.Escaped(value) + "'";
    if (typeWord.starts_with(SQLTypes::VARCHAR) || typeWord == SQLTypes::MEMO) return quoted;
    if (typeWord == SQLTypes::FLOAT) {
      const auto number = DacValueText::ReadDecimal(value, platform::os::SystemRegionalSettings());
      return number ? *number : quoted;
    }
    if (typeWord == SQLTypes::INTEGER || typeWord == SQLTypes::INT64)
      return IsInteger(value) ? value : quoted;
    if (typeWord == SQLTypes::DATE) {
      if (value.empty()) return "NULL";  // no date
      if (IsDateLiteral(value)) return value;
    }
    return quoted;
  }

  // The server sends no more than rows rows (-1: all).
  void Run(MYSQL* connection, const char* operation, int rows) {
    const std::string text = Substituted(operation);
    state_.Database->ClaimForRows(state_.User, rows);
    if (LibMySQL::Get().mysql_real_query(connection, text.data(), text.size()) != 0)
      throw Exception(std::string("TDacMySQLQuery.") + operation + " - " +
                      state_.Masked(LibMySQL::Get().mysql_error(connection)));
  }

  TMySQLQueryState& state_;
  TMySQLResultPtr result_;
  MYSQL_ROW row_ = nullptr;
};

}  // namespace

std::unique_ptr<IMySQLQueryVariant> MakeTextVariant(TMySQLQueryState& state) {
  return std::make_unique<TTextVariant>(state);
}

}  // namespace zolt::MySQL
