// The prepared-statement variant: the statement is prepared on the server, parameters are
// bound to typed buffers and result columns are read from typed buffers into text.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "Source/Data/DacValueText.h"
#include "Source/Data/MySQL/MySQLQueryVariant.h"
#include "Source/Data/MySQL/PagedStatement.h"
#include "Source/Data/SQLDefs.h"

namespace zolt::MySQL {
namespace {

using platform::os::DateTimeFields;

// Result buffers of long columns are this large at most; a longer value is fetched whole when
// its row is read.
constexpr unsigned long kMaxColumnBuffer = 64 * 1024;

// The page clause's count of rows for a page that goes to the end.
constexpr unsigned long long kAllRows = ~0ULL;

// The columns of an EXPLAIN answer, for servers that describe none when it is prepared.
struct TExplainColumn {
  const char* Name;
  bool Integer;
};
constexpr TExplainColumn kExplainColumns[] = {
    {"id", true},      {"select_type", false},   {"table", false},
    {"type", false},   {"possible_keys", false}, {"key", false},
    {"key_len", true}, {"ref", false},           {"rows", true},
    {"Extra", false}};

// The least buffer the library writes a value of the type into.
unsigned long LeastBuffer(enum_field_types type) {
  switch (type) {
    case MYSQL_TYPE_TINY:
      return 1;
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_YEAR:
      return 2;
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_FLOAT:
      return 4;
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_DOUBLE:
      return 8;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_NEWDATE:
      return sizeof(MYSQL_TIME);
    default:
      return 1;
  }
}

template <class T>
T Read(const std::string& buffer) {
  T value;
  std::memcpy(&value, buffer.data(), sizeof value);
  return value;
}

DateTimeFields FieldsOf(const MYSQL_TIME& time) {
  DateTimeFields f;
  f.Year = static_cast<int>(time.year);
  f.Month = static_cast<int>(time.month);
  f.Day = static_cast<int>(time.day);
  f.Hour = static_cast<int>(time.hour);
  f.Minute = static_cast<int>(time.minute);
  f.Second = static_cast<int>(time.second);
  return f;
}

// A TIME value: a time of day in the short time format, a duration beyond a day as
// [-]h:mm:ss.
std::string TimeValueText(const MYSQL_TIME& time, const platform::os::RegionalSettings& settings) {
  if (!time.neg && time.hour < 24) {
    DateTimeFields f = FieldsOf(time);
    f.Year = 1899, f.Month = 12, f.Day = 30;
    return DacValueText::ShortTimeText(f, settings);
  }
  char text[32];
  std::snprintf(text, sizeof text, "%s%u:%02u:%02u", time.neg ? "-" : "", time.hour, time.minute,
                time.second);
  return text;
}

class TPreparedVariant : public IMySQLQueryVariant {
 public:
  explicit TPreparedVariant(TMySQLQueryState& state) : state_(state) {}

  const char* Suffix() const override { return "41"; }

  void Prepare() override {
    const LibMySQL& my = LibMySQL::Get();
    MYSQL* connection = state_.Live("Prepare41");
    Close();
    statement_.reset();
    metadata_.reset();
    columns_.clear();
    state_.Prepared = false;
    preparedIn_ = state_.Database->Session();
    // A statement that takes a page clause is prepared with it; should the server read the
    // clause otherwise than as the statement's last, the statement is prepared as it is.
    const std::optional<std::string> paged = PagedStatement(state_.Statement);
    paged_ = paged && PrepareText(connection, *paged) &&
             my.mysql_stmt_param_count(statement_.get()) ==
                 static_cast<unsigned long>(state_.Params.Count()) + 2;
    if (!paged_ && !PrepareText(connection, state_.Statement)) Raise("Prepare41");
    state_.Prepared = true;
    state_.Fields.Clear();
    if (my.mysql_stmt_field_count(statement_.get()) > 0) {
      DescribeResult("Prepare41");
    } else if (SQLDefs::Trim(WideUpperCase(state_.Statement)).starts_with("EXPLAIN")) {
      for (const TExplainColumn& column : kExplainColumns) {
        state_.Fields.Add(std::string(column.Name) + "=" +
                          std::string(column.Integer ? SQLTypes::INTEGER : SQLTypes::VARCHAR));
        AddColumn(column.Integer ? MYSQL_TYPE_LONG : MYSQL_TYPE_VAR_STRING,
                  column.Integer ? 8 : 255, false);
      }
    }
  }

  // The rows are read as the server sends them, so that a result is never held whole unless
  // another statement needs the connection before it is read (HoldRest).
  void Open() override {
    const int rows = std::exchange(state_.RowsWanted, -1);
    const int skipped = std::exchange(state_.RowsSkipped, 0);
    skipped_ = Execute("Open41", rows, skipped);
    StartReading();
    // Past the end nothing came: the rows are stepped to tell how many moves reach the end.
    if (skipped_ > 0 && atEnd_) {
      Execute("Open41", skipped, 0);
      StartReading();
    }
  }

  void ExecSQL() override {
    Execute("ExecSQL41", -1, 0);
    // Rows the statement returned are dropped, so that the connection is free for the next one.
    Close();
  }

  // Rows not yet read are read and dropped, and so are the further results of a procedure.
  void Close() override {
    if (active_ && statement_) {
      const LibMySQL& my = LibMySQL::Get();
      my.mysql_stmt_free_result(statement_.get());
      while (my.mysql_stmt_next_result(statement_.get()) == 0)
        my.mysql_stmt_free_result(statement_.get());
    }
    if (state_.Database) state_.Database->DoneReading(state_.User);
    active_ = false;
    atEnd_ = true;
    skipped_ = 0;
  }

  void Next() override {
    skipped_ = 0;
    if (active_ && !atEnd_) Fetch("Next41", true);
  }

  // Rows the server left out count as moves; skipped rows are fetched into the buffers but
  // their long values are not read.
  std::optional<int> Skip(int count) override {
    int moved = std::min(count, std::exchange(skipped_, 0));
    while (active_ && !atEnd_ && moved < count) {
      ++moved;
      Fetch("MoveBy41", moved == count);
    }
    return moved;
  }

  void HoldRest() noexcept override {
    if (active_ && !atEnd_) LibMySQL::Get().mysql_stmt_store_result(statement_.get());
  }

  bool GetEOF() const override { return atEnd_; }
  bool GetActive() const override { return active_; }

  int GetFieldCount() const override {
    return statement_ ? static_cast<int>(LibMySQL::Get().mysql_stmt_field_count(statement_.get()))
                      : 0;
  }

  std::string GetFieldNoAsString(int index) override {
    if (index < 0 || static_cast<size_t>(index) >= columns_.size()) return {};
    const TColumn& column = columns_[index];
    const bool isNull = column.IsNull != 0;
    const platform::os::RegionalSettings settings = platform::os::SystemRegionalSettings();
    switch (column.Type) {
      case MYSQL_TYPE_TINY:
        if (isNull) return "0";
        return column.Unsigned ? std::to_string(Read<uint8_t>(column.Buffer))
                               : std::to_string(Read<int8_t>(column.Buffer));
      case MYSQL_TYPE_SHORT:
      case MYSQL_TYPE_YEAR:
        if (isNull) return "0";
        return column.Unsigned ? std::to_string(Read<uint16_t>(column.Buffer))
                               : std::to_string(Read<int16_t>(column.Buffer));
      case MYSQL_TYPE_LONG:
      case MYSQL_TYPE_INT24:
        if (isNull) return "0";
        return column.Unsigned ? std::to_string(Read<uint32_t>(column.Buffer))
                               : std::to_string(Read<int32_t>(column.Buffer));
      case MYSQL_TYPE_LONGLONG:
        if (isNull) return "0";
        return column.Unsigned ? std::to_string(Read<uint64_t>(column.Buffer))
                               : std::to_string(Read<int64_t>(column.Buffer));
      case MYSQL_TYPE_FLOAT:
        return isNull ? "0" : DacValueText::FloatText(Read<float>(column.Buffer), settings);
      case MYSQL_TYPE_DOUBLE:
        return isNull ? "0" : DacValueText::FloatText(Read<double>(column.Buffer), settings);
      case MYSQL_TYPE_NULL:
        return {};
      case MYSQL_TYPE_DATE:
        return isNull ? ""
                      : DacValueText::DateText(FieldsOf(Read<MYSQL_TIME>(column.Buffer)), settings);
      case MYSQL_TYPE_TIMESTAMP:
      case MYSQL_TYPE_NEWDATE:
      case MYSQL_TYPE_DATETIME:
        return isNull ? ""
                      : DacValueText::DateTimeText(FieldsOf(Read<MYSQL_TIME>(column.Buffer)),
                                                   settings);
      case MYSQL_TYPE_TIME:
        return isNull ? "" : TimeValueText(Read<MYSQL_TIME>(column.Buffer), settings);
      case MYSQL_TYPE_BIT: {
        if (isNull) return "0";
        uint64_t bits = 0;
        for (size_t i = 0; i < Stored(column).size(); ++i)
          bits = bits << 8 | static_cast<unsigned char>(Stored(column)[i]);
        return std::to_string(bits);
      }
      default:  // decimals, text and binary: the bytes as the server sent them
        return isNull ? "" : std::string(Stored(column));
    }
  }

  // A typed value that does not read is refused: nothing is bound in its place. An empty value
  // binds 0 for a number and NULL for a date.
  void SetParamNoAsString(int index, const std::string& value) override {
    if (index < 0 || index >= state_.Params.Count()) return;
    const std::string name = state_.ParamName(index);
    const std::string typeWord = state_.ParamType(index);
    const platform::os::RegionalSettings settings = platform::os::SystemRegionalSettings();
    TParamBinding binding;
    if (typeWord == SQLTypes::INTEGER) {
      binding.Type = MYSQL_TYPE_LONG;
      SetFixed(binding, static_cast<int32_t>(
                            value.empty() ? 0 : DacValueText::ParamInteger(name, value, 32)));
    } else if (typeWord == SQLTypes::INT64) {
      binding.Type = MYSQL_TYPE_LONGLONG;
      SetFixed(binding, value.empty() ? int64_t{0} : DacValueText::ParamInteger(name, value, 64));
    } else if (typeWord == SQLTypes::FLOAT) {
      binding.Type = MYSQL_TYPE_DOUBLE;
      SetFixed(binding, value.empty()
                            ? 0.0
                            : std::strtod(DacValueText::ParamDecimal(name, value, settings).c_str(),
                                          nullptr));
    } else if (typeWord == SQLTypes::MONEY) {
      binding.Type = MYSQL_TYPE_DECIMAL;
      binding.Buffer = value.empty() ? value : DacValueText::ParamMoney(name, value, settings);
    } else if (typeWord == SQLTypes::DATE) {
      binding.Type = MYSQL_TYPE_DATETIME;
      if (value.empty()) {
        binding.IsNull = 1;
      } else {
        const DateTimeFields f = DacValueText::ParamDateTime(name, value, settings);
        MYSQL_TIME time{};
        time.year = static_cast<unsigned int>(f.Year);
        time.month = static_cast<unsigned int>(f.Month);
        time.day = static_cast<unsigned int>(f.Day);
        time.hour = static_cast<unsigned int>(f.Hour);
        time.minute = static_cast<unsigned int>(f.Minute);
        time.second = static_cast<unsigned int>(f.Second);
        time.time_type = MYSQL_TIMESTAMP_DATETIME;
        SetFixed(binding, time);
      }
    } else {  // VARCHAR(n), MEMO, BLOB, untyped and any other word: the text
      binding.Type = MYSQL_TYPE_VAR_STRING;
      binding.Buffer = value;
    }
    binding.Length = static_cast<unsigned long>(binding.Buffer.size());
    params_[index] = std::move(binding);
  }

  void ResizeParams(size_t count) override { params_.resize(count); }

  void Release() noexcept override {
    // Closing the server statement is a command too.
    if (state_.Database) state_.Database->Claim(state_.User);
    Close();
    metadata_.reset();
    statement_.reset();
    state_.Prepared = false;
  }

 private:
  struct TColumn {
    enum_field_types Type = MYSQL_TYPE_NULL;
    bool Unsigned = false;
    std::string Buffer;
    unsigned long Length = 0;
    my_bool IsNull = 1;
    my_bool Error = 0;
    std::string Long;  // the whole value when it did not fit the buffer
  };
  struct TParamBinding {
    enum_field_types Type = MYSQL_TYPE_VAR_STRING;
    std::string Buffer;
    unsigned long Length = 0;
    my_bool IsNull = 0;
  };

  template <class T>
  static void SetFixed(TParamBinding& param, const T& value) {
    param.Buffer.assign(reinterpret_cast<const char*>(&value), sizeof value);
  }

  // The bytes of a text or binary column, never more than the buffer holds.
  static std::string_view Stored(const TColumn& column) {
    if (!column.Long.empty()) return column.Long;
    return std::string_view(column.Buffer.data(),
                            std::min<size_t>(column.Length, column.Buffer.size()));
  }

  // The field list and the result bindings from the statement's result metadata.
  void DescribeResult(const char* operation) {
    const LibMySQL& my = LibMySQL::Get();
    const unsigned int count = my.mysql_stmt_field_count(statement_.get());
    metadata_.reset(my.mysql_stmt_result_metadata(statement_.get()));
    if (!metadata_) Raise(operation);
    for (unsigned int i = 0; i < count; ++i) {
      const MYSQL_FIELD& field = *my.mysql_fetch_field_direct(metadata_.get(), i);
      state_.Fields.Add(std::string(field.name) + "=" + TypeWordOf(field, state_.Reader));
      const unsigned long size = state_.Fields.ValueFromIndex(i) == SQLTypes::DATE
                                     ? sizeof(MYSQL_TIME)
                                     : std::min(field.length, kMaxColumnBuffer);
      AddColumn(field.type, std::max(size, LeastBuffer(field.type)),
                (field.flags & UNSIGNED_FLAG) != 0);
    }
  }

  void AddColumn(enum_field_types type, unsigned long size, bool isUnsigned) {
    TColumn column;
    column.Type = type;
    column.Unsigned = isUnsigned;
    column.Buffer.assign(size, '\0');
    columns_.push_back(std::move(column));
  }

  std::vector<MYSQL_BIND> ResultBinds() {
    std::vector<MYSQL_BIND> binds(columns_.size());
    for (size_t i = 0; i < columns_.size(); ++i) {
      TColumn& column = columns_[i];
      MYSQL_BIND& bind = binds[i];
      std::memset(&bind, 0, sizeof bind);
      bind.buffer_type = column.Type;
      bind.buffer = column.Buffer.data();
      bind.buffer_length = static_cast<unsigned long>(column.Buffer.size());
      bind.length = &column.Length;
      bind.is_null = &column.IsNull;
      bind.error = &column.Error;
      bind.is_unsigned = column.Unsigned;
    }
    return binds;
  }

  // The statement's error, else the connection's: an error among the rows of a result read as
  // it comes is the connection's.
  [[noreturn]] void Raise(const char* operation) const {
    const LibMySQL& my = LibMySQL::Get();
    std::string error = my.mysql_stmt_error(statement_.get());
    if (error.empty() && state_.Handle()) error = my.mysql_error(state_.Handle());
    throw Exception(std::string("TDacMySQLQuery.") + operation + " - " + state_.Masked(error));
  }

  // Binds the result's columns and fetches its first row.
  void StartReading() {
    const LibMySQL& my = LibMySQL::Get();
    // A statement that changes rows and answers some (RETURNING, a procedure's select) tells
    // its columns only once it has run.
    if (columns_.empty() && my.mysql_stmt_field_count(statement_.get()) > 0) {
      DescribeResult("Open41");
    }
    if (!columns_.empty()) {
      std::vector<MYSQL_BIND> binds = ResultBinds();
      if (my.mysql_stmt_bind_result(statement_.get(), binds.data()) != 0) Raise("Open41");
    }
    if (my.mysql_stmt_field_count(statement_.get()) > 0) state_.Database->Reading(state_.User);
    Fetch("Open41", true);
  }

  // A new server statement for text; false when the server refuses it.
  bool PrepareText(MYSQL* connection, const std::string& text) {
    const LibMySQL& my = LibMySQL::Get();
    statement_.reset(my.mysql_stmt_init(connection));
    if (!statement_)
      throw Exception(std::string("TDacMySQLQuery.SetSQL - ") + my.mysql_error(connection));
    return my.mysql_stmt_prepare(statement_.get(), text.data(), text.size()) == 0;
  }

  // Binds the parameters and runs the statement, preparing it first when the statement
  // changed since it was last prepared; the server sends no more than rows rows (-1: all),
  // leaving out the first skipped ones when the statement has a page clause. Answers the rows
  // left out.
  int Execute(const char* operation, int rows, int skipped) {
    const LibMySQL& my = LibMySQL::Get();
    // A statement prepared before the database reconnected is prepared again.
    state_.Live(operation);
    if (!state_.Prepared || !statement_ || preparedIn_ != state_.Database->Session()) Prepare();
    Close();
    skipped = paged_ ? std::max(skipped, 0) : 0;
    std::vector<MYSQL_BIND> binds(params_.size() + (paged_ ? 2 : 0));
    for (MYSQL_BIND& bind : binds) std::memset(&bind, 0, sizeof bind);
    for (size_t i = 0; i < params_.size(); ++i) {
      binds[i].buffer_type = params_[i].Type;
      binds[i].buffer = params_[i].Buffer.data();
      binds[i].buffer_length = static_cast<unsigned long>(params_[i].Buffer.size());
      binds[i].length = &params_[i].Length;
      binds[i].is_null = &params_[i].IsNull;
    }
    unsigned long long page[2] = {
        static_cast<unsigned long long>(skipped),
        rows < 0 ? kAllRows : static_cast<unsigned long long>(std::max(rows - skipped, 0))};
    for (size_t i = 0; paged_ && i < 2; ++i) {
      MYSQL_BIND& bind = binds[params_.size() + i];
      bind.buffer_type = MYSQL_TYPE_LONGLONG;
      bind.buffer = &page[i];
      bind.is_unsigned = 1;
    }
    if (!binds.empty() && my.mysql_stmt_bind_param(statement_.get(), binds.data()) != 0)
      Raise(operation);
    state_.Database->ClaimForRows(state_.User, rows);
    if (my.mysql_stmt_execute(statement_.get()) != 0) Raise(operation);
    active_ = true;
    return skipped;
  }

  // Reads the next row, its long values too when asked; at the end every column reads as null
  // and the connection is free again.
  void Fetch(const char* operation, bool wholeValues) {
    const LibMySQL& my = LibMySQL::Get();
    for (TColumn& column : columns_) column.Long.clear();
    const int rc = my.mysql_stmt_fetch(statement_.get());
    if (rc == MYSQL_NO_DATA || (rc != 0 && rc != MYSQL_DATA_TRUNCATED))
      state_.Database->DoneReading(state_.User);
    if (rc == MYSQL_NO_DATA) {
      atEnd_ = true;
      for (TColumn& column : columns_) column.IsNull = 1;
      return;
    }
    if (rc != 0 && rc != MYSQL_DATA_TRUNCATED) Raise(operation);
    atEnd_ = false;
    if (!wholeValues) return;
    for (size_t i = 0; i < columns_.size(); ++i) {
      TColumn& column = columns_[i];
      if (column.IsNull || column.Length <= column.Buffer.size()) continue;
      if (column.Type == MYSQL_TYPE_DATE || column.Type == MYSQL_TYPE_TIME ||
          column.Type == MYSQL_TYPE_DATETIME || column.Type == MYSQL_TYPE_TIMESTAMP)
        continue;
      column.Long.assign(column.Length, '\0');
      MYSQL_BIND bind;
      std::memset(&bind, 0, sizeof bind);
      unsigned long length = 0;
      bind.buffer_type = column.Type;
      bind.buffer = column.Long.data();
      bind.buffer_length = column.Length;
      bind.length = &length;
      if (my.mysql_stmt_fetch_column(statement_.get(), &bind, static_cast<unsigned int>(i), 0) != 0)
        Raise(operation);
    }
  }

  TMySQLQueryState& state_;
  TMySQLStatementPtr statement_;
  uint64_t preparedIn_ = 0;  // the database session the statement belongs to
  TMySQLResultPtr metadata_;
  std::vector<TColumn> columns_;
  std::vector<TParamBinding> params_;
  bool paged_ = false;  // prepared with the page clause
  int skipped_ = 0;     // rows the server left out that the first move passes
  bool active_ = false;
  bool atEnd_ = true;
};

}  // namespace

std::unique_ptr<IMySQLQueryVariant> MakePreparedVariant(TMySQLQueryState& state) {
  return std::make_unique<TPreparedVariant>(state);
}

}  // namespace zolt::MySQL
