// The AutoScout24 export in-process, with the photo-site check off and the gateway unreachable.

#include <gtest/gtest.h>

#include "tests/export/ExportTestSupport.h"
#include "tests/platform/zipdll/ZipCheck.h"

namespace fennix {
namespace {

using zolt::testsupport::ExportTest;
using zolt::testsupport::Lines;

// "042" with three photo links (the second given as an address, the third missing locally), "9"
// without photos; one link points at an unknown vehicle.
constexpr const char* kListing = R"(<?xml version="1.0" encoding="UTF-8"?>
<document>
  <DataVOS>
    <DataVO><idNVO>042</idNVO><IRarizu>Peugeot</IRarizu><IModele>307</IModele>
      <IVersion>307 1.6 HDi</IVersion><InfoEquiSecurite>;ABS;</InfoEquiSecurite>
      <Couleur>Gris métal</Couleur><MoisMEC>3</MoisMEC><AnneeMEC>2005</AnneeMEC></DataVO>
    <DataVO><idNVO>9</idNVO><IRarizu>Renault</IRarizu><IModele>Twingo</IModele></DataVO>
  </DataVOS>
  <LiensImagesS>
    <LiensImages><idNVO>42</idNVO><NomImage>p1</NomImage></LiensImages>
    <LiensImages><idNVO>555</idNVO><NomImage>ghost</NomImage></LiensImages>
    <LiensImages><idNVO>042</idNVO><NomImage>http://photos.example/vo/p2</NomImage></LiensImages>
    <LiensImages><idNVO>042</idNVO><NomImage>p3</NomImage></LiensImages>
  </LiensImagesS>
</document>
)";

class AutoScout24ExportTest : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    WriteInput("AutoScout24", kListing);
    for (const char* photo : {"p1.jpg", "p1m.jpg", "P2.JPG"}) WritePhoto(photo, photo);
  }
  std::string Archive() const { return WorkFile("123456.zip"); }
};

TEST_F(AutoScout24ExportTest, PacksTheCsvAndThePhotosIntoTheArchive) {
  windir_.Write("TEMP/AS24/old.jpg", "from the last run");
  WriteSettings("");
  TForm1& form = Run("AutoScout24");
  ASSERT_EQ(Errors(), Lines{});
  ASSERT_TRUE(form.State.Finished);

  ASSERT_TRUE(zolt::testsupport::ArchiveIsIntact(Archive()));
  EXPECT_EQ(zolt::testsupport::EntryNames(Archive()),
            (Lines{"042_1.jpg", "042_2.jpg", "123456.csv"}));
  EXPECT_EQ(zolt::testsupport::EntryBytes(Archive(), "042_1.jpg"), "p1.jpg");
  EXPECT_EQ(zolt::testsupport::EntryBytes(Archive(), "042_2.jpg"),
            "P2.JPG");  // found without regard to case
  const std::string csv = zolt::testsupport::EntryBytes(Archive(), "123456.csv");
  EXPECT_EQ(csv, zolt::testsupport::ReadFile(windir_ / "TEMP/AS24/123456.csv"));
  const size_t lineEnd = csv.find("\r\n");
  ASSERT_NE(lineEnd, std::string::npos);
  EXPECT_TRUE(
      csv.starts_with("123456;042;042_1.jpg;Peugeot;307;1.6 HDi;Voiture d\x92occasion;;;"
                      "Gris m\xE9tal;;;;03.2005;"))
      << csv;
  EXPECT_TRUE(
      csv.substr(lineEnd + 2).starts_with("123456;9;;Renault;Twingo;;Voiture d\x92occasion;"))
      << csv;
  EXPECT_EQ(std::count(csv.begin(), csv.end(), ';'), 2 * 92);
  EXPECT_TRUE(csv.ends_with(";;\r\n"));

  // The input is kept as loaded; the photo numbers count the links of known vehicles.
  EXPECT_TRUE(std::filesystem::exists(WorkFile(std::string(kMinute) + ".xml")));
  EXPECT_EQ(form.State.PhotoNumber, 3);
  EXPECT_EQ(LogLines("AUTOSCOUT24"),
            (Lines{"Transfert FTP : Erreur Connexion au serveur. Fichier VO actualisé transmis "
                   "sur site FTP : 123456.zip - 2 VO"}));
  EXPECT_EQ(MemoLogLines(),
            (Lines{"Pb Existence : p2m.jpg", "Pb Existence : p3.jpg", "Pb Existence : p3m.jpg",
                   "Zip File : " + Archive(), "Début Transfert : " + Archive(),
                   LogLines("AUTOSCOUT24").back()}));
  EXPECT_TRUE(MemoHas("Fichier " + Archive() + " créé"));
  EXPECT_EQ(TicksUntilClosed(), 30);
}

TEST_F(AutoScout24ExportTest, TemporaryFolderIsDeletedOnlyInsideWindir) {
  windir_.Write("canary.txt", "keep");
  struct Case {
    const char *pathTemp, *why;
  } cases[] = {
      {"", "not a sub-folder of %WINDIR%"},     {"\\", "not a sub-folder of %WINDIR%"},
      {"\\..", "not a plain folder path"},      {"\\Temp\\..\\..", "not a plain folder path"},
      {"Temp", "not a sub-folder of %WINDIR%"},  // %WINDIR%Temp: beside it, not in it
      {"\\TEMP", "it holds the work folder"},   {"\\temp\\fennix", "it holds the work folder"},
  };
  for (const Case& c : cases) {
    view_.events.clear();
    WriteSettings(std::string("[AUTOSCOUT24]\nPathTemp=") + c.pathTemp + "\n");
    TForm1& form = Run("AutoScout24");
    ASSERT_EQ(Errors().size(), 1u) << c.pathTemp;
    EXPECT_TRUE(Errors()[0].starts_with("TForm1.DeleteDirectory - Folder=")) << Errors()[0];
    EXPECT_NE(Errors()[0].find(std::string(": ") + c.why + "; nothing was deleted"),
              std::string::npos)
        << Errors()[0];
    EXPECT_FALSE(form.State.Finished);
    EXPECT_TRUE(std::filesystem::exists(windir_ / "canary.txt"));
    EXPECT_TRUE(std::filesystem::exists(WorkFile("ExpDatasAutoScout24.xml")));
  }
}

TEST_F(AutoScout24ExportTest, ErrorBoxNeverShowsAPassword) {
  WriteSettings("[AUTOSCOUT24]\nPathTemp=\\Temp\\..\\gwSecret\n");
  Run("AutoScout24");
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], "TForm1.DeleteDirectory - Folder=" + windir_.Path() +
                             "/TEMP/../...: not a plain folder path; nothing was deleted");
}

TEST_F(AutoScout24ExportTest, CsvThatCannotBeWrittenEndsTheRunBeforeAnyUpload) {
  windir_.Write("TEMP/blocker", "a file where the folder should be");
  WriteSettings("[AUTOSCOUT24]\nPathTemp=\\TEMP\\blocker\\AS24\n");
  TForm1& form = Run("AutoScout24");
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_NE(
      Errors()[0].find("Cannot create file " + windir_.Path() + "/TEMP/blocker/AS24/123456.csv"),
      std::string::npos)
      << Errors()[0];
  EXPECT_FALSE(form.State.Finished);
  EXPECT_EQ(form.ExitStatus(), 1);
  for (const std::string& line : MemoLogLines())
    EXPECT_FALSE(line.starts_with("Transfert FTP")) << line;
  EXPECT_FALSE(std::filesystem::exists(Archive()));
}

// The listing's dated copy is written while the lines are made: its failure still ends the run
// after the lines' file, before any archive or upload.
TEST_F(AutoScout24ExportTest, DatedCopyThatCannotBeWrittenEndsTheRunBeforeAnyUpload) {
  std::filesystem::create_directories(WorkFile(std::string(kMinute) + ".xml"));
  WriteSettings("");
  TForm1& form = Run("AutoScout24");
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_TRUE(Errors()[0].starts_with("TXMLCursor.Save FileName: \"" +
                                      WorkFile(std::string(kMinute) + ".xml") + "\""))
      << Errors()[0];
  EXPECT_FALSE(form.State.Finished);
  EXPECT_EQ(form.ExitStatus(), 1);
  EXPECT_TRUE(std::filesystem::exists(windir_ / "TEMP/AS24/123456.csv"));
  for (const std::string& line : MemoLogLines())
    EXPECT_FALSE(line.starts_with("Transfert FTP")) << line;
  EXPECT_FALSE(std::filesystem::exists(Archive()));
}

TEST_F(AutoScout24ExportTest, ClientNumberMustBeAPlainFileName) {
  WriteSettings("[AUTOSCOUT24]\nidClient=..\\..\\x\n");
  TForm1& form = Run("AutoScout24");
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_TRUE(Errors()[0].starts_with(
      "TForm1.ReadFileNameSetting - the setting AUTOSCOUT24/idClient must name a file without a "
      "folder"))
      << Errors()[0];
  EXPECT_FALSE(form.State.Finished);
}

}  // namespace
}  // namespace fennix
