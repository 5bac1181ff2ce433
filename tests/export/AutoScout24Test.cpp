#include "export/AutoScout24.h"

#include <gtest/gtest.h>

#include <map>

#include "export/UnitFennix.h"

namespace fennix::AutoScout24 {
namespace {

using Vehicle = std::map<std::string, std::string, std::less<>>;

TFieldReader Reader(const Vehicle& vehicle) {
  return [&vehicle](std::string_view name) {
    const auto found = vehicle.find(name);
    return found == vehicle.end() ? std::string() : found->second;
  };
}

// The 92 fields of a line, numbered from 1 (index 0 unused); fails unless the line has the shape
// every line has.
std::vector<std::string> Fields(const std::string& line) {
  EXPECT_TRUE(line.ends_with(";;\r\n")) << line;
  std::vector<std::string> fields{""};
  std::string field;
  for (const char c : line.substr(0, line.size() - 2)) {
    if (c != ';') {
      field += c;
      continue;
    }
    fields.push_back(field);
    field.clear();
  }
  EXPECT_EQ(fields.size(), static_cast<size_t>(kCsvFieldCount) + 1) << line;
  EXPECT_EQ(field, "") << line;
  return fields;
}

TEST(CsvLine, WritesThe92FieldsOfAVehicle) {
  const Vehicle vehicle{
      {"idNVO", "042"},
      {"InfoEquiInterieur", ";Clim;SCuir;GPS;RadCass;DirAss;RegVit;"},
      {"InfoEquiExterieur", ";PMat;JantAll;;AttRem;"},
      {"InfoEquiSecurite", ";ABS;ESP;AntiBrou;AirbagLat;"},
      {"IRarizu", "Peugeot"},
      {"IModele", "307"},
      {"IVersion", "307 1.6 HDi"},
      {"TypeBoiteVitesse", "Manuelle"},
      {"TypeCarrosserie", "Break"},
      {"Couleur", "Gris;métal"},
      {"Energie", "Diesel"},
      {"MoisMEC", "3"},
      {"AnneeMEC", "2005"},
      {"Kilometrage", "86000"},
      {"PrixDuBien", "8900"},
      {"NombreDePortes", "5 portes"},
      {"NbPlaces", "5"},
      {"Puissance", "110"},
      {"Garantie", "12"},
      {"NChassis", "VF3\r\nX"},
      {"Immatriculation", "AB-123-CD"},
  };
  const std::string expected =
      "123456;042;042_1.jpg;Peugeot;307;1.6 HDi;Voiture d’occasion;Manuelle;Break;Gris "
      "métal;"                                  // 1-10
      "1;;Diesel;03.2005;86000;8900;5;5;;110;"  // 11-20
      ";;;;;;;;12;;"                            // 21-30
      ";1;0;1;0;1;0;0;0;0;"                     // 31-40
      "1;0;0;1;0;0;0;0;0;;"                     // 41-50
      "0;1;0;0;0;1;1;1;;;"                      // 51-60
      ";0;;1;1;1;0;;;;"                         // 61-70
      ";;1;;;;;;;;"                             // 71-80
      ";VF3  X;;;;1;;;;110;"                    // 81-90
      "AB-123-CD;;\r\n";                        // 91-92
  EXPECT_EQ(CsvLine(Reader(vehicle), "123456", true), expected);
}

TEST(CsvLine, FieldEdges) {
  struct Case {
    Vehicle vehicle;
    bool hasPhotos;
    std::map<int, std::string> expected;  // field number -> text
  } cases[] = {
      {{{"idNVO", "7"}}, false, {{2, "7"}, {3, ""}}},
      {{{"idNVO", "7"}}, true, {{3, "7_1.jpg"}}},
      {{{"MoisMEC", "3"}, {"AnneeMEC", "2005"}}, false, {{14, "03.2005"}}},
      {{{"MoisMEC", "12"}, {"AnneeMEC", "2005"}}, false, {{14, "12.2005"}}},
      {{}, false, {{14, "0."}}},
      {{{"NombreDePortes", "5 portes"}}, false, {{17, "5"}}},
      {{{"NombreDePortes", ""}}, false, {{17, "0"}}},
      {{{"NombreDePortes", "portes 5"}}, false, {{17, "0"}}},
      {{{"Garantie", ""}}, false, {{29, "0"}, {73, "0"}}},
      {{{"Garantie", "12"}}, false, {{29, "12"}, {73, "1"}}},
      {{{"Garantie", "12 mois"}}, false, {{29, "12"}, {73, "1"}}},
      {{{"Garantie", "aucune"}}, false, {{29, "0"}, {73, "1"}}},
      {{{"IVersion", "Clio Clio 1.2"}, {"IModele", "clio"}}, false, {{6, "1.2"}}},
      // An empty security list leaves every security flag empty.
      {{},
       false,
       {{41, ""},
        {42, ""},
        {43, ""},
        {44, ""},
        {45, ""},
        {46, ""},
        {47, ""},
        {48, ""},
        {49, ""},
        {56, ""},
        {65, ""}}},
      {{{"InfoEquiSecurite", ";ABS;"}},
       false,
       {{41, "1"},
        {42, "0"},
        {43, "0"},
        {44, "0"},
        {45, "0"},
        {46, "0"},
        {47, "0"},
        {48, "0"},
        {49, "0"},
        {56, "0"},
        {65, "0"}}},
      {{{"InfoEquiSecurite", "ABS"}}, false, {{41, "0"}}},      // no semicolons: nothing found
      {{{"InfoEquiSecurite", ";abs;"}}, false, {{41, "0"}}},    // letter case counts
      {{{"InfoEquiExterieur", ";A;;B;"}}, false, {{86, "1"}}},  // two adjacent semicolons
      {{{"InfoEquiExterieur", ";A;B;"}}, false, {{86, "0"}}},
      {{}, false, {{7, "Voiture d’occasion"}, {62, "0"}, {86, ""}, {92, ""}}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> fields = Fields(CsvLine(Reader(c.vehicle), "C1", c.hasPhotos));
    ASSERT_EQ(fields.size(), 93u);
    EXPECT_EQ(fields[1], "C1");
    for (const auto& [number, text] : c.expected)
      EXPECT_EQ(fields[static_cast<size_t>(number)], text) << "field " << number;
  }
}

TEST(WholeNumber, ReadsTheLeadingNumberAsTheUsualScannerDoes) {
  struct Case {
    const char* text;
    int64_t expected;
  } cases[] = {
      {"12", 12},
      {"  12 mois", 12},
      {"-3x", -3},
      {"+4", 4},
      {"$1F", 31},
      {"0x10", 16},
      {"0X1g", 1},
      {"", 0},
      {"x12", 0},
      {"-", 0},
      {"2147483647", 2147483647},
      {"99999999999", 999999999},
      {"-2147483648", -2147483648},
  };
  for (const Case& c : cases) EXPECT_EQ(WholeNumber(c.text), c.expected) << '"' << c.text << '"';
}

TEST(AddCSVField, WritesSeparatorsAndLineBreaksInsideAValueAsBlanks) {
  std::string line;
  TForm1::AddCSVField(line, "a;b\r\nc");
  TForm1::AddCSVField(line, "");
  EXPECT_EQ(line, "a b  c;;");
}

TEST(URLFileName, KeepsThePartAfterTheLastSlashOrColon) {
  EXPECT_EQ(TForm1::URLFileName("http://photos.example/vo/101_1.jpg"), "101_1.jpg");
  EXPECT_EQ(TForm1::URLFileName("C:101_1.jpg"), "101_1.jpg");
  EXPECT_EQ(TForm1::URLFileName("101_1.jpg"), "101_1.jpg");
  EXPECT_EQ(TForm1::URLFileName("..\\..\\x.jpg"), "..\\..\\x.jpg");  // not a plain name: unused
}

}  // namespace
}  // namespace fennix::AutoScout24
