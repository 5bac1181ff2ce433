// The records of a listing found by the numeric value of a field, as the exports match photo
// links to their vehicles: every spelling of a number finds the same records, in document order.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Source/Core/XMLCursor.h"
#include "export/RecordIndex.h"
#include "platform/automation/Ref.h"

namespace fennix {
namespace {

TEST(RecordIndexTest, EachSpellingOfANumberFindsItsRecordsInDocumentOrder) {
  // Position: the vehicle's id as the producer wrote it.
  const std::vector<std::string> ids = {"7",  "Mégane", "007", "12", " 7 ", "",
                                        "-0", "7.0",    "0",   "12", "1e1", "7.5"};
  std::string xml = "<document>";
  for (const std::string& id : ids)
    xml += "<DataVO><Libellé>Clio 1.2 à 9 990 €</Libellé><idNVO>" + id + "</idNVO></DataVO>";
  xml += "<DataVO><Libellé>sans référence</Libellé></DataVO></document>";
  const zolt::IXMLCursor::Ref root = platform::automation::MakeRef<zolt::TXMLCursor>();
  root->LoadXML(xml);
  const zolt::IXMLCursor::Ref vehicles = root->Select("/document/DataVO");
  const TRecordIndex index(*vehicles, "idNVO");
  EXPECT_TRUE(vehicles->Eof());

  const struct {
    std::string value;
    std::vector<std::int32_t> positions;
  } cases[] = {
      {"7", {0, 2, 4, 7}}, {"07.00", {0, 2, 4, 7}}, {"12", {3, 9}}, {"0", {6, 8}},
      {"-0", {6, 8}},      {"7.5", {11}},           {"10", {}},     {"1e1", {}},
      {"Mégane", {}},      {"", {}},                {"8", {}},      {"-7", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto found = index.Find(c.value);
    EXPECT_EQ(std::vector<std::int32_t>(found.begin(), found.end()), c.positions);
  }
}

}  // namespace
}  // namespace fennix
