// Photo checks and the gateway's progress, without a server: the photo site and the gateway are a
// loopback port where nothing listens.

#include <gtest/gtest.h>

#include "tests/export/ExportTestSupport.h"

namespace fennix {
namespace {

using zolt::testsupport::ExportTest;
using zolt::testsupport::Lines;

class PhotosTest : public ExportTest {
 protected:
  // A form prepared for the ParuVendu export.
  TForm1& Form(bool checkPhotoSite) {
    WriteSettings(std::string("[PARUVENDU]\nTestFTPPixtra=") + (checkPhotoSite ? "1" : "0") + "\n");
    return Prepared("PARUVENDU");
  }
  bool PhotoSiteContacted() const {
    for (const std::string& line : form_->Memo.Lines())
      if (line.starts_with("Connexion à ")) return true;
    return false;
  }
};

TEST_F(PhotosTest, WithTheCheckOffThePhotoSiteIsNeverContacted) {
  TForm1& form = Form(false);
  WritePhoto("here.jpg");
  for (const char* name : {"here.jpg", "missing.jpg"}) form.ProcessPhoto(name);
  EXPECT_TRUE(form.RemotePhotoExists("anything.jpg"));
  EXPECT_EQ(LogLines("PARUVENDU"), Lines{});
  EXPECT_EQ(form.State.UploadCount, 0);
  EXPECT_FALSE(PhotoSiteContacted());
}

TEST_F(PhotosTest, UnsafeNamesAreMissingPhotosAndNeverReachThePhotoSite) {
  for (const bool check : {false, true}) {
    TForm1& form = Form(check);
    WritePhoto("x.jpg");
    for (const char* name : {"../x.jpg", "sub/x.jpg", "..\\x.jpg", "x\t.jpg"})
      form.ProcessPhoto(name);
    EXPECT_EQ(LogLines("PARUVENDU"), (Lines{"Pb Existence : ../x.jpg", "Pb Existence : ../xm.jpg",
                                            "Pb Existence : sub/x.jpg", "Pb Existence : sub/xm.jpg",
                                            "Pb Existence : ..\\x.jpg", "Pb Existence : ..\\xm.jpg",
                                            "Pb Existence : x\t.jpg", "Pb Existence : x\tm.jpg"}))
        << check;
    EXPECT_FALSE(PhotoSiteContacted());
  }
}

TEST_F(PhotosTest, UnreachablePhotoSiteCountsPhotosAsMissingAndUploadsNothing) {
  TForm1& form = Form(true);
  WritePhoto("local.jpg");
  WritePhoto("localm.jpg");
  form.ProcessPhoto("local.jpg");
  form.ProcessPhoto("X.JPG");
  // The upload of a photo that the site lacks fails: it is logged and not counted.
  EXPECT_EQ(LogLines("PARUVENDU"),
            (Lines{"Update 1 : local.jpg", "Pb Transfert : local.jpg", "Update 1 : localm.jpg",
                   "Pb Transfert : localm.jpg", "Pb Existence : X.JPG", "Pb Existence : Xm.jpg"}));
  EXPECT_EQ(form.State.UploadCount, 0);
  EXPECT_EQ(form.Label1.Caption(), "Image 0 : " + PhotoFolder() + "/Xm.jpg - on connection Xm.jpg");
  EXPECT_TRUE(PhotoSiteContacted());
}

TEST_F(PhotosTest, LocalPhotosAreFoundWithoutRegardToCase) {
  TForm1& form = Form(true);
  WritePhoto("CLIO.JPG");
  WritePhoto("cliom.jpg");
  form.ProcessPhoto("Clio.jpg");
  EXPECT_EQ(LogLines("PARUVENDU"), (Lines{"Update 1 : Clio.jpg", "Pb Transfert : Clio.jpg",
                                          "Update 1 : Cliom.jpg", "Pb Transfert : Cliom.jpg"}));
}

TEST_F(PhotosTest, GatewayProgressShowsEachWholePercentageOnce) {
  TForm1& form = Form(false);
  Lines shown;
  form.IdFTP2WorkBegin(200);
  for (int64_t done = 0; done <= 200; ++done) {
    const std::string before = form.Label2.Caption();
    form.IdFTP2Work(done);
    if (form.Label2.Caption() != before) shown.push_back(form.Label2.Caption());
  }
  Lines expected;
  for (int percent = 1; percent <= 100; ++percent)
    expected.push_back("Transfert en cours : " + std::to_string(percent) + "%");
  EXPECT_EQ(shown, expected);

  struct Case {
    int64_t total, done, percentage;
  } cases[] = {
      {8, 1, 12},  // 12.5: a half goes to the even neighbour
      {8, 3, 38},  // 37.5
      {8, 5, 62},
      {8, 7, 88},
      {3, 1, 33},
      {3, 2, 67},
      {int64_t{1} << 62, int64_t{1} << 61, 50},  // no overflow for any size
      {int64_t{5000000000}, int64_t{4999999999}, 100},
  };
  for (const Case& c : cases) {
    form.State.LastPercentage = -1;
    form.IdFTP2WorkBegin(c.total);
    form.IdFTP2Work(c.done);
    EXPECT_EQ(form.State.LastPercentage, c.percentage) << c.done << "/" << c.total;
    EXPECT_EQ(form.Label2.Caption(), "Transfert en cours : " + std::to_string(c.percentage) + "%");
  }
}

TEST_F(PhotosTest, UnreachableGatewayGivesTheConnectionStatusAndTheWindowStillCloses) {
  TForm1& form = Form(false);
  const std::string file = windir_.Write("TEMP/Fennix/out.xml", "<x/>");
  EXPECT_EQ(form.UploadToGateway(file), "Transfert FTP : Erreur Connexion au serveur. ");
  EXPECT_EQ(form.Label1.Caption(), "Connexion PARUVENDU - on connection");
  EXPECT_EQ(form.State.TransferTotal, 4);
  form.State.Finished = true;
  EXPECT_EQ(TicksUntilClosed(), 30);
  EXPECT_EQ(form.ExitStatus(), 1);  // the window closes as usual, the status tells the failure
}

TEST_F(PhotosTest, StatusTextsNeverShowAPassword) {
  TForm1& form = Form(false);
  form.IdFTP1Status("PASS pixSecret");
  form.IdFTP2Status("user pv, password gwSecret, again gwSecret");
  EXPECT_EQ(form.Memo.Lines().back(), "user pv, password ..., again ...");
  EXPECT_EQ(form.Memo.Lines()[form.Memo.Lines().size() - 2], "PASS ...");
}

}  // namespace
}  // namespace fennix
