// The FTP client against the loopback test server (scripts/services.d/ftp.sh): what arrives in
// the account's folder on the server is read back from disk.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "platform/ftp/FtpClient.h"
#include "tests/TestFiles.h"
#include "tests/platform/ftp/LoopbackSockets.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestServers.h"

namespace platform::ftp {
namespace {

namespace fs = std::filesystem;
using zolt::testsupport::ClosedPort;
using zolt::testsupport::Env;
using zolt::testsupport::ReadFile;
using zolt::testsupport::Relay;
using zolt::testsupport::SilentServer;
using zolt::testsupport::WriteFile;

// Drives a real FtpClient against a running server and checks the outcome in the server's folders
// on disk, independently of the client. SetUp reads the address and the accounts from the
// environment and gives each test its own folder in each account. Client builds an unconnected
// client; ConnectedClient also logs in and enters that folder. Status texts collect in statuses_
// through a callback. Relay, ClosedPort and SilentServer supply the network failures, after which
// the tests check the error type and what Connected reports.
struct Account {
  std::string user;
  std::string password;
  fs::path folder;
};

// The prefix "PHOTO" reads ZOLT_FTP_PHOTO_USER, ZOLT_FTP_PHOTO_PASSWORD and ZOLT_FTP_PHOTO_DIR.
// The folder is the account's root as seen on the local disk.
Account AccountFromEnv(const std::string& prefix) {
  return {Env(("ZOLT_FTP_" + prefix + "_USER").c_str()),
          Env(("ZOLT_FTP_" + prefix + "_PASSWORD").c_str()),
          Env(("ZOLT_FTP_" + prefix + "_DIR").c_str())};
}

// The size is the seed, so a given size yields the same bytes on every run and a failure can be
// repeated. Values cover the whole byte range, so a transfer that translated line ends would show.
std::string RandomBytes(std::size_t size) {
  std::mt19937 random(static_cast<unsigned>(size));
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// Connects clients to the test server; each test works in its own folder of each account.
class FtpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = Env("ZOLT_FTP_HOST");
    // atoi gives 0 for an empty or non-numeric text, which the next check takes as no server.
    port_ = std::atoi(Env("ZOLT_FTP_PORT").c_str());
    ZOLT_REQUIRE_SERVER(!host_.empty() && port_ != 0, "the FTP test server is not running",
                        "no FTP test server: run scripts/services start and source its env file");
    photo_ = AccountFromEnv("PHOTO");
    gateway_ = AccountFromEnv("GATEWAY");
    quota_ = AccountFromEnv("QUOTA");
    norename_ = AccountFromEnv("NORENAME");
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Gives for example "FtpClientPut.EmptyFileArrivesEmpty.4242". The process id keeps test
    // processes running side by side out of each other's folders.
    folder_ = std::string(test->test_suite_name()) + "." + test->name() + "." +
              std::to_string(::getpid());
    for (const Account* account : {&photo_, &gateway_, &quota_, &norename_}) {
      // A run that was killed never reached TearDown, and process ids are reused, so leftovers are
      // removed first. An absent folder is no error here.
      fs::remove_all(account->folder / folder_);
      fs::create_directories(account->folder / folder_);
    }
  }

  void TearDown() override {
    // With an empty folder_ the joined path would be the account's own folder, and remove_all
    // would wipe it.
    if (!folder_.empty()) {
      for (const Account* account : {&photo_, &gateway_, &quota_, &norename_}) {
        fs::remove_all(account->folder / folder_);
      }
    }
  }

  // A client for `account` at `port` (the server's unless given), recording its status texts.
  std::unique_ptr<FtpClient> Client(const Account& account, int port = 0) {
    auto client = std::make_unique<FtpClient>();
    client->SetHost(host_);
    client->SetPort(port ? port : port_);
    client->SetUsername(account.user);
    client->SetPassword(account.password);
    client->SetReadTimeout(7000);
    // The callback holds the fixture's address, so the client must not outlive the test.
    client->SetOnStatus([this](const std::string& text) { statuses_.push_back(text); });
    return client;
  }

  // A connected client whose current folder is this test's folder.
  std::unique_ptr<FtpClient> ConnectedClient(const Account& account, int port = 0) {
    auto client = Client(account, port);
    client->Connect();
    // The folder is relative to the directory the login starts in, so this has to follow Connect
    // directly.
    client->ChangeDir(folder_);
    return client;
  }

  // Writes the source file of an upload into the temporary local folder, apart from the server's
  // folders.
  fs::path Local(const std::string& name, const std::string& bytes) {
    const fs::path path = local_ / name;
    WriteFile(path, bytes);
    return path;
  }

  zolt::testsupport::NeedsServer needs_{zolt::testsupport::Server::Ftp};
  std::string host_;
  int port_ = 0;
  Account photo_, gateway_, quota_, norename_;
  std::string folder_;
  zolt::testsupport::TempFolder localFolder_;
  // Initialised from localFolder_, so it must stay declared after it.
  fs::path local_ = localFolder_.Path();
  std::vector<std::string> statuses_;
};

using FtpClientConnect = FtpClientTest;
using FtpClientNameList = FtpClientTest;
using FtpClientPut = FtpClientTest;
using FtpClientRenameDelete = FtpClientTest;
using FtpClientTimeout = FtpClientTest;

TEST_F(FtpClientConnect, LogsInReportsItsStatusAndDisconnects) {
  auto client = Client(gateway_);
  EXPECT_FALSE(client->Connected());
  client->Connect();
  EXPECT_TRUE(client->Connected());
  client->Disconnect();
  EXPECT_FALSE(client->Connected());
  // The whole list is compared, so an extra, missing or reordered status text fails.
  EXPECT_EQ(statuses_, (std::vector<std::string>{"Connexion à " + host_ + ".", "Connexion établie",
                                                 "Déconnecté."}));
  EXPECT_THROW(client->NameList("x"), EFtpConnectionError);  // not connected any more
}

TEST_F(FtpClientConnect, WrongPasswordIsALoginErrorThatNeverShowsThePassword) {
  auto client = Client(gateway_);
  // The wrong password contains the right one, so the checks below also catch a message that shows
  // only the real part.
  const std::string secret = "Wr0ng-" + gateway_.password;
  client->SetPassword(secret);
  try {
    client->Connect();
    FAIL() << "logged in with a wrong password";
  } catch (const EFtpLoginError& e) {
    // 530 is the FTP reply for a refused login; the message must carry the server's code.
    EXPECT_NE(e.Message().find("530"), std::string::npos) << e.Message();
    EXPECT_EQ(e.Message().find(secret), std::string::npos) << e.Message();
    EXPECT_EQ(e.Message().find(gateway_.password), std::string::npos) << e.Message();
  }
  EXPECT_FALSE(client->Connected());
  for (const std::string& status : statuses_) EXPECT_EQ(status.find(secret), std::string::npos);

  client->SetPassword(gateway_.password);  // the next Connect starts afresh
  client->Connect();
  EXPECT_TRUE(client->Connected());
}

TEST_F(FtpClientConnect, ClosedPortIsAConnectionError) {
  auto client = Client(gateway_, ClosedPort());
  try {
    client->Connect();
    FAIL() << "connected to a closed port";
  } catch (const EFtpTimeout& e) {
    FAIL() << "a refused connection is no time-out: " << e.Message();
  } catch (const EFtpConnectionError& e) {
    EXPECT_NE(e.Message().find("FtpClient.Connect"), std::string::npos) << e.Message();
  }
  EXPECT_FALSE(client->Connected());
}

TEST_F(FtpClientConnect, ChangeDirFollowsRelativeAndAbsoluteFoldersAndKeepsARefusedOne) {
  fs::create_directories(gateway_.folder / folder_ / "a b" / "c");
  auto client = ConnectedClient(gateway_);
  client->ChangeDir("a b/c");
  client->Put(Local("one.txt", "1"), "one.txt");
  // The server presents the account's folder as "/", so the absolute path leads back up from "a
  // b/c".
  client->ChangeDir("/" + folder_);
  client->Put(Local("two.txt", "2"), "two.txt");

  // A refused folder is an error of the reply, not of the connection, and the current folder stays
  // as it was. The upload of three.txt proves both.
  EXPECT_THROW(client->ChangeDir("missing"), EFtpReplyError);
  EXPECT_TRUE(client->Connected());
  client->Put(Local("three.txt", "3"), "three.txt");  // still in the test's folder

  EXPECT_EQ(ReadFile(gateway_.folder / folder_ / "a b" / "c" / "one.txt"), "1");
  EXPECT_EQ(ReadFile(gateway_.folder / folder_ / "two.txt"), "2");
  EXPECT_EQ(ReadFile(gateway_.folder / folder_ / "three.txt"), "3");
}

TEST_F(FtpClientNameList, PresentNamesAreListedAndAbsentOnesGiveAnEmptyList) {
  WriteFile(photo_.folder / folder_ / "123_1.jpg", "jpeg");
  WriteFile(photo_.folder / folder_ / "with blank.jpg", "jpeg");
  auto client = ConnectedClient(photo_);
  const struct {
    std::string name;
    std::vector<std::string> listed;
  } cases[] = {
      {"123_1.jpg", {"123_1.jpg"}},
      {"with blank.jpg", {"with blank.jpg"}},
      {"123_1m.jpg", {}},
      {"nofolder/123_1.jpg", {}},
  };
  // An absent name, or a name in an absent folder, is an ordinary answer: an empty list, no
  // exception, and the same client goes on to the next case.
  for (const auto& c : cases) {
    EXPECT_EQ(client->NameList(c.name), c.listed) << c.name;
    EXPECT_TRUE(client->Connected()) << c.name;
  }
}

TEST_F(FtpClientNameList, NameWithALineBreakIsRefusedBeforeAnythingIsSent) {
  auto client = ConnectedClient(photo_);
  // CR LF ends an FTP command, so sent as it stands this name would make the server run DELE y.jpg
  // as a second command.
  EXPECT_THROW(client->NameList("x.jpg\r\nDELE y.jpg"), EFtpError);
  EXPECT_THROW(client->Put(Local("y.jpg", "y"), "y.jpg\r\nQUIT"), EFtpError);
  // The source must exist, so that Rename is refused for its new name and not for a missing file,
  // and so that a DELE slipping through would be noticed below.
  WriteFile(photo_.folder / folder_ / "y.jpg", "y");
  EXPECT_THROW(client->Rename("y.jpg", "z.jpg\r\nDELE y.jpg"), EFtpError);
  // The length 11 counts both five-letter names and the zero byte between them; without it the
  // string would stop at "x.jpg".
  EXPECT_THROW(client->Delete(std::string("x.jpg\0y.jpg", 11)), EFtpError);
  // A QUIT that got through would have ended the connection.
  EXPECT_TRUE(client->Connected());
  EXPECT_EQ(ReadFile(photo_.folder / folder_ / "y.jpg"), "y");
}

TEST_F(FtpClientNameList, LostConnectionRaisesInsteadOfCountingAsAbsent) {
  Relay relay(port_);
  auto client = ConnectedClient(photo_, relay.Port());
  statuses_.clear();
  // Cut waits for the relay's thread, so both sockets are closed before NameList is called. An
  // empty list here would make a lost connection look like an absent file.
  relay.Cut();
  EXPECT_THROW(client->NameList("123_1.jpg"), EFtpConnectionError);
  EXPECT_FALSE(client->Connected());
  EXPECT_EQ(statuses_.back(), "Déconnecté.");
}

TEST_F(FtpClientPut, StoresTheBytesWithWorkEventsAndReplacesAnOlderFile) {
  const std::string bytes = RandomBytes(3 << 20);
  // The old file is longer, 5,242,880 bytes against 3,145,728, so an upload that overwrote it
  // without truncating would leave a tail of x.
  WriteFile(gateway_.folder / folder_ / "result.zip", std::string(5 << 20, 'x'));
  auto client = ConnectedClient(gateway_);
  std::vector<std::int64_t> begins, works;
  client->SetOnWorkBegin([&](std::int64_t expected) { begins.push_back(expected); });
  client->SetOnWork([&](std::int64_t done) { works.push_back(done); });
  statuses_.clear();

  client->Put(Local("result.zip", bytes), "result.zip");

  EXPECT_EQ(ReadFile(gateway_.folder / folder_ / "result.zip"), bytes);
  // The begin event comes once and carries the full size, 3,145,728.
  EXPECT_EQ(begins, std::vector<std::int64_t>{static_cast<std::int64_t>(bytes.size())});
  ASSERT_FALSE(works.empty());
  EXPECT_EQ(works.back(), static_cast<std::int64_t>(bytes.size()));
  // Work events report running totals, not the size of each block, so they must rise strictly and
  // end at the file size.
  for (std::size_t i = 1; i < works.size(); ++i) EXPECT_LT(works[i - 1], works[i]);
  EXPECT_EQ(statuses_,
            (std::vector<std::string>{"Démarrage du transfert FTP", "Transfert terminé"}));
  EXPECT_TRUE(client->Connected());
}

TEST_F(FtpClientPut, EmptyFileArrivesEmpty) {
  auto client = ConnectedClient(gateway_);
  std::vector<std::int64_t> works;
  client->SetOnWork([&](std::int64_t done) { works.push_back(done); });
  client->Put(Local("empty.xml", ""), "empty.xml");
  EXPECT_TRUE(fs::exists(gateway_.folder / folder_ / "empty.xml"));
  EXPECT_EQ(fs::file_size(gateway_.folder / folder_ / "empty.xml"), 0u);
  // With no bytes to send there is no work event, so progress display cannot rely on getting one.
  EXPECT_TRUE(works.empty());
}

TEST_F(FtpClientPut, MissingLocalFileIsAnInputOutputError) {
  auto client = ConnectedClient(gateway_);
  EXPECT_THROW(client->Put((local_ / "missing.zip").string(), "missing.zip"), zolt::EInOutError);
  // A folder as the local source fails with the same error type as a missing file.
  EXPECT_THROW(client->Put(local_.string(), "folder.zip"), zolt::EInOutError);
  EXPECT_TRUE(client->Connected());
  // The failed Put leaves no empty file on the server.
  EXPECT_FALSE(fs::exists(gateway_.folder / folder_ / "missing.zip"));
}

TEST_F(FtpClientPut, ServerFailingMidTransferRaisesAndTheClientGoesOn) {
  const std::string bytes = RandomBytes(1 << 20);
  auto client = ConnectedClient(quota_);
  // The base error type is expected because the test accepts either outcome: a connection that
  // survives the failure or one that is lost.
  EXPECT_THROW(client->Put(Local("big.zip", bytes), "big.zip"), EFtpError);
  // The part that arrived stays on the server under the final name; Put does not remove it.
  const auto stored = fs::file_size(quota_.folder / folder_ / "big.zip");
  EXPECT_LT(stored, bytes.size());
  EXPECT_LE(stored, std::stoul(Env("ZOLT_FTP_QUOTA_BYTES")));

  if (!client->Connected()) {
    client->Connect();
    // A new login starts in the account's root, so the folder has to be entered again.
    client->ChangeDir(folder_);
  }
  client->Put(Local("small.zip", "small"), "small.zip");
  EXPECT_EQ(ReadFile(quota_.folder / folder_ / "small.zip"), "small");
}

TEST_F(FtpClientPut, ConnectionCutMidTransferRaisesAndLeavesTheClientUnconnected) {
  // 64 MiB (67,108,864 bytes) is large, so that the transfer is still under way when the first
  // work event cuts the connection.
  const std::string bytes = RandomBytes(64 << 20);
  Relay relay(port_);
  auto client = ConnectedClient(gateway_, relay.Port());
  // Runs inside the client's own callback. Later events may call Cut again, which then does
  // nothing more. The relay carries just the control connection, so Put has to notice the loss
  // there.
  client->SetOnWork([&](std::int64_t) { relay.Cut(); });
  EXPECT_THROW(client->Put(Local("cut.zip", bytes), "cut.zip"), EFtpConnectionError);
  EXPECT_FALSE(client->Connected());
  EXPECT_EQ(statuses_.back(), "Déconnecté.");
}

TEST_F(FtpClientRenameDelete, RenameReplacesTheTargetInTheCurrentFolder) {
  const fs::path folder = gateway_.folder / folder_;
  WriteFile(folder / "with blank.zip", "old");
  WriteFile(folder / "with blank.zip.part", "new");
  auto client = ConnectedClient(gateway_);
  // The target exists with other content, so reading "new" afterwards proves a replacement.
  client->Rename("with blank.zip.part", "with blank.zip");
  EXPECT_EQ(ReadFile(folder / "with blank.zip"), "new");
  EXPECT_FALSE(fs::exists(folder / "with blank.zip.part"));
  EXPECT_TRUE(client->Connected());
}

TEST_F(FtpClientRenameDelete, DeleteRemovesTheFileAndRefusesAnAbsentOne) {
  const fs::path folder = gateway_.folder / folder_;
  WriteFile(folder / "gone.zip.part", "partial");
  auto client = ConnectedClient(gateway_);
  client->Delete("gone.zip.part");
  EXPECT_FALSE(fs::exists(folder / "gone.zip.part"));
  try {
    // The second call names a file that is now gone. The error must carry both the failing method
    // and the server's 550 reply, and it must not cost the connection.
    client->Delete("gone.zip.part");
    FAIL() << "deleted an absent file";
  } catch (const EFtpReplyError& e) {
    EXPECT_NE(e.Message().find("FtpClient.Delete"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("(server: 550"), std::string::npos) << e.Message();
  }
  EXPECT_TRUE(client->Connected());
}

TEST_F(FtpClientRenameDelete, ServerThatMayNotRenameRefusesAndTheConnectionStays) {
  const fs::path folder = norename_.folder / folder_;
  WriteFile(folder / "a.zip", "old");
  WriteFile(folder / "a.zip.part", "new");
  auto client = ConnectedClient(norename_);
  EXPECT_THROW(client->Rename("a.zip.part", "a.zip"), EFtpReplyError);
  EXPECT_TRUE(client->Connected());
  // A refused rename must leave the old target alone, so it may not be deleted beforehand to make
  // room.
  EXPECT_EQ(ReadFile(folder / "a.zip"), "old");
  client->Delete("a.zip.part");  // still in the folder, still logged in
  EXPECT_FALSE(fs::exists(folder / "a.zip.part"));
}

TEST_F(FtpClientRenameDelete, LostConnectionIsAConnectionError) {
  WriteFile(gateway_.folder / folder_ / "a.zip.part", "partial");
  const struct {
    const char* what;
    std::function<void(FtpClient&)> call;
  } cases[] = {
      {"rename", [](FtpClient& client) { client.Rename("a.zip.part", "a.zip"); }},
      {"delete", [](FtpClient& client) { client.Delete("a.zip.part"); }},
  };
  for (const auto& c : cases) {
    // A cut relay cannot be used again, so each case gets a new relay and a new client.
    Relay relay(port_);
    auto client = ConnectedClient(gateway_, relay.Port());
    relay.Cut();
    EXPECT_THROW(c.call(*client), EFtpConnectionError) << c.what;
    EXPECT_FALSE(client->Connected()) << c.what;
  }
  // Both cases share this file. It is still there, so neither the rename nor the delete took
  // effect on the server.
  EXPECT_TRUE(fs::exists(gateway_.folder / folder_ / "a.zip.part"));
}

TEST_F(FtpClientTimeout, SilentServersTimeOutAfterTheReadTimeOut) {
  const struct {
    const char* what;
    // An empty greeting makes the client wait for the welcome; "220 ready" lets it send its login
    // and then wait for that answer.
    std::string greeting;
  } cases[] = {{"no greeting", ""}, {"no answer to the login", "220 ready\r\n"}};
  for (const auto& c : cases) {
    SilentServer silent(c.greeting);
    auto client = Client(gateway_, silent.Port());
    // Replaces the 7000 set by Client, to keep the test short.
    client->SetReadTimeout(1000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(client->Connect(), EFtpTimeout) << c.what;
    // A wide upper bound: it shows that Connect gives up, without failing on a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.what;
    EXPECT_FALSE(client->Connected()) << c.what;
  }
}
}  // namespace
}  // namespace platform::ftp
