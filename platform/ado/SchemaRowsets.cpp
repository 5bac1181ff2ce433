/*
 * Turns ODBC-shaped catalogue results into ADO schema rowsets, one row at a time as the caller
 * fetches. Each rowset function pairs a list of output columns with a mapping lambda and hands
 * both, with the catalogue result, to a SchemaResult. The lambdas address columns by position on
 * both sides, so a change to a column list or to the catalogue's column order must be matched in
 * the indexes. Restrictions become text once, when the rowset is made, and are compared with each
 * row as it passes.
 */
#include "platform/ado/SchemaRowsets.h"

#include <sql.h>
#include <sqlext.h>

#include <functional>

#include "platform/ado/AdoErrors.h"

namespace platform::ado {
namespace {

using Row = std::vector<Variant>;
// Fills `out` from a catalogue row; false skips the row.
using RowMapper = std::function<bool(const Row& in, Row& out)>;

// Wraps a catalogue result, which it owns, and shows it under other columns. Rows are not
// buffered, so the wrapped result must stay usable until the last Fetch.
class SchemaResult : public IProviderResult {
 public:
  SchemaResult(std::unique_ptr<IProviderResult> inner, std::vector<ColumnInfo> columns,
               RowMapper map)
      : inner_(std::move(inner)), columns_(std::move(columns)), map_(std::move(map)) {}

  const std::vector<ColumnInfo>& Columns() const override { return columns_; }

  bool Fetch(std::vector<Variant>& row) override {
    Row in;
    while (inner_->Fetch(in)) {
      // Starting from nulls for each catalogue row means that columns the mapper leaves alone read
      // null, and that nothing remains from a row it skipped.
      row.assign(columns_.size(), Variant::Null());
      if (map_(in, row)) return true;
    }
    return false;
  }

  // A schema rowset is a single result, so nothing follows it.
  std::unique_ptr<IProviderResult> NextResult() override { return nullptr; }

 private:
  std::unique_ptr<IProviderResult> inner_;
  std::vector<ColumnInfo> columns_;
  RowMapper map_;
};

std::vector<ColumnInfo> Columns(std::initializer_list<std::pair<const char*, DataTypeEnum>> list) {
  std::vector<ColumnInfo> columns;
  for (const auto& [name, type] : list) {
    ColumnInfo column;
    column.Name = name;
    column.Type = type;
    // Text columns get 128 characters; the other types share a size of 8, whatever their real
    // width.
    column.DefinedSize = type == adVarWChar ? 128 : 8;
    columns.push_back(std::move(column));
  }
  return columns;
}

// A whole number of a catalogue row, which some drivers give as text; `fallback` for null.
int64_t IntegerOf(const Variant& value, int64_t fallback) {
  // The caller picks the fallback to suit the column; it also serves for text that is no number or
  // is out of range.
  if (value.IsNullOrEmpty()) return fallback;
  if (value.GetKind() == Variant::Kind::Integer) return value.AsInteger();
  if (value.GetKind() == Variant::Kind::Boolean) return value.AsBoolean() ? 1 : 0;
  try {
    // stoll stops at the first character that does not belong to the number, so "3.0" gives 3.
    return std::stoll(value.InvariantText());
  } catch (const std::exception&) {
    return fallback;
  }
}

}  // namespace

// Positions count from 0. A list shorter than the rowset's restrictions leaves the rest
// unrestricted.
std::string SchemaRestriction(const std::vector<Variant>& restrictions, size_t index) {
  return index < restrictions.size() ? restrictions[index].InvariantText() : std::string();
}

std::string IndexesTableRestriction(const std::vector<Variant>& restrictions) {
  // ADO orders the index restrictions as catalogue, schema, index name, type, table name, which
  // puts the table at position 4.
  std::string table = SchemaRestriction(restrictions, 4);
  if (table.empty())
    throw EOleException("The indexes schema rowset needs the TABLE_NAME restriction.");
  return table;
}

std::unique_ptr<IProviderResult> TablesRowset(std::unique_ptr<IProviderResult> catalogue) {
  return std::make_unique<SchemaResult>(std::move(catalogue),
                                        Columns({{"TABLE_CATALOG", adVarWChar},
                                                 {"TABLE_SCHEMA", adVarWChar},
                                                 {"TABLE_NAME", adVarWChar},
                                                 {"TABLE_TYPE", adVarWChar},
                                                 {"TABLE_GUID", adGUID},
                                                 {"DESCRIPTION", adVarWChar},
                                                 {"TABLE_PROPID", adUnsignedInt},
                                                 {"DATE_CREATED", adDate},
                                                 {"DATE_MODIFIED", adDate}}),
                                        [](const Row& in, Row& out) {
                                          // REMARKS (4) becomes DESCRIPTION (5). The GUID,
                                          // property id and dates have no source in the catalogue
                                          // and stay null.
                                          out[0] = in[0], out[1] = in[1], out[2] = in[2],
                                          out[3] = in[3], out[5] = in[4];
                                          return true;
                                        });
}

std::unique_ptr<IProviderResult> IndexesRowset(std::unique_ptr<IProviderResult> catalogue,
                                               const std::vector<Variant>& restrictions) {
  // Copied into strings that the lambda captures by value, because rows are mapped after this
  // function has returned.
  const std::string indexName = SchemaRestriction(restrictions, 2);
  const std::string indexType = SchemaRestriction(restrictions, 3);
  return std::make_unique<SchemaResult>(
      std::move(catalogue),
      Columns({{"TABLE_CATALOG", adVarWChar},
               {"TABLE_SCHEMA", adVarWChar},
               {"TABLE_NAME", adVarWChar},
               {"INDEX_CATALOG", adVarWChar},
               {"INDEX_SCHEMA", adVarWChar},
               {"INDEX_NAME", adVarWChar},
               {"PRIMARY_KEY", adBoolean},
               {"UNIQUE", adBoolean},
               {"CLUSTERED", adBoolean},
               {"TYPE", adUnsignedSmallInt},
               {"FILL_FACTOR", adInteger},
               {"INITIAL_SIZE", adInteger},
               {"NULLS", adInteger},
               {"SORT_BOOKMARKS", adBoolean},
               {"AUTO_UPDATE", adBoolean},
               {"NULL_COLLATION", adInteger},
               {"ORDINAL_POSITION", adUnsignedInt},
               {"COLUMN_NAME", adVarWChar},
               {"COLUMN_GUID", adGUID},
               {"COLUMN_PROPID", adUnsignedInt},
               {"COLLATION", adSmallInt},
               {"CARDINALITY", adUnsignedBigInt},
               {"PAGES", adInteger},
               {"FILTER_CONDITION", adVarWChar},
               {"INTEGRATED", adBoolean}}),
      [indexName, indexType](const Row& in, Row& out) {
        // A null type counts as SQL_TABLE_STAT. Such rows carry statistics of the table itself,
        // not of an index, and are left out.
        const int64_t odbcType = IntegerOf(in[6], SQL_TABLE_STAT);
        if (odbcType == SQL_TABLE_STAT) return false;
        // An exact comparison: a restriction that differs only in case finds nothing.
        if (!indexName.empty() && in[5].InvariantText() != indexName) return false;
        // OLE DB's index types: 1 B-tree, 2 hash, 4 other.
        const int64_t type = odbcType == SQL_INDEX_HASHED ? 2 : odbcType == SQL_INDEX_OTHER ? 4 : 1;
        // Compared after the translation, so the restriction uses OLE DB's numbers: "4" selects
        // the SQL_INDEX_OTHER rows. A clustered index counts as type 1.
        if (!indexType.empty() && std::to_string(type) != indexType) return false;
        // INDEX_QUALIFIER (4) goes to INDEX_CATALOG (3); INDEX_SCHEMA (4) stays null.
        out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = in[4], out[5] = in[5];
        // The catalogue tells NON_UNIQUE, the rowset UNIQUE, so the value is inverted: 0 gives
        // true. Null stays null, and text that is no number falls back to 1, not unique.
        if (!in[3].IsNullOrEmpty()) out[7] = Variant::Boolean(IntegerOf(in[3], 1) == 0);
        out[8] = Variant::Boolean(odbcType == SQL_INDEX_CLUSTERED);
        out[9] = Variant::Integer(type);
        out[16] = in[7], out[17] = in[8];
        const std::string order = in[9].InvariantText();
        // OLE DB has 1 for ascending and 2 for descending. "D" gives 2, other text 1, and an index
        // without an order keeps null.
        if (!order.empty()) out[20] = Variant::Integer(order == "D" ? 2 : 1);
        out[21] = in[10], out[22] = in[11], out[23] = in[12];
        return true;
      });
}

std::unique_ptr<IProviderResult> ProceduresRowset(std::unique_ptr<IProviderResult> catalogue,
                                                  const std::vector<Variant>& restrictions) {
  const std::string procedureType = SchemaRestriction(restrictions, 3);
  return std::make_unique<SchemaResult>(
      std::move(catalogue),
      Columns({{"PROCEDURE_CATALOG", adVarWChar},
               {"PROCEDURE_SCHEMA", adVarWChar},
               {"PROCEDURE_NAME", adVarWChar},
               {"PROCEDURE_TYPE", adSmallInt},
               {"PROCEDURE_DEFINITION", adVarWChar},
               {"DESCRIPTION", adVarWChar},
               {"DATE_CREATED", adDate},
               {"DATE_MODIFIED", adDate}}),
      [procedureType](const Row& in, Row& out) {
        // OLE DB numbers the procedure types from 1 (unknown), ODBC from 0.
        const int64_t type = IntegerOf(in[7], 0) + 1;
        // The restriction is in OLE DB's numbering: ODBC's SQL_PT_FUNCTION, 2, becomes 3 and
        // matches "3". A null type becomes 1, unknown.
        if (!procedureType.empty() && std::to_string(type) != procedureType) return false;
        // REMARKS (6) becomes DESCRIPTION (5). The three counts at 3 to 5 have no column in the
        // rowset and are dropped.
        out[0] = in[0], out[1] = in[1], out[2] = in[2], out[5] = in[6];
        out[3] = Variant::Integer(type);
        return true;
      });
}

}  // namespace platform::ado
