// The exports against the loopback FTP server of scripts/services.d/ftp.sh: what the photo site
// and the gateway received is read back from the accounts' folders on the server.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <utility>

#include "platform/ftp/FtpErrors.h"
#include "tests/TestFiles.h"
#include "tests/export/ExportTestSupport.h"
#include "tests/platform/ftp/LoopbackSockets.h"
#include "tests/platform/zipdll/ZipCheck.h"
#include "tests/support/TestServers.h"

namespace fennix {
namespace {

namespace fs = std::filesystem;
using zolt::testsupport::Env;
using zolt::testsupport::ExportTest;
using zolt::testsupport::Lines;
using zolt::testsupport::ReadFile;

struct Account {
  std::string user, password;
  fs::path folder;
};

std::string RandomBytes(size_t size) {
  std::mt19937 random(static_cast<unsigned>(size));
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// Each test works in a folder of its own in every account.
class FtpExportTest : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    server_ = Env("ZOLT_FTP_HOST") + ":" + Env("ZOLT_FTP_PORT");
    ZOLT_REQUIRE_SERVER(!Env("ZOLT_FTP_HOST").empty() && !Env("ZOLT_FTP_PORT").empty(),
                        "the FTP test server is not running",
                        "no FTP test server: run scripts/services start and source its env file");
    for (const char* name : {"PHOTO", "GATEWAY", "QUOTA", "NORENAME"}) {
      const std::string prefix = std::string("ZOLT_FTP_") + name + "_";
      accounts_.push_back({Env(prefix + "USER"), Env(prefix + "PASSWORD"), Env(prefix + "DIR")});
    }
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = std::string(test->name()) + "." + std::to_string(::getpid());
    for (const Account& account : accounts_) fs::create_directories(account.folder / folder_);
  }
  void TearDown() override {
    for (const Account& account : accounts_) fs::remove_all(account.folder / folder_);
  }

  const Account& Photo() const { return accounts_[0]; }
  const Account& Gateway() const { return accounts_[1]; }
  const Account& Quota() const { return accounts_[2]; }
  const Account& NoRename() const { return accounts_[3]; }

  // An ini section for `account`'s folder of this test on the server.
  std::string Section(const std::string& name, const Account& account,
                      const std::string& more = "") const {
    return "[" + name + "]\nServeurFTP=" + server_ + "\nUser=" + account.user +
           "\nPassWord=" + account.password + "\nPathFTP=" + folder_ + "\n" + more;
  }
  fs::path Remote(const Account& account, const std::string& name) const {
    return account.folder / folder_ / name;
  }
  std::vector<std::string> RemoteNames(const Account& account) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(account.folder / folder_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The memo lines that start with `prefix`.
  Lines MemoLinesStartingWith(const std::string& prefix) const {
    Lines lines;
    for (const std::string& line : form_->Memo.Lines())
      if (line.starts_with(prefix)) lines.push_back(line);
    return lines;
  }
  // No password of any account in the memo or the run log.
  void ExpectNoPassword(const std::string& exportName) const {
    const std::string log = RunLog(exportName);
    for (const Account& account : accounts_) {
      EXPECT_EQ(log.find(account.password), std::string::npos);
      for (const std::string& line : form_->Memo.Lines())
        EXPECT_EQ(line.find(account.password), std::string::npos) << line;
    }
  }

  zolt::testsupport::NeedsServer needs_{zolt::testsupport::Server::Ftp};
  std::string server_;
  std::vector<Account> accounts_;
  std::string folder_;
};

constexpr const char* kParuVendu = R"(<?xml version="1.0" encoding="UTF-8"?>
<document><DataVOS><DataVO><idNVO>1</idNVO><ModeleVersion>Clio</ModeleVersion></DataVO></DataVOS>
<LiensImagesS>
  <LiensImages><idNVO>1</idNVO><NomImage>a</NomImage></LiensImages>
  <LiensImages><idNVO>1</idNVO><NomImage>b</NomImage></LiensImages>
  <LiensImages><idNVO>1</idNVO><NomImage>c</NomImage></LiensImages>
</LiensImagesS></document>
)";

TEST_F(FtpExportTest, ParuVenduUploadsThePhotosTheSiteLacksAndSendsTheListing) {
  WriteInput("ParuVendu", kParuVendu);
  const std::string photo = WritePhoto("a.jpg", RandomBytes(5000));
  // a.jpg is only here, am.jpg and b.jpg on both sides, bm.jpg only on the site, c.jpg nowhere.
  for (const char* name : {"am.jpg", "b.jpg"}) WritePhoto(name);
  for (const char* name : {"am.jpg", "b.jpg", "bm.jpg"})
    zolt::testsupport::WriteFile(Remote(Photo(), name), "on site");
  WriteSettings(Section("Pixtra", Photo()) + Section("PARUVENDU", Gateway(), "TestFTPPixtra=1\n"));
  TForm1& form = Run("ParuVendu");
  ASSERT_EQ(Errors(), Lines{});
  ASSERT_TRUE(form.State.Finished);

  EXPECT_EQ(ReadFile(Remote(Photo(), "a.jpg")), ReadFile(photo));
  EXPECT_EQ(RemoteNames(Photo()), (Lines{"a.jpg", "am.jpg", "b.jpg", "bm.jpg"}));
  const std::string merindo = WorkFile(std::string("MerindoDatasVO-") + kDay + ".xml");
  EXPECT_EQ(ReadFile(Remote(Gateway(), std::string("MerindoDatasVO-") + kDay + ".xml")),
            ReadFile(merindo));
  EXPECT_EQ(RemoteNames(Gateway()), Lines{std::string("MerindoDatasVO-") + kDay + ".xml"});
  const Lines memo = MemoLogLines();
  EXPECT_EQ(Lines(memo.begin() + 2, memo.begin() + 5),
            (Lines{"Update 1 : a.jpg", "Pb Existence : c.jpg", "Pb Existence : cm.jpg"}));
  EXPECT_EQ(LogLines("PARUVENDU"),
            (Lines{"Nb Images Mises à jour : 1 photos --- ",
                   "Début Transfert : " + merindo + " - 1 VO - 3 photos",
                   "Transfert FTP OK : Fichier VO actualisé transmis sur site FTP : PARUVENDU - " +
                       merindo}));
  EXPECT_EQ(form.Label2.Caption(), "Transfert en cours : 100%");
  EXPECT_TRUE(MemoHas("Connexion établie"));
  ExpectNoPassword("PARUVENDU");
  EXPECT_EQ(TicksUntilClosed(), 30);
  EXPECT_EQ(form.ExitStatus(), 0);
}

constexpr const char* kAutoScout24 = R"(<?xml version="1.0" encoding="UTF-8"?>
<document><DataVOS><DataVO><idNVO>042</idNVO><IModele>Clio</IModele></DataVO></DataVOS>
<LiensImagesS><LiensImages><idNVO>42</idNVO><NomImage>p1</NomImage></LiensImages></LiensImagesS>
</document>
)";

TEST_F(FtpExportTest, AutoScout24ReportsWhatThePhotoSiteLacksAndSendsTheArchive) {
  WriteInput("AutoScout24", kAutoScout24);
  WritePhoto("p1.jpg", RandomBytes(3000));
  WritePhoto("p1m.jpg", "thumbnail");
  zolt::testsupport::WriteFile(Remote(Photo(), "p1.jpg"), "on site");
  WriteSettings(Section("Pixtra", Photo()) +
                Section("AUTOSCOUT24", Gateway(), "TestFTPPixtra=1\n"));
  TForm1& form = Run("AutoScout24");
  ASSERT_EQ(Errors(), Lines{});
  ASSERT_TRUE(form.State.Finished);

  EXPECT_EQ(RemoteNames(Photo()), Lines{"p1.jpg"});  // the photos travel in the archive only
  const std::string archive = (Gateway().folder / folder_ / "123456.zip").string();
  EXPECT_EQ(ReadFile(archive), ReadFile(WorkFile("123456.zip")));
  ASSERT_TRUE(zolt::testsupport::ArchiveIsIntact(archive));
  EXPECT_EQ(zolt::testsupport::EntryNames(archive), (Lines{"042_1.jpg", "123456.csv"}));
  EXPECT_TRUE(MemoHas(std::string("-> ") + kLinePrefix + "Update 1 : p1m.jpg"));
  EXPECT_EQ(LogLines("AUTOSCOUT24"),
            (Lines{"Nb Images Mises à jour : 1 photos --- ",
                   "Transfert FTP OK : Fichier VO actualisé transmis sur site FTP : 123456.zip - "
                   "1 VO"}));
  ExpectNoPassword("AUTOSCOUT24");
}

TEST_F(FtpExportTest, SitAutoProSendsItsArchiveInPlaceOfTheEarlierOne) {
  WriteInput("SitAutoPro",
             "<?xml version=\"1.0\"?><document>"
             "<COORDONNEESS EOF=\"True\" RecordName=\"COORDONNEES\"></COORDONNEESS>"
             "<DataVOS EOF=\"True\" RecordName=\"DataVO\">"
             "<DataVO><REFERENCE>1</REFERENCE><NOMPHOTO1/><NOMPHOTO2/><NOMPHOTO3/><NOMPHOTO4/>"
             "<NOMPHOTO5/><NOMPHOTO6/></DataVO></DataVOS></document>");
  WriteSettings(Section("SITAUTOPRO", Gateway()));
  zolt::testsupport::WriteFile(Remote(Gateway(), "DEMO01.zip"), "yesterday's archive");
  TForm1& form = Run("SitAutoPro");
  ASSERT_EQ(Errors(), Lines{});
  ASSERT_TRUE(form.State.Finished);
  const std::string archive = Remote(Gateway(), "DEMO01.zip").string();
  EXPECT_EQ(RemoteNames(Gateway()), Lines{"DEMO01.zip"});
  ASSERT_TRUE(zolt::testsupport::ArchiveIsIntact(archive));
  EXPECT_EQ(zolt::testsupport::EntryBytes(archive, "DEMO01.xml"), ReadFile(WorkFile("DEMO01.xml")));
  EXPECT_EQ(LogLines("SITAUTOPRO"),
            (Lines{"Transfert FTP OK : Fichier VO actualisé transmis sur site FTP : DEMO01.zip - "
                   "1 VO"}));
}

TEST_F(FtpExportTest, GatewayFailingMidTransferKeepsTheEarlierFileAndTheRunGoesOn) {
  WriteInput("AutoScout24", kAutoScout24);
  WritePhoto("p1.jpg", RandomBytes(200000));  // the archive outgrows the account's quota
  WriteSettings(Section("AUTOSCOUT24", Quota()));
  const std::string earlier = RandomBytes(150000);
  zolt::testsupport::WriteFile(Remote(Quota(), "123456.zip"), earlier);
  TForm1& form = Run("AutoScout24");
  ASSERT_EQ(Errors(), Lines{});
  ASSERT_TRUE(form.State.Finished);
  EXPECT_EQ(LogLines("AUTOSCOUT24"),
            (Lines{"Transfert FTP : Erreur lors du transfert. Fichier VO actualisé transmis sur "
                   "site FTP : 123456.zip - 1 VO"}));
  EXPECT_EQ(ReadFile(Remote(Quota(), "123456.zip")), earlier);
  EXPECT_EQ(RemoteNames(Quota()), Lines{"123456.zip"});  // no partial file left
  EXPECT_EQ(MemoLinesStartingWith("Suppression impossible"), Lines{});
  EXPECT_EQ(TicksUntilClosed(), 30);
  EXPECT_EQ(form.ExitStatus(), 1);  // the window closed as usual; the status tells the failure
}

TEST_F(FtpExportTest, GatewayConnectionDroppedMidTransferKeepsTheEarlierFile) {
  zolt::testsupport::Relay relay(std::atoi(Env("ZOLT_FTP_PORT").c_str()));
  WriteSettings("[SITAUTOPRO]\nServeurFTP=127.0.0.1:" + std::to_string(relay.Port()) +
                "\nUser=" + Gateway().user + "\nPassWord=" + Gateway().password +
                "\nPathFTP=" + folder_ + "\n");
  TForm1& form = Prepared("SITAUTOPRO");
  const std::string earlier = RandomBytes(4000);
  zolt::testsupport::WriteFile(Remote(Gateway(), "DEMO01.zip"), earlier);
  const std::string archive = windir_.Write("TEMP/Fennix/DEMO01.zip", RandomBytes(16 << 20));
  bool dropped = false;
  form.IdFTP2.SetOnWork([&](int64_t) {
    if (!std::exchange(dropped, true)) relay.Drop();  // the network comes back at once
  });
  EXPECT_EQ(form.UploadToGateway(archive), "Transfert FTP : Erreur lors du transfert. ");
  EXPECT_TRUE(dropped);
  EXPECT_EQ(ReadFile(Remote(Gateway(), "DEMO01.zip")), earlier);
  EXPECT_EQ(RemoteNames(Gateway()), Lines{"DEMO01.zip"});  // reconnected to delete the rest
  EXPECT_EQ(MemoLinesStartingWith("Suppression impossible"), Lines{});
  EXPECT_EQ(form.ExitStatus(), 1);
}

TEST_F(FtpExportTest, ServerThatRefusesToRenameGetsTheFilesDirectlyTracedOncePerConnection) {
  WriteInput("ParuVendu", kParuVendu);
  const std::string a = WritePhoto("a.jpg", RandomBytes(3000));
  const std::string b = WritePhoto("b.jpg", RandomBytes(4000));
  const std::string merindoName = std::string("MerindoDatasVO-") + kDay + ".xml";
  zolt::testsupport::WriteFile(Remote(NoRename(), merindoName), "yesterday's listing");
  WriteSettings(Section("Pixtra", NoRename()) +
                Section("PARUVENDU", NoRename(), "TestFTPPixtra=1\n"));
  TForm1& form = Run("ParuVendu");
  ASSERT_EQ(Errors(), Lines{});
  ASSERT_TRUE(form.State.Finished);

  EXPECT_EQ(RemoteNames(NoRename()), (Lines{merindoName, "a.jpg", "b.jpg"}));
  EXPECT_EQ(ReadFile(Remote(NoRename(), "a.jpg")), ReadFile(a));
  EXPECT_EQ(ReadFile(Remote(NoRename(), "b.jpg")), ReadFile(b));
  EXPECT_EQ(ReadFile(Remote(NoRename(), merindoName)), ReadFile(WorkFile(merindoName)));
  // One line for the photo site's connection, one for the gateway's.
  EXPECT_EQ(MemoLinesStartingWith("Renommage refusé par le serveur").size(), 2u);
  EXPECT_EQ(MemoLinesStartingWith("Suppression impossible"), Lines{});
  const Lines log = LogLines("PARUVENDU");
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log.back().starts_with("Transfert FTP OK : ")) << log.back();
  ExpectNoPassword("PARUVENDU");
  EXPECT_EQ(form.ExitStatus(), 0);
}

TEST_F(FtpExportTest, PhotoWhoseUploadFailsIsLoggedAndNotCounted) {
  WriteInput("ParuVendu", kParuVendu);
  WritePhoto("a.jpg", RandomBytes(100000));  // more than the photo account's quota
  WriteSettings(Section("Pixtra", Quota()) + Section("PARUVENDU", Gateway(), "TestFTPPixtra=1\n"));
  Run("ParuVendu");
  ASSERT_EQ(Errors(), Lines{});
  const Lines memo = MemoLogLines();
  EXPECT_EQ(Lines(memo.begin() + 2, memo.begin() + 5),
            (Lines{"Update 1 : a.jpg", "Pb Transfert : a.jpg", "Pb Existence : am.jpg"}));
  // Neither a truncated photo, which the next run would take for the photo, nor a partial file.
  EXPECT_EQ(RemoteNames(Quota()), Lines{});
  const Lines log = LogLines("PARUVENDU");
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log.front().starts_with("Début Transfert : ")) << log.front();
}

TEST_F(FtpExportTest, ListingOfAnAbsentNameIsEmptyAndALostConnectionEndsTheCheck) {
  zolt::testsupport::WriteFile(Remote(Photo(), "here.jpg"), "on site");
  zolt::testsupport::Relay relay(std::atoi(Env("ZOLT_FTP_PORT").c_str()));
  WriteSettings("[Pixtra]\nServeurFTP=127.0.0.1:" + std::to_string(relay.Port()) +
                "\nUser=" + Photo().user + "\nPassWord=" + Photo().password +
                "\nPathFTP=" + folder_ + "\n[PARUVENDU]\nTestFTPPixtra=1\n");
  TForm1& form = Prepared("PARUVENDU");
  EXPECT_FALSE(form.RemotePhotoExists("absent.jpg"));  // answered 550
  EXPECT_TRUE(form.RemotePhotoExists("here.jpg"));
  relay.Cut();
  EXPECT_THROW(form.RemotePhotoExists("here.jpg"), platform::ftp::EFtpConnectionError);
}

TEST_F(FtpExportTest, GatewayFolderThatIsRefusedIsAConnectionError) {
  // The first PathFTP of the section wins.
  WriteSettings("[PARUVENDU]\nPathFTP=no/such/folder\n" + Section("PARUVENDU", Gateway()));
  TForm1& form = Prepared("PARUVENDU");
  const std::string file = windir_.Write("TEMP/Fennix/out.xml", "<x/>");
  EXPECT_EQ(form.UploadToGateway(file), "Transfert FTP : Erreur Connexion au serveur. ");
  EXPECT_FALSE(form.IdFTP2.Connected());  // the next upload starts afresh
  EXPECT_EQ(RemoteNames(Gateway()), Lines{});
}

}  // namespace
}  // namespace fennix
