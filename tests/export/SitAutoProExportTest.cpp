// The SitAutoPro export in-process, with the photo-site check off and the gateway unreachable.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "platform/os/SystemError.h"
#include "tests/export/ExportTestSupport.h"
#include "tests/platform/zipdll/ZipCheck.h"

namespace fennix {
namespace {

using zolt::testsupport::ExportTest;
using zolt::testsupport::Lines;

std::string Vehicle(const std::string& fields) {
  return "<DataVO>" + fields +
         "<NOMPHOTO1/><NOMPHOTO2></NOMPHOTO2><NOMPHOTO3/><NOMPHOTO4/><NOMPHOTO5/><NOMPHOTO6/>"
         "</DataVO>";
}

std::string Listing(const std::string& dealer) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<document>
  <COORDONNEESS EOF="True" RecordName="COORDONNEES">)" +
         dealer + R"(</COORDONNEESS>
  <DataVOS EOF="True" RecordName="DataVO">)" +
         Vehicle(
             "<REFERENCE>042</REFERENCE><CATEGORIE>Coupé</CATEGORIE>"
             "<GARANTIE>12 mois</GARANTIE><NB_PORTES>3p</NB_PORTES>"
             "<EQUTINTERIEUR>;RadCD;Clim;ClimAuto;</EQUTINTERIEUR>"
             "<EQUTEXTERIEUR></EQUTEXTERIEUR><EQUTSECURITE>;ABS;</EQUTSECURITE>"
             "<INFOCOMPLEMENT>;VNF;</INFOCOMPLEMENT>"
             "<MODELE>Mégane</MODELE><VERSION>Mégane 2.0 16v €</VERSION>") +
         Vehicle(
             "<REFERENCE>9</REFERENCE><CATEGORIE>Citadine</CATEGORIE><GARANTIE></GARANTIE>"
             "<NB_PORTES>5 portes avec hayon</NB_PORTES><EQUTINTERIEUR></EQUTINTERIEUR>"
             "<EQUTEXTERIEUR></EQUTEXTERIEUR><EQUTSECURITE></EQUTSECURITE>"
             "<INFOCOMPLEMENT></INFOCOMPLEMENT><MODELE>Twingo</MODELE>"
             "<VERSION>Twingo 1.2</VERSION>") +
         R"(</DataVOS>
  <LiensImagesS EOF="True" RecordName="LiensImages">
    <LiensImages><idNVO>42</idNVO><NomImage>s1</NomImage></LiensImages>
    <LiensImages><idNVO>77</idNVO><NomImage>ghost</NomImage></LiensImages>
    <LiensImages><idNVO>042</idNVO><NomImage>s2</NomImage></LiensImages>
  </LiensImagesS>
  <LiensEquipementsS EOF="True" RecordName="LiensEquipements"/>
  <Aliases/>
</document>
)";
}

class SitAutoProExportTest : public ExportTest {
 protected:
  zolt::IXMLCursor::Ref Result() const {
    const zolt::IXMLCursor::Ref cursor = platform::automation::MakeRef<zolt::TXMLCursor>();
    cursor->Load(WorkFile("DEMO01.xml"));
    return cursor;
  }
};

TEST_F(SitAutoProExportTest, ReshapesTheListingIntoTheClientDocument) {
  WriteInput("SitAutoPro",
             Listing("<COORDONNEES><RAISONSOCIALE>Garage &amp; Fils</RAISONSOCIALE>"
                     "<CODECLIENT>A&amp;B\"1</CODECLIENT><VILLE>Lyon</VILLE></COORDONNEES>"));
  WriteSettings("");
  TForm1& form = Run("SitAutoPro");
  ASSERT_EQ(Errors(), Lines{});
  ASSERT_TRUE(form.State.Finished);

  // Written in ISO-8859-15 under its declaration, the same bytes as the dated copy.
  const std::string bytes = zolt::testsupport::ReadFile(WorkFile("DEMO01.xml"));
  EXPECT_TRUE(bytes.starts_with("<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>")) << bytes;
  EXPECT_NE(bytes.find("<VERSION>2.0 16v \xA4</VERSION>"), std::string::npos) << bytes;
  EXPECT_EQ(bytes,
            zolt::testsupport::ReadFile(WorkFile(std::string("SitAutoPro-") + kDay + ".xml")));

  const auto root = Result();
  EXPECT_EQ(root->NodeName(), "CLIENT");
  EXPECT_EQ(root->GetValue("@CODE"), "A&B\"1");
  EXPECT_EQ(root->Select("*")->Count(), 3);  // the dealer's record and two ANNONCE
  EXPECT_EQ(root->Select("COORDONNEES")->GetValue("RAISONSOCIALE"), "Garage & Fils");
  for (const char* gone : {"//CODECLIENT", "//EQUTINTERIEUR", "//EQUTEXTERIEUR", "//EQUTSECURITE",
                           "//INFOCOMPLEMENT", "//NOMPHOTO1", "//DataVO", "//LiensImagesS"})
    EXPECT_EQ(root->Select(gone)->Count(), 0) << gone;

  const auto first = root->Select("ANNONCE[REFERENCE='042']");
  ASSERT_EQ(first->Count(), 1);
  EXPECT_EQ(first->GetValue("CATEGORIE"), "11500");
  EXPECT_EQ(first->GetValue("GARANTIE"), "12");
  EXPECT_EQ(first->GetValue("NB_PORTES"), "3");
  EXPECT_EQ(first->GetValue("VERSION"), "2.0 16v €");
  EXPECT_EQ(first->GetValue("AUTO_RADIO"), "Radio CD");
  EXPECT_EQ(first->GetValue("CLIMATISATION"), "Climatisation Automatique");
  EXPECT_EQ(first->GetValue("ABS"), "O");
  EXPECT_EQ(first->GetValue("ESP"), "N");
  EXPECT_EQ(first->GetValue("NON_FUMEUR"), "O");
  EXPECT_EQ(first->GetValue("PORTE_BAGAGE"), "");
  const auto photos = first->Select("PHOTOS/PHOTO");
  ASSERT_EQ(photos->Count(), 2);
  EXPECT_EQ(photos->GetValue("."), "http://photos.example/pixtra/s1.jpg");
  photos->Next();
  EXPECT_EQ(photos->GetValue("."), "http://photos.example/pixtra/s2.jpg");
  // The equipment elements follow the vehicle's fields.
  EXPECT_EQ(first->Select("*[position()=last()]")->NodeName(), "TUNING");

  const auto second = root->Select("ANNONCE[REFERENCE='9']");
  EXPECT_EQ(second->GetValue("CATEGORIE"), "11100");
  EXPECT_EQ(second->GetValue("NB_PORTES"), "5");
  EXPECT_EQ(second->GetValue("VERSION"), "1.2");
  EXPECT_EQ(second->GetValue("AUTO_RADIO"), "");
  EXPECT_EQ(second->Select("PHOTOS")->Count(), 1);
  EXPECT_EQ(second->Select("PHOTOS/*")->Count(), 0);

  const std::string archive = WorkFile("DEMO01.zip");
  ASSERT_TRUE(zolt::testsupport::ArchiveIsIntact(archive));
  EXPECT_EQ(zolt::testsupport::EntryNames(archive), Lines{"DEMO01.xml"});
  EXPECT_EQ(zolt::testsupport::EntryBytes(archive, "DEMO01.xml"), bytes);
  EXPECT_TRUE(MemoHas("Fichier " + archive + " créé"));

  EXPECT_EQ(form.State.PhotoNumber, 3);
  EXPECT_EQ(LogLines("SITAUTOPRO"),
            (Lines{"Transfert FTP : Erreur Connexion au serveur. Fichier VO actualisé transmis "
                   "sur site FTP : DEMO01.zip - 2 VO"}));
  const Lines memo = MemoLogLines();
  ASSERT_GE(memo.size(), 10u);
  EXPECT_TRUE(
      memo[6].starts_with("Result : <?xml version=\"1.0\" encoding=\"ISO-8859-15\" ?>\r\n"
                          "<CLIENT CODE=\"A&amp;B&quot;1\"><COORDONNEES>"))
      << memo[6];
  EXPECT_EQ(memo[7], "Après Remplacements");
  EXPECT_EQ(memo[8], "Avant Enregistrement");
  EXPECT_EQ(TicksUntilClosed(), 30);
}

// A record lacking a photo slot gets its equipment elements before the slot that a photo link
// makes; a record holding its six slots gets them after its fields all the same; both on the
// tree's way and the text's.
TEST_F(SitAutoProExportTest, EquipmentElementsComeBeforeTheSlotsThePhotoLinksMake) {
  const std::string full =
      "<NOMPHOTO1/><NOMPHOTO2/><NOMPHOTO3/><NOMPHOTO4/><NOMPHOTO5/><NOMPHOTO6/>";
  const std::string lacking = "<NOMPHOTO1/><NOMPHOTO2/><NOMPHOTO3/><NOMPHOTO4/><NOMPHOTO5/>";
  for (const bool slotMissing : {false, true}) {
    SCOPED_TRACE(slotMissing ? "a slot missing" : "all slots");
    std::string links;
    for (int n = 1; n <= 6; ++n)
      links += "<LiensImages><idNVO>1</idNVO><NomImage>p" + std::to_string(n) +
               "</NomImage></LiensImages>";
    WriteInput("SitAutoPro",
               "<document><COORDONNEESS EOF=\"True\" RecordName=\"COORDONNEES\"/>"
               "<DataVOS EOF=\"True\" RecordName=\"DataVO\">"
               "<DataVO><REFERENCE>1</REFERENCE>" +
                   (slotMissing ? lacking : full) + "</DataVO><DataVO><REFERENCE>2</REFERENCE>" +
                   full + "</DataVO></DataVOS><LiensImagesS>" + links +
                   "</LiensImagesS></document>");
    WriteSettings("");
    Run("SitAutoPro");
    ASSERT_EQ(Errors(), Lines{});
    const std::string bytes = zolt::testsupport::ReadFile(WorkFile("DEMO01.xml"));
    const size_t second = bytes.find("<REFERENCE>2</REFERENCE>");
    ASSERT_NE(second, std::string::npos) << bytes;
    const std::string first = bytes.substr(0, second);
    if (slotMissing)  // the sixth photo comes last, in the slot made for it
      EXPECT_LT(first.find("<TUNING>"), first.find("p6.jpg")) << bytes;
    else
      EXPECT_GT(first.find("<AUTO_RADIO>"), first.find("</PHOTOS>")) << bytes;
    EXPECT_GT(bytes.find("<AUTO_RADIO>", second), bytes.find("</PHOTOS>", second)) << bytes;
    EXPECT_EQ(bytes.find("<TUNING>", bytes.rfind("<TUNING>") + 1), std::string::npos);
    EXPECT_NE(bytes.find("<TUNING>", second), std::string::npos);
  }
}

TEST_F(SitAutoProExportTest, DealerWithoutRecordGetsTheCodeXXXXXX) {
  WriteInput("SitAutoPro", Listing(""));
  WriteSettings("");
  Run("SitAutoPro");
  ASSERT_EQ(Errors(), Lines{});
  EXPECT_EQ(Result()->GetValue("@CODE"), "XXXXXX");
  EXPECT_EQ(Result()->Select("ANNONCE")->Count(), 2);
}

// The dealer learns why the copy failed (a full disk, a folder in its place), and nothing is
// sent.
TEST_F(SitAutoProExportTest, ADatedCopyThatCannotBeWrittenSaysWhyAndEndsTheRun) {
  WriteInput("SitAutoPro", Listing(""));
  WriteSettings("");
  const std::string dated = WorkFile(std::string("SitAutoPro-") + kDay + ".xml");
  std::filesystem::create_directories(dated);
  TForm1& form = Run("SitAutoPro");
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], "TForm1.ExportSitAutoPro - FileName=" + dated +
                             ": cannot write it: " + platform::os::SystemErrorMessage(EISDIR));
  EXPECT_EQ(form.ExitStatus(), 1);
  EXPECT_FALSE(std::filesystem::exists(WorkFile("DEMO01.zip")));
}

TEST_F(SitAutoProExportTest, ResultNamesMustBePlainFileNames) {
  WriteInput("SitAutoPro", Listing(""));
  WriteSettings("[SITAUTOPRO]\nFileResultZip=../DEMO01.zip\n");
  Run("SitAutoPro");
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0],
            "TForm1.ReadFileNameSetting - the setting SITAUTOPRO/FileResultZip must name a file "
            "without a folder, not \"../DEMO01.zip\"");
}

}  // namespace
}  // namespace fennix
