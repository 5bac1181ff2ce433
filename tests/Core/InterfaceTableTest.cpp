/*
 * Checks the interface table row by row, then the lookup into it. The slot test resolves a row's
 * base through FindInterface, so it needs the name lookup to work as well.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "Source/Core/InterfaceTable.h"

namespace zolt {
namespace {

TEST(InterfaceTable, SlotsContinueTheirBase) {
  std::set<std::string_view> identifiers;
  const std::regex guid("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
  for (const TInterfaceInfo& info : InterfaceTable()) {
    SCOPED_TRACE(std::string(info.Name));
    EXPECT_TRUE(std::regex_match(std::string(info.Identifier), guid));
    // insert reports false in second when the identifier is already there, so two rows sharing one
    // fail here.
    EXPECT_TRUE(identifiers.insert(info.Identifier).second);
    EXPECT_LE(info.FirstSlot, info.LastSlot);
    if (info.Base == "IUnknown") {
      // COM's IUnknown fills slots 0 to 2. IDispatch adds four methods in slots 3 to 6, hence 7
      // below.
      EXPECT_EQ(info.FirstSlot, 3);
    } else if (info.Base == "IDispatch") {
      EXPECT_EQ(info.FirstSlot, 7);
      EXPECT_EQ(info.Kind, TInterfaceKind::Dual);
    } else {
      const TInterfaceInfo* base = FindInterface(info.Base);
      ASSERT_NE(base, nullptr);
      EXPECT_EQ(info.FirstSlot, base->LastSlot + 1);
      EXPECT_EQ(info.Kind, TInterfaceKind::Plain);
    }
  }
}

TEST(InterfaceTable, FindsByNameOrIdentifier) {
  const TInterfaceInfo* cursor = FindInterface("{18537e03-2b5a-11d5-88c0-0060087d03e0}");
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(cursor->Name, "IXMLCursor");
  EXPECT_EQ(FindInterface("IBuffer")->Identifier, "{3226CCA5-EF5D-4BE1-9982-15ED20D67EF6}");
  EXPECT_EQ(FindInterface("ixmlcursor"), nullptr);  // names are exact
  EXPECT_EQ(FindInterface(""), nullptr);
}

}  // namespace
}  // namespace zolt
