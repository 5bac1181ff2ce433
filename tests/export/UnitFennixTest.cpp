/*
 * Drives the export program's main form without a real window and checks what an operator would
 * notice: captions, memo lines, error boxes, exit status and the run log on disk. A typical test
 * writes the ini file, builds a form with command-line arguments, calls Create for the start-up
 * and then compares the form's State with the collected errors. The ini file has to be written
 * before Create or StartExport, because that is when it is opened. Expected log stamps rest on the
 * fixture's clock, which reads 05/03/2024 09:07:02 until a test sets it. The model name test at
 * the end calls a static function and needs no form.
 */
#include <gtest/gtest.h>

#include "platform/automation/Exceptions.h"
#include "tests/export/Form1TestSupport.h"

namespace fennix {
namespace {

using zolt::testsupport::Form1Test;
using Lines = std::vector<std::string>;

constexpr const char* kSyntaxLine = "Syntax : Fennix \"option\"";
// The image path is expected back with forward slashes, C:/Photos/VO, while the URL comes back
// unchanged. No portal section is present, so an export started with this text soon lacks a
// setting or its input document.
constexpr const char* kIni =
    "[Options]\r\nPathImages=C:\\Photos\\VO\r\nURLImages=http://photos.example/pixtra\r\n";

// Create is not called here, so these are the values the controls have from construction, before
// arguments or settings can change them. Trailing blanks in the captions count in the comparison.
TEST_F(Form1Test, ComponentsShowTheirDesignCaptions) {
  TForm1& form = MakeForm();
  const std::pair<const platform::forms::TCaptionedControl*, const char*> captions[] = {
      {&form.GroupBox1, "Connexion Serveur Pixtra : "},
      {&form.Label3, "Serveur FTP :"},
      {&form.Label4, "Utilisateur :"},
      {&form.Label5, "Mot de passe : "},
      {&form.Label6, "Répertoire : "},
      {&form.BoxServer, "Connexion Serveur xxx : "},
      {&form.lbServer, "Serveur FTP :"},
      {&form.LbUser, "Utilisateur :"},
      {&form.LbPassword, "Mot de passe : "},
      {&form.Label7, "Répertoire :"},
      {&form.Button1, "Démarrer"},
      {&form.BoxMemo, "Etat : "},
  };
  for (const auto& [control, caption] : captions)
    EXPECT_EQ(control->Caption(), caption) << control->Name();
  for (const platform::forms::TEdit* edit :
       {&form.paramServeurPixtra, &form.paramUserPixtra, &form.paramPasswordPixtra,
        &form.paramServeur, &form.paramUser, &form.paramPassword, &form.paramRepert})
    EXPECT_EQ(edit->Text(), "") << edit->Name();
  // This edit is left out of the loop above because it starts with text, the same value that
  // ReadSetting gives as the default of Pixtra/PathFTP.
  EXPECT_EQ(form.paramRepertPixtra.Text(), "www/pixtra");
  EXPECT_EQ(form.paramPasswordPixtra.PasswordChar(), '*');
  EXPECT_EQ(form.paramPassword.PasswordChar(), '*');
  EXPECT_EQ(form.paramUser.PasswordChar(), 0);
  EXPECT_EQ(form.CBExport.Items(), (Lines{"ParuVendu", "AutoScout24", "SitAutoPro"}));
  EXPECT_EQ(form.Memo.Parent(), &form.BoxMemo);
  EXPECT_EQ(form.paramServeur.Parent(), &form.BoxServer);
  EXPECT_EQ(form.Timer1.Interval(), 1000u);
  EXPECT_TRUE(form.Timer1.Enabled());
}

// The number of arguments decides, not their content: two valid portal names are refused just like
// none. Neither case counts as a failure, so the exit status stays 0 and no error box appears.
TEST_F(Form1Test, WithoutExactlyOneArgumentTheFormShowsTheSyntaxAndWaits) {
  WriteIni(kIni);
  for (const Lines& arguments : {Lines{}, Lines{"ParuVendu", "AutoScout24"}}) {
    TForm1& form = MakeForm(arguments);
    form.Create();
    EXPECT_EQ(form.Memo.Lines(), Lines{kSyntaxLine});
    EXPECT_TRUE(form.Button1.Visible());
    EXPECT_TRUE(form.CBExport.Visible());
    EXPECT_EQ(form.Caption(), "Fennix");
    // The work folder is the one entry expected here; a run log would show up as a second one.
    EXPECT_EQ(TempEntries(), Lines{"Fennix"});  // nothing logged
    EXPECT_TRUE(form.WaitsForOperator());
    EXPECT_EQ(form.ExitStatus(), 0);
  }
  EXPECT_EQ(Errors(), Lines{});
}

// An unknown option still reaches the captions in upper case, but State.ExportName stays empty and
// the button and list remain visible, so the operator can choose an export by hand.
TEST_F(Form1Test, UnknownOptionNamesItselfInTheCaptionsAndRunsNothing) {
  WriteIni(kIni);
  TForm1& form = MakeForm({"Foo"});
  form.Create();
  EXPECT_EQ(form.Caption(), "Export des données pour FOO");
  EXPECT_EQ(form.BoxServer.Caption(), "Connexion FTP pour FOO : ");
  EXPECT_EQ(form.State.ExportName, "");
  EXPECT_TRUE(form.Button1.Visible());
  EXPECT_TRUE(form.CBExport.Visible());
  EXPECT_EQ(form.Memo.Lines(), Lines{});
  EXPECT_EQ(TempEntries(), Lines{"Fennix"});
  EXPECT_EQ(Errors(), Lines{});
  EXPECT_TRUE(form.WaitsForOperator());
  EXPECT_EQ(form.ExitStatus(), 0);
}

// The option is matched without regard to case, and State, captions and log name then use the
// upper-case spelling. Unlike an unknown option, a known one hides the button and the list.
TEST_F(Form1Test, PortalOptionsInAnyCaseStartTheirExport) {
  WriteIni(kIni);
  // Without their input document or settings, each export fails the normal way: error box,
  // window left open.
  struct Case {
    const char *option, *exportName, *error;
  } cases[] = {
      {"paruvendu", "PARUVENDU", "TXMLCursor.Load FileName["},
      {"ParuVendu", "PARUVENDU", "TXMLCursor.Load FileName["},
      {"autoscout24", "AUTOSCOUT24",
       "TForm1.ReadFileNameSetting - the setting AUTOSCOUT24/idClient must name a file"},
      {"SITAUTOPRO", "SITAUTOPRO",
       "TForm1.ReadFileNameSetting - the setting SITAUTOPRO/FileResult must name a file"},
  };
  for (const Case& c : cases) {
    // The recorded events belong to the fixture and outlive each form. Without clearing them, the
    // second case would find two errors and fail the size check below.
    view_.events.clear();
    TForm1& form = MakeForm({c.option});
    form.Create();
    EXPECT_EQ(form.State.ExportName, c.exportName);
    EXPECT_EQ(form.Caption(), std::string("Export des données pour ") + c.exportName);
    EXPECT_EQ(form.BoxServer.Caption(), std::string("Connexion FTP pour ") + c.exportName + " : ");
    EXPECT_FALSE(form.Button1.Visible());
    EXPECT_FALSE(form.CBExport.Visible());
    EXPECT_EQ(form.Memo.Lines(), Lines{"-> "});  // the run log was started
    EXPECT_TRUE(std::filesystem::exists(
        windir_ / (std::string("TEMP/ZozavuZurudu") + c.exportName + ".log")));
    // Starting the log creates the file without a line in it; the blank entry appears in the memo
    // alone.
    EXPECT_EQ(RunLog(c.exportName), "");
    const Lines errors = Errors();
    // This must be an ASSERT, since the next line reads errors[0] and would be out of bounds on an
    // empty list.
    ASSERT_EQ(errors.size(), 1u) << c.option;
    EXPECT_TRUE(errors[0].starts_with(c.error)) << errors[0];
    // A failed run must not set Finished, because the timer counts towards closing the window once
    // that flag is set, and the operator would lose the error from view.
    EXPECT_FALSE(form.State.Finished);
    EXPECT_TRUE(form.WaitsForOperator());
    EXPECT_EQ(form.ExitStatus(), 1);
    EXPECT_EQ(form.State.PathImages, "C:/Photos/VO");
    EXPECT_EQ(form.State.URLImages, "http://photos.example/pixtra");
  }
}

TEST_F(Form1Test, ButtonStartsTheChosenExportOnlyWhenOneIsChosen) {
  WriteIni(kIni);
  TForm1& form = MakeForm();
  // With nothing chosen, the click leaves the caption alone. The single error counted at the end
  // also proves that this first click reported none.
  form.Button1.Click();
  EXPECT_EQ(form.Caption(), "Fennix");
  form.CBExport.SetText("autoscout24");
  form.Button1.Click();
  EXPECT_EQ(form.State.ExportName, "AUTOSCOUT24");
  EXPECT_EQ(form.Caption(), "Export des données pour AUTOSCOUT24");
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_TRUE(
      Errors()[0].starts_with("TForm1.ReadFileNameSetting - the setting AUTOSCOUT24/idClient"))
      << Errors()[0];
}

// An empty message starts the log file afresh, and later messages are appended with a stamp. The
// clock is read for each line, so moving it between two calls changes the second stamp only.
TEST_F(Form1Test, LogLinesCarryTheDateAndTimeInTheRegionalFormats) {
  TForm1& form = MakeForm();
  form.State.ExportName = "PARUVENDU";
  form.Log("");
  form.Log("Après premier Select DataVO");
  clock_.Set(platform::os::EncodeDateTime({2024, 12, 31, 23, 59, 58, 0}));
  form.Log("Prix 1 500 €");
  // The file holds Windows-1252 with CRLF line ends, while the memo keeps UTF-8: è becomes the
  // single byte E8 and € becomes 80.
  EXPECT_EQ(RunLog("PARUVENDU"),
            "05/03/2024 09:07:02 - Apr\xE8s premier Select DataVO\r\n"
            "31/12/2024 23:59:58 - Prix 1 500 \x80\r\n");
  EXPECT_EQ(form.Memo.Lines(), (Lines{"-> ", "-> 05/03/2024 09:07:02 - Après premier Select DataVO",
                                      "-> 31/12/2024 23:59:58 - Prix 1 500 €"}));

  // The formats are looked up when a line is logged, so a form that already exists follows the
  // change. In the time format nn stands for minutes, giving 23.59.58.
  platform::os::RegionalSettings settings;
  settings.ShortDateFormat = "yyyy-mm-dd";
  settings.LongTimeFormat = "hh.nn.ss";
  platform::os::SetSystemRegionalSettings(settings);
  form.Log("");  // starts the log anew
  form.Log("Avant Enregistrement");
  EXPECT_EQ(RunLog("PARUVENDU"), "2024-12-31 23.59.58 - Avant Enregistrement\r\n");
}

TEST_F(Form1Test, ALineLongerThanAPieceReachesTheLogWhole) {
  TForm1& form = MakeForm();
  form.State.ExportName = "PARUVENDU";
  form.Log("");
  std::string message, expected;
  // One round adds 6 bytes of UTF-8 but 3 bytes of Windows-1252. The loop ends at 3145728 bytes
  // after 524288 rounds, so the expected text has 1572864 bytes. A cut 1048576 bytes into the
  // message would fall 4 bytes into a round, inside the €.
  while (message.size() < (3 << 20)) {  // characters of one to three bytes across the pieces
    message += "a\u00E9\u20AC";
    expected += "a\xE9\x80";
  }
  form.Log(message);
  EXPECT_EQ(RunLog("PARUVENDU"), "05/03/2024 09:07:02 - " + expected + "\r\n");
  EXPECT_EQ(form.Memo.Lines().back(), "-> 05/03/2024 09:07:02 - " + message);
}

TEST_F(Form1Test, MissingIniFileIsLoggedAndTheRunGoesOnWithTheDefaults) {
  TForm1& form = MakeForm({"ParuVendu"});
  form.Create();
  const std::string iniName = program_.Path() + "/Fennix.ini";
  // The line goes to the log named without an export, which the append creates.
  EXPECT_EQ(RunLog(""), "05/03/2024 09:07:02 - Fichier INI non trouv\xE9 : " + iniName + "\r\n");
  // The order matters: the missing file is reported before the export name is set, which is why
  // that line lands in the log without a name. The blank entry after it marks the start of the
  // portal's own log.
  EXPECT_EQ(form.Memo.Lines(),
            (Lines{"-> 05/03/2024 09:07:02 - Fichier INI non trouvé : " + iniName, "-> "}));
  EXPECT_EQ(form.State.ExportName, "PARUVENDU");
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_TRUE(Errors()[0].starts_with("TXMLCursor.Load FileName[")) << Errors()[0];
  EXPECT_EQ(form.ReadSetting("Pixtra", "PathFTP"), "www/pixtra");
}

TEST_F(Form1Test, RunLogThatCannotBeWrittenEndsTheRun) {
  // Without this folder the log file cannot be created, so the run fails at its first step.
  std::filesystem::remove_all(windir_ / "TEMP");
  WriteIni(kIni);
  TForm1& form = MakeForm({"SitAutoPro"});
  form.Create();
  const Lines errors = Errors();
  ASSERT_EQ(errors.size(), 1u);
  // Searching backwards from position 0 can match at the start only, so this is a prefix test. The
  // system's reason after the colon is left open.
  EXPECT_EQ(
      errors[0].rfind(
          "Cannot write the run log " + windir_.Path() + "/TEMP/ZozavuZuruduSITAUTOPRO.log: ", 0),
      0u)
      << errors[0];
  EXPECT_EQ(form.ExitStatus(), 1);
  // Log itself throws; it is Create that turns the exception into an error text and exit status 1.
  EXPECT_THROW(form.Log("x"), zolt::EInOutError);
}

// Names are expected back in the spelling found on disk, not the one the program asks for. An
// existing log in another spelling is emptied and reused instead of a second file appearing beside
// it.
TEST_F(Form1Test, FileNamesAreFoundWithoutRegardToCase) {
  program_.Write("FENNIX.INI", kIni);
  std::filesystem::rename(windir_ / "TEMP", windir_ / "Temp");
  windir_.Write("Temp/zozavuzuruduparuvendu.log", "old line\r\n");
  TForm1& form = MakeForm({"paruvendu"});
  form.Create();
  EXPECT_EQ(form.State.IniFileName, program_.Path() + "/FENNIX.INI");
  EXPECT_EQ(form.State.PathImages, "C:/Photos/VO");
  EXPECT_EQ(form.RunLogName(), windir_.Path() + "/Temp/zozavuzuruduparuvendu.log");
  EXPECT_EQ(zolt::testsupport::ReadFile(form.RunLogName()), "");  // started anew
  EXPECT_EQ(form.WorkFolder(), windir_.Path() + "/Temp/Fennix");
}

TEST_F(Form1Test, WindowClosesOnThe30thTickAfterAFinishedRunOnly) {
  TForm1& form = MakeForm();
  for (int tick = 0; tick < 100; ++tick) form.Timer1.Tick();
  EXPECT_FALSE(form.CloseRequested());
  EXPECT_EQ(form.State.TickCount, 0);

  form.State.Finished = true;
  // Counting from 1 gives 29 ticks, one short of the limit, so the single tick below is the 30th.
  // The 100 ticks before the run finished must not have been counted.
  for (int tick = 1; tick < 30; ++tick) form.Timer1.Tick();
  EXPECT_FALSE(form.CloseRequested());
  form.Timer1.Tick();
  EXPECT_TRUE(form.CloseRequested());
  EXPECT_EQ(form.State.TickCount, 30);
  EXPECT_FALSE(form.WaitsForOperator());
  EXPECT_EQ(form.ExitStatus(), 0);
}

TEST_F(Form1Test, FtpStatusTextsBecomeMemoLines) {
  TForm1& form = MakeForm();
  EXPECT_EQ(form.IdFTP1.ReadTimeout(), 7000);
  EXPECT_EQ(form.IdFTP2.ReadTimeout(), platform::ftp::FtpClient::kLongestReadTimeoutMs);
  // Both clients write to the same memo. The status text comes before the connection is made, so
  // even a refused attempt leaves one line for each client.
  for (platform::ftp::FtpClient* client : {&form.IdFTP1, &form.IdFTP2}) {
    client->SetHost("127.0.0.1");
    client->SetPort(1);  // nothing listens there: the connection is refused at once
    EXPECT_THROW(client->Connect(), platform::ftp::EFtpConnectionError);
  }
  EXPECT_EQ(form.Memo.Lines(), (Lines{"Connexion à 127.0.0.1.", "Connexion à 127.0.0.1."}));
}

TEST_F(Form1Test, SettingsFallBackToTheirDefaults) {
  TForm1& form = MakeForm();
  // No ini file is open yet, so these are pure defaults. Section and key ignore case, and a
  // default belongs to its section: TestFTPPixtra gives 0 for the portals but an empty text under
  // Options.
  struct Case {
    const char *section, *key, *expected;
  } cases[] = {
      {"Pixtra", "PathFTP", "www/pixtra"},   {"PIXTRA", "pathftp", "www/pixtra"},
      {"PARUVENDU", "TestFTPPixtra", "0"},   {"SitAutoPro", "TESTFTPPIXTRA", "0"},
      {"AUTOSCOUT24", "TestFTPPixtra", "0"}, {"Options", "TestFTPPixtra", ""},
      {"PARUVENDU", "FlgInfoEquip", "0"},    {"AUTOSCOUT24", "PathTemp", "\\Temp\\AS24"},
      {"AUTOSCOUT24", "idClient", ""},       {"Options", "PathImages", ""},
      {"Options", "URLImages", ""},          {"Pixtra", "ServeurFTP", ""},
      {"PARUVENDU", "PassWord", ""},         {"SITAUTOPRO", "FileResult", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(form.ReadSetting(c.section, c.key), c.expected) << c.section << "/" << c.key;
  }
  // ReadSetting hands out the text as it stands, here with backslashes; ReadSettingPath turns them
  // into forward slashes.
  EXPECT_EQ(form.ReadSettingPath("AUTOSCOUT24", "PathTemp"), "/Temp/AS24");

  WriteIni("[AUTOSCOUT24]\nPathTemp=\nidClient=4711\n[Pixtra]\nPathFTP=www\\photos\n");
  // An unknown name is enough here, since it opens the file without running an export.
  form.StartExport("Foo");                                     // opens the ini file
  EXPECT_EQ(form.ReadSetting("AUTOSCOUT24", "PathTemp"), "");  // present but empty
  EXPECT_EQ(form.ReadSetting("AUTOSCOUT24", "idClient"), "4711");
  EXPECT_EQ(form.ReadSettingPath("Pixtra", "PathFTP"), "www/photos");
  // The open file lacks this key, so the default still applies. That differs from PathTemp above,
  // where a key with an empty value overrides its default.
  EXPECT_EQ(form.ReadSetting("PARUVENDU", "TestFTPPixtra"), "0");
}

TEST_F(Form1Test, ConnectionEditsComeFromTheIniAndPasswordsStayOutOfMemoAndLog) {
  WriteIni(
      "[Pixtra]\nServeurFTP=127.0.0.1\nUser=photos\nPassWord=pixSecret\n"
      "[PARUVENDU]\nServeurFTP=localhost\nUser=dealer\nPassWord=gwSecret\nPathFTP=in\\box\n"
      "TestFTPPixtra=1\n");
  TForm1& form = MakeForm({"ParuVendu"});
  form.Create();
  // Create has to come first, as it opens the ini file and sets the export whose section fills the
  // second group of edits. The first group is filled from the Pixtra section.
  form.FillConnectionEdits();
  EXPECT_EQ(form.paramServeurPixtra.Text(), "127.0.0.1");
  EXPECT_EQ(form.paramUserPixtra.Text(), "photos");
  EXPECT_EQ(form.paramPasswordPixtra.Text(), "pixSecret");
  EXPECT_EQ(form.paramRepertPixtra.Text(), "www/pixtra");  // the default
  EXPECT_EQ(form.paramServeur.Text(), "localhost");
  EXPECT_EQ(form.paramUser.Text(), "dealer");
  EXPECT_EQ(form.paramPassword.Text(), "gwSecret");
  EXPECT_EQ(form.paramRepert.Text(), "in/box");
  EXPECT_TRUE(form.State.TestFTPPixtra);
  form.Log("Après premier Select DataVO");
  // Both passwords contain the word Secret, so one search covers them both.
  for (const std::string& line : form.Memo.Lines()) {
    EXPECT_EQ(line.find("Secret"), std::string::npos) << line;
  }
  EXPECT_EQ(RunLog("PARUVENDU").find("Secret"), std::string::npos);
}

// Every occurrence goes together with the blank behind it, without regard to case. That blank is
// required: a text that ends in the name keeps it, and removing "Clio " from the middle of "Super
// Clio 1.2" leaves "Super 1.2".
TEST(StripModelName, RemovesTheNameAndItsUnaccentedSpellingFollowedByABlank) {
  struct Case {
    const char *text, *name, *expected;
  } cases[] = {
      {"Clio Clio 1.5 dCi", "clio", "1.5 dCi"},
      {"Mégane 1.9", "Mégane", "1.9"},
      {"Megane 1.9", "Mégane", "1.9"},
      {"MÉGANE 1.9", "mégane", "1.9"},
      {"Clio", "Clio", "Clio"},  // no blank after the name
      {"Super Clio 1.2", "Clio", "Super 1.2"},
      {"Clio 1.2", "", "Clio 1.2"},  // an empty name changes nothing
      {"", "Clio", ""},
      {"Scénic Scenic RX4", "SCÉNIC", "RX4"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TForm1::StripModelName(c.text, c.name), c.expected) << c.text << " / " << c.name;
}

}  // namespace
}  // namespace fennix
