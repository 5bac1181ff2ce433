// Filling databases from the configuration: the catalogue statements of the SystemTables
// section and a DataSource element's middleware and parameters.
#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLUtilsText.h"
#include "Source/Data/DAC.h"
#include "Source/Data/DacDatabase.h"

namespace zolt {
namespace {

using CursorRef = IXMLCursor::Ref;

// One item read from each node that xpath selects from the parent's current node.
template <class Item, class Read>
std::vector<Item> ReadAll(const IXMLCursor& parent, std::string_view xpath, Read read) {
  std::vector<Item> items;
  // A parent past its last node has no current node to select from, so the list stays empty.
  if (parent.Eof()) return items;
  for (CursorRef item = parent.Select(xpath); item && !item->Eof(); item->Next())
    items.push_back(read(*item));
  return items;
}

TDacSystemStatement ReadStatement(const CursorRef& queries, std::string_view name) {
  TDacSystemStatement statement;
  // A missing section or element gives an empty statement instead of an error, so each catalogue
  // query is optional.
  if (!queries || queries->Eof()) return statement;
  const CursorRef element = queries->Select(name);
  if (!element || element->Eof()) return statement;
  statement.Statement = element->GetValue("Statement");
  statement.Params = ReadAll<TDacSystemParam>(*element, "Params/Param", [](IXMLCursor& c) {
    return TDacSystemParam{c.GetValue("Name"), c.GetValue("Source"), c.GetValue("SourceField")};
  });
  statement.Fields = ReadAll<TDacSystemField>(*element, "Fields/Field", [](IXMLCursor& c) {
    return TDacSystemField{c.GetValue("Name"), c.GetValue("Source"), c.GetValue("SourceField")};
  });
  return statement;
}

}  // namespace

void DAC::LoadSystemTables(const IXMLCursor::Ref& systemTables, const std::string& serverName,
                           TDacDatabase& database) {
  TDacSystemTables tables;
  if (systemTables && !systemTables->Eof()) {
    // descendant-or-self also matches when the cursor stands on the SystemTables element itself.
    // XPathLiteral turns the name into a literal, so a quote in it can't break the expression.
    // Only the first match is read.
    const CursorRef server = systemTables->Select(
        "descendant-or-self::SystemTables[Server=" + XMLUtils::XPathLiteral(serverName) + "]");
    if (server && !server->Eof()) {
      const CursorRef queries = server->Select("SystemQueries");
      tables.DatabaseNames = ReadStatement(queries, "DatabaseNames");
      tables.TableNames = ReadStatement(queries, "TableNames");
      tables.TableFields = ReadStatement(queries, "TableFields");
      const CursorRef mappings = server->Select("TypeMappings");
      // The flag keeps an empty TypeMappings element apart from a missing one: both leave the list
      // empty, but only the first sets it.
      tables.HasTypeMappings = mappings && !mappings->Eof();
      if (tables.HasTypeMappings)
        tables.TypeMappings = ReadAll<TDacTypeMapping>(*mappings, "Type", [](IXMLCursor& type) {
          TDacTypeMapping mapping{type.GetValue("Name"), type.GetValue("SQL"), {}};
          // The cursor still stands on the current Type node here, as the outer loop moves on only
          // after this callback returns.
          mapping.SubTypes = ReadAll<TDacTypeSubType>(type, "SubType/Field", [](IXMLCursor& c) {
            return TDacTypeSubType{c.GetValue("Name"), c.GetValue("CheckValue"), c.GetValue("SQL")};
          });
          return mapping;
        });
    }
  }
  // Set even when nothing matched, so that statements loaded for another server are replaced by
  // empty ones.
  database.SetSystemTables(tables);
}

void TDacDatabase::LoadSettings(const IXMLCursor::Ref& dataSource) {
  // Without a current DataSource node the middleware and the parameters stay as they are.
  if (!dataSource || dataSource->Eof()) return;
  SetMiddleware(dataSource->GetValue("Middleware"));
  for (CursorRef param = dataSource->Select("Params/Param"); param && !param->Eof(); param->Next())
    params_.SetValues(param->GetValue("Name"), param->GetValue("Value"));
}

}  // namespace zolt
