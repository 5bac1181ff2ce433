#pragma once
// ADO's schema rowsets made from catalogue results shaped as ODBC's catalogue functions give
// them (SQLTables, SQLStatistics, SQLProcedures columns, in that order): each row is rewritten
// into the columns that ADO's rowset has, and the restrictions that the catalogue cannot apply
// are applied here. Shared by the providers; a rowset is used by one thread at a time.

#include <memory>
#include <string>
#include <vector>

#include "platform/ado/Provider.h"

namespace platform::ado {

// The restriction at `index` as text; empty when missing, empty or null.
std::string SchemaRestriction(const std::vector<Variant>& restrictions, size_t index);

// The TABLE_NAME restriction of the indexes rowset, which it needs; raises without one.
std::string IndexesTableRestriction(const std::vector<Variant>& restrictions);

// TABLE_CAT, TABLE_SCHEM, TABLE_NAME, TABLE_TYPE, REMARKS.
std::unique_ptr<IProviderResult> TablesRowset(std::unique_ptr<IProviderResult> catalogue);
// TABLE_CAT, TABLE_SCHEM, TABLE_NAME, NON_UNIQUE, INDEX_QUALIFIER, INDEX_NAME, TYPE,
// ORDINAL_POSITION, COLUMN_NAME, ASC_OR_DESC, CARDINALITY, PAGES, FILTER_CONDITION; the index
// name and type restrictions are applied here.
std::unique_ptr<IProviderResult> IndexesRowset(std::unique_ptr<IProviderResult> catalogue,
                                               const std::vector<Variant>& restrictions);
// PROCEDURE_CAT, PROCEDURE_SCHEM, PROCEDURE_NAME, NUM_INPUT_PARAMS, NUM_OUTPUT_PARAMS,
// NUM_RESULT_SETS, REMARKS, PROCEDURE_TYPE; the procedure type restriction is applied here.
std::unique_ptr<IProviderResult> ProceduresRowset(std::unique_ptr<IProviderResult> catalogue,
                                                  const std::vector<Variant>& restrictions);

}  // namespace platform::ado
