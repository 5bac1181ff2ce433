#include "export/SitAutoPro.h"

#include <gtest/gtest.h>

#include <map>

namespace fennix::SitAutoPro {
namespace {

TEST(CategoryCode, MapsCategoriesToThePortalCodes) {
  struct Case {
    const char *category, *code;
  } cases[] = {
      {"Berline", "11100"}, {"break", "11200"},     {"MONOSPACE", "11300"}, {"4x4", "11400"},
      {"Pick up", "11400"}, {"Cabriolet", "11500"}, {"Coupé", "11500"},     {"COUPÈ", "11500"},
      {"Société", "11200"}, {"SOCIÉTÉ", "11200"},   {"Citadine", "11100"},  {"", "11100"},
      {" Break", "11100"},  // blanks are not trimmed
  };
  for (const Case& c : cases) EXPECT_EQ(CategoryCode(c.category), c.code) << c.category;
}

TEST(StripWords, RemovesMonthsAndDoorWordsAndTrims) {
  EXPECT_EQ(StripMonths("12 mois"), "12");
  EXPECT_EQ(StripMonths(" 6 MOIS\t"), "6");
  EXPECT_EQ(StripMonths(""), "");
  EXPECT_EQ(StripDoorWords("5 portes avec hayon"), "5");
  EXPECT_EQ(StripDoorWords("3p"), "3");
  EXPECT_EQ(StripDoorWords("3 P"), "3");
  EXPECT_EQ(StripDoorWords("4 Portes"), "4");
  EXPECT_EQ(StripDoorWords(""), "");
}

TEST(EquipmentFlagON, TellsOAndNOnlyForAList) {
  EXPECT_EQ(EquipmentFlagON("", "ABS"), "");
  EXPECT_EQ(EquipmentFlagON(";ABS;ESP;", "ESP"), "O");
  EXPECT_EQ(EquipmentFlagON(";ABS;ESP;", "esp"), "N");
  EXPECT_EQ(EquipmentFlagON("ABS", "ABS"), "N");  // no semicolons
}

TEST(ReplaceTagRange, ReplacesEachRangeFromAStartToTheNextEndMarker) {
  struct Case {
    const char *text, *start, *end, *replacement, *expected;
  } cases[] = {
      {"<a><E1>x</E1><E4>y</E4></a><a><E1></E1><E4></E4></a>", "<E1>", "</E4>", "",
       "<a></a><a></a>"},
      {"<S EOF=\"1\" RecordName=\"R\"><R/>", "<S EOF=\"", "RecordName=\"R\">", "<C>", "<C><R/>"},
      {"<E1>x<E1>y</E4>z", "<E1>", "</E4>", "-", "-z"},    // the first end after the start
      {"<e1>x</e4>", "<E1>", "</E4>", "-", "<e1>x</e4>"},  // markers compared exactly
      {"a<E1>b", "<E1>", "</E4>", "-", "a<E1>b"},          // no end marker: nothing replaced
      {"</E4><E1>b</E4>", "<E1>", "</E4>", "-", "</E4>-"},
      // Longer than both markers: made in a new buffer.
      {"a<E1></E4>b<E1>x</E4>", "<E1>", "</E4>", "<replacement>", "a<replacement>b<replacement>"},
      {"a<E1></E4>", "<E1>", "</E4>", "<E2></E3>", "a<E2></E3>"},  // as long as both
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    ReplaceTagRange(text, c.start, c.end, c.replacement);
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

using Lists = std::map<std::string, std::string, std::less<>>;

std::map<std::string, std::string> Elements(const Lists& lists) {
  std::map<std::string, std::string> elements;
  for (const auto& [name, value] : EquipmentElements([&](std::string_view field) {
         const auto found = lists.find(field);
         return found == lists.end() ? std::string() : found->second;
       }))
    elements.emplace(name, value);
  return elements;
}

TEST(EquipmentElements, WritesTheElementsInTheirOrder) {
  std::vector<std::string_view> names;
  for (const auto& [name, value] : EquipmentElements([](std::string_view) { return ""; }))
    names.push_back(name);
  const std::vector<std::string_view> expected = {"AUTO_RADIO",
                                                  "CLIMATISATION",
                                                  "DIRECTION_ASSISTEE",
                                                  "FERMETURE_CENTRALISEE",
                                                  "GPS",
                                                  "ORDINATEUR_DE_BORD",
                                                  "PORTE_BAGAGE",
                                                  "RETROVISEURS_ELECTRIQUES",
                                                  "SIEGES_CHAUFFANTS",
                                                  "SIEGES_ELECTRIQUES",
                                                  "TOIT_OUVRANT",
                                                  "VITRES_ELECTRIQUES",
                                                  "VITRES_SURTEINTEES",
                                                  "VOLANT_MULTIFONCTIONS",
                                                  "ABS",
                                                  "AIRBAGS_FRONTAUX",
                                                  "AIRBAGS_LATERAUX",
                                                  "ALARME",
                                                  "ANTI_DEMARRAGE",
                                                  "ANTI_PATINAGE",
                                                  "ESP",
                                                  "PHARES_ANTIBROUILLARD",
                                                  "PROJECTEURS_XENON",
                                                  "ATTELAGE",
                                                  "JANTES",
                                                  "NON_FUMEUR",
                                                  "REGULATEUR_DE_VITESSE",
                                                  "TUNING"};
  EXPECT_EQ(names, expected);
}

TEST(EquipmentElements, ReadTheirListsWithTheRadioAndAirConditionRules) {
  struct Case {
    Lists lists;
    std::map<std::string, std::string> expected;
  } cases[] = {
      {{{"EQUTINTERIEUR", ";RadCD;Clim;ClimAuto;"}},
       {{"AUTO_RADIO", "Radio CD"}, {"CLIMATISATION", "Climatisation Automatique"}}},
      {{{"EQUTINTERIEUR", ";RadCass;RadCD;Clim;"}},
       {{"AUTO_RADIO", "Radio K7"}, {"CLIMATISATION", "Climatisation"}}},
      {{{"EQUTINTERIEUR", ";RadMP3;"}}, {{"AUTO_RADIO", "Radio MP3"}, {"CLIMATISATION", ""}}},
      {{{"EQUTINTERIEUR", ";DirAss;"}},
       {{"AUTO_RADIO", "N"}, {"DIRECTION_ASSISTEE", "O"}, {"TOIT_OUVRANT", "N"}}},
      // An empty interior list leaves the radio, the air condition and the interior flags empty.
      {{{"EQUTSECURITE", ";ABS;"}},
       {{"AUTO_RADIO", ""},
        {"CLIMATISATION", ""},
        {"DIRECTION_ASSISTEE", ""},
        {"REGULATEUR_DE_VITESSE", ""},
        {"ABS", "O"},
        {"ESP", "N"},
        {"JANTES", ""},
        {"GPS", ""}}},
      {{{"EQUTEXTERIEUR", ";JantAll;RetrElec;"}, {"INFOCOMPLEMENT", ";VNF;"}},
       {{"JANTES", "alliage"},
        {"RETROVISEURS_ELECTRIQUES", "O"},
        {"TUNING", "N"},
        {"NON_FUMEUR", "O"},
        {"GPS", ""}}},
      {{{"EQUTEXTERIEUR", ";Tuning;"}}, {{"JANTES", ""}, {"TUNING", "O"}, {"NON_FUMEUR", ""}}},
  };
  for (const Case& c : cases) {
    const auto elements = Elements(c.lists);
    for (const auto& [name, value] : c.expected) EXPECT_EQ(elements.at(name), value) << name;
  }
}

}  // namespace
}  // namespace fennix::SitAutoPro
