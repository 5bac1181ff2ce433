// The ParuVendu export in-process, with the photo-site check off and the gateway unreachable.

#include <gtest/gtest.h>

#include "export/UnitFennix.h"
#include "tests/export/ExportTestSupport.h"

namespace fennix {
namespace {

using zolt::testsupport::ExportTest;
using zolt::testsupport::Lines;

TEST(ExpandEquipment, ReplacesAbbreviationsByTheirLabels) {
  const TForm1::TEquipmentLabels labels{
      {"ABS", "Anti-blocage"}, {"CLIM", "Climatisation"}, {"ESP", "Contrôle; trajectoire"}};
  struct Case {
    const char *text, *expected;
  } cases[] = {
      {";ABS;CLIM;", "Anti-blocage, Climatisation"},
      {";abs;Clim;", "Anti-blocage, Climatisation"},  // looked up upper-cased
      {";ABS;GPS;", "Anti-blocage, "},                // GPS has no label
      {"ABS;CLIM;", "ABS, Climatisation"},            // no leading semicolon
      {";ABS;CLIM", "Anti-blocage, CLIM"},            // the last one is never looked up
      {"ABS", "ABS"},
      {"", ""},
      {";", ""},
      {";;ABS;", ", Anti-blocage"},
      {";ESP;", "Contrôle,  trajectoire"},
  };
  for (const Case& c : cases) EXPECT_EQ(TForm1::ExpandEquipment(c.text, labels), c.expected);
}

// Three vehicles: "042" with a first photo already set, "7" with eight photo links, "8" with an
// empty-element photo slot and no photo. The links also point at "42" (the same vehicle as
// "042") and at an unknown vehicle.
constexpr const char* kListing = R"(<?xml version="1.0" encoding="ISO-8859-1"?>
<document>
  <DataVOS>
    <DataVO><idNVO>042</idNVO><SousRubrique>Mégane</SousRubrique>
      <ModeleVersion>Megane Mégane 1.9 dCi</ModeleVersion>
      <EqutInterieur>;clim;RADCD;</EqutInterieur><EqutExterieur></EqutExterieur>
      <EqutSecurite>;ABS;XYZ;</EqutSecurite><InfoComplement>VNF</InfoComplement>
      <NomPhoto1>keep.jpg</NomPhoto1></DataVO>
    <DataVO><idNVO>7</idNVO><SousRubrique>Clio</SousRubrique><ModeleVersion>Clio 1.2</ModeleVersion>
      <NomPhoto1/><NomPhoto2/><NomPhoto3/><NomPhoto4/><NomPhoto5/><NomPhoto6/></DataVO>
    <DataVO><idNVO>8</idNVO><ModeleVersion>Twingo</ModeleVersion><NomPhoto1/></DataVO>
  </DataVOS>
  <LiensImagesS>
    <LiensImages><idNVO>042</idNVO><NomImage>a042</NomImage></LiensImages>
    <LiensImages><idNVO>7</idNVO><NomImage>p1</NomImage></LiensImages>
    <LiensImages><idNVO>7</idNVO><NomImage>p2</NomImage></LiensImages>
    <LiensImages><idNVO>999</idNVO><NomImage>ghost</NomImage></LiensImages>
    <LiensImages><idNVO>7</idNVO><NomImage>p3</NomImage></LiensImages>
    <LiensImages><idNVO>7</idNVO><NomImage>p4</NomImage></LiensImages>
    <LiensImages><idNVO>42</idNVO><NomImage>b042</NomImage></LiensImages>
    <LiensImages><idNVO>7</idNVO><NomImage>p5</NomImage></LiensImages>
    <LiensImages><idNVO>7</idNVO><NomImage>p6</NomImage></LiensImages>
    <LiensImages><idNVO>7</idNVO><NomImage>p7</NomImage></LiensImages>
    <LiensImages><idNVO>7</idNVO><NomImage>p8</NomImage></LiensImages>
  </LiensImagesS>
  <LiensEquipementsS>
    <LiensEquipements><AbbrEquip>CLIM</AbbrEquip><LibelleEquipement>Climatisation</LibelleEquipement></LiensEquipements>
    <LiensEquipements><AbbrEquip>RADCD</AbbrEquip><LibelleEquipement>Radio CD</LibelleEquipement></LiensEquipements>
    <LiensEquipements><AbbrEquip>ABS</AbbrEquip><LibelleEquipement>ABS</LibelleEquipement></LiensEquipements>
    <LiensEquipements><AbbrEquip>CLIM</AbbrEquip><LibelleEquipement>Other</LibelleEquipement></LiensEquipements>
  </LiensEquipementsS>
  <Aliases><Alias><Name>VO</Name></Alias></Aliases>
</document>
)";

constexpr const char* kPhotos = "http://photos.example/pixtra/";

class ParuVenduExportTest : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    WriteInput("ParuVendu", kListing, "ISO-8859-1");
  }

  // The saved document, parsed back.
  zolt::IXMLCursor::Ref Output(const std::string& name) const {
    const zolt::IXMLCursor::Ref cursor = platform::automation::MakeRef<zolt::TXMLCursor>();
    cursor->Load(WorkFile(name));
    return cursor;
  }
  // The Photo elements of vehicle `id-VO`, as "Num=text".
  static Lines Photos(const zolt::IXMLCursor::Ref& document, const std::string& id) {
    Lines photos;
    const auto vehicle = document->Select("/document/DataVOS/DataVO[id-VO='" + id + "']");
    EXPECT_EQ(vehicle->Count(), 1) << id;
    const auto slots = vehicle->Select("Photo");
    for (slots->First(); !slots->Eof(); slots->Next())
      photos.push_back(slots->GetValue("@Num") + "=" + slots->GetValue("."));
    return photos;
  }

  std::string Merindo() const { return WorkFile(std::string("MerindoDatasVO-") + kDay + ".xml"); }
};

TEST_F(ParuVenduExportTest, RewritesTheListingForThePortal) {
  WriteSettings("[PARUVENDU]\nFlgInfoEquip=1\n");
  TForm1& form = Run("ParuVendu");
  ASSERT_EQ(Errors(), Lines{});
  ASSERT_TRUE(form.State.Finished);

  const auto document = Output(std::string("MerindoDatasVO-") + kDay + ".xml");
  EXPECT_EQ(zolt::testsupport::ReadFile(Merindo()),
            zolt::testsupport::ReadFile(WorkFile(std::string(kMinute) + ".xml")));
  EXPECT_EQ(document->Select("/document/DataVOS/DataVO")->Count(), 3);
  for (const char* gone : {"//idNVO", "//NomPhoto1", "//NomPhoto6", "/document/LiensImagesS",
                           "/document/LiensEquipementsS", "/document/Aliases"})
    EXPECT_EQ(document->Select(gone)->Count(), 0) << gone;

  const auto first = document->Select("/document/DataVOS/DataVO[id-VO='042']");
  EXPECT_EQ(first->GetValue("ModeleVersion"), "1.9 dCi");
  EXPECT_EQ(first->GetValue("EqutInterieur"), "Climatisation, Radio CD");
  EXPECT_EQ(first->GetValue("EqutExterieur"), "");
  EXPECT_EQ(first->GetValue("EqutSecurite"), "ABS, ");
  EXPECT_EQ(first->GetValue("InfoComplement"), "VNF");
  EXPECT_EQ(Photos(document, "042"), (Lines{"1=keep.jpg", std::string("2=") + kPhotos + "a042.jpg",
                                            std::string("3=") + kPhotos + "b042.jpg"}));
  Lines six;
  for (int n = 1; n <= 6; ++n)
    six.push_back(std::to_string(n) + "=" + kPhotos + "p" + std::to_string(n) + ".jpg");
  EXPECT_EQ(Photos(document, "7"), six);  // p7 and p8 find no slot
  EXPECT_EQ(Photos(document, "8"), Lines{"1="});
  EXPECT_EQ(document->Select("/document/DataVOS/DataVO[id-VO='7']")->GetValue("ModeleVersion"),
            "1.2");

  // Every link was counted and its photo checked; the final log holds the summary only.
  EXPECT_EQ(form.State.PhotoNumber, 11);
  EXPECT_EQ(LogLines("PARUVENDU"),
            (Lines{"Début Transfert : " + Merindo() + " - 3 VO - 11 photos",
                   "Transfert FTP : Erreur Connexion au serveur. Fichier VO actualisé transmis "
                   "sur site FTP : PARUVENDU - " +
                       Merindo()}));
  const Lines memo = MemoLogLines();
  const Lines steps(memo.begin(), memo.begin() + 7);
  EXPECT_EQ(steps, (Lines{"Après premier Select DataVO", "Après premier Select LiensImages",
                          "Avant Suppression LiensImages", "Avant Suppression LiensEquipements",
                          "Après Suppression LiensImages & LiensEquipements & Aliases",
                          "Après Aliases", memo[6]}));
  EXPECT_TRUE(
      memo[6].starts_with("Result : <?xml version=\"1.0\"?>\r\n<document><DataVOS><DataVO>"
                          "<id-VO>042</id-VO>"))
      << memo[6];
  EXPECT_EQ(memo[7], "Après Replacements");
  EXPECT_EQ(memo[8], "Avant Enregistrement");
  EXPECT_EQ(TicksUntilClosed(), 30);
}

TEST_F(ParuVenduExportTest, EquipmentStaysAsItIsWithoutFlgInfoEquip) {
  WriteSettings("");
  Run("ParuVendu");
  ASSERT_EQ(Errors(), Lines{});
  const auto first = Output(std::string("MerindoDatasVO-") + kDay + ".xml")
                         ->Select("/document/DataVOS/DataVO[id-VO='042']");
  EXPECT_EQ(first->GetValue("EqutInterieur"), ";clim;RADCD;");
  EXPECT_EQ(first->GetValue("EqutSecurite"), ";ABS;XYZ;");
}

TEST_F(ParuVenduExportTest, RunsOfOneDayShareTheUploadedFileAndKeepTheirMinuteCopies) {
  WriteSettings("");
  windir_.Write("TEMP/RarizuPARUVENDU.log", "old");
  Run("ParuVendu");
  EXPECT_FALSE(std::filesystem::exists(windir_ / "TEMP/RarizuPARUVENDU.log"));
  WriteInput("ParuVendu",
             "<document><DataVOS><DataVO><idNVO>5</idNVO></DataVO></DataVOS></document>");
  clock_.Set(platform::os::EncodeDateTime({2024, 3, 5, 18, 30, 0, 0}));
  Run("ParuVendu");
  ASSERT_EQ(Errors(), Lines{});
  EXPECT_TRUE(std::filesystem::exists(WorkFile(std::string(kMinute) + ".xml")));
  EXPECT_EQ(zolt::testsupport::ReadFile(WorkFile("202403051830.xml")),
            zolt::testsupport::ReadFile(Merindo()));
  EXPECT_EQ(Output(std::string("MerindoDatasVO-") + kDay + ".xml")
                ->Select("/document/DataVOS/DataVO")
                ->Count(),
            1);
}

TEST_F(ParuVenduExportTest, MalformedListingEndsTheRunAndTheWindowStaysOpen) {
  WriteSettings("");
  WriteInput("ParuVendu", "<document><DataVOS>");
  TForm1& form = Run("ParuVendu");
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_TRUE(Errors()[0].starts_with("TXMLCursor.Load FileName: \"")) << Errors()[0];
  EXPECT_FALSE(form.State.Finished);
  EXPECT_EQ(TicksUntilClosed(), -1);
  EXPECT_EQ(form.ExitStatus(), 1);
}

}  // namespace
}  // namespace fennix
