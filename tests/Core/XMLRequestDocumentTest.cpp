/*
 * Checks how a request is saved as an XML document and read back. SaveToFile writes the fields as
 * elements of Request in ISO-8859-15, with the context as comma text, and LoadFromFile restores
 * them into another request, which keeps its own number. The tests compare the exact text, the
 * file's mode and single values. Regional settings matter because a start time may also be read in
 * the culture's form; they are set outside the request, so the fixture resets them around each
 * test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Source/Core/XMLRequest.h"
#include "Source/Core/XMLUtilsCulture.h"
#include "platform/os/RegionalSettings.h"
#include "tests/Core/RequestFixture.h"
#include "tests/support/FailureOf.h"
#include "tests/support/TempFolder.h"

namespace zolt::testsupport {
namespace {

using platform::automation::MakeRef;
using platform::automation::QueryInterface;

class XMLRequestDocumentTest : public RequestTest {
 protected:
  void SetUp() override {
    RequestTest::SetUp();
    // The default settings read a date day first, which the test of foreign values depends on.
    platform::os::SetSystemRegionalSettings({});
  }
  void TearDown() override {
    // Undoes the American format that the round trip installs, which could otherwise carry over
    // into a later test.
    platform::os::SetSystemRegionalSettings({});
    RequestTest::TearDown();
  }

  TempFolder temp;
};

// The expected text also shows what is left out: an empty request has no element for logged errors
// or for a profile. RequestNo is filled in from the request because it differs from one to the
// next.
TEST_F(XMLRequestDocumentTest, AnEmptyRequestWritesEveryAlwaysElementInOrder) {
  auto request = MakeBareRequest();
  // Nothing here creates the queue folder beforehand, so saving has to make it.
  const std::string file = temp / "queue/empty.xml";
  request->SaveToFile(file);
  EXPECT_EQ(ReadFile(file),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>"
            "<Request><Action></Action><Async>0</Async><CallStack></CallStack><Context></Context>"
            "<Cookies></Cookies><EntryContext></EntryContext><ErrorCode></ErrorCode>"
            "<HTTPFields></HTTPFields><Killed>0</Killed><MaxWaitingTime>2000</MaxWaitingTime>"
            "<RequestNo>" +
                std::to_string(request->GetRequestNo()) +
                "</RequestNo><RemoteHost></RemoteHost>"
                "<StartTime>2024-03-05 09:07:02.000</StartTime></Request>");
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(XMLRequestDocumentTest, AnExistingFileIsNarrowedToItsOwnerBeforeItIsWritten) {
  const std::string file = temp.Write("open.xml", "old");
  // Sets the starting mode whatever the umask, so that group and others can read the file before
  // the save.
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  MakeBareRequest()->SaveToFile(file);
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(XMLRequestDocumentTest, ARoundTripKeepsQuotedValuesFallBacksAndTheStartTime) {
  auto source = MakeRequest();
  source->SetAction("ORDER");
  source->SetAsync(true);
  source->Stack("TXMLService.Execute - Name=a, b");
  source->Context()->SetValue("Note", "say \"hi\", then leave");
  source->Context()->SetValue("Price", "12,50 €");
  source->Context()->SetValue("Greek", "Ωμέγα");
  // The profile below has Theme=dark: the request's own value and the profile must come back
  // separately, not merged.
  source->Context()->SetValue("Theme", "local");
  auto context = QueryInterface<IXMLContext3>(source->Context());
  auto profile = Params("Theme=dark,Lang=fr");
  auto globals = Params("Site=main");
  context->SetProfile(profile.get());
  context->SetGlobalParams(globals.get());
  source->GetCookies().Add("Session=a b");
  source->GetHTTPFields().Add("q=x,y");
  source->LogError("first, with comma");
  source->SetEntryContext("entry");
  source->SetRemoteHost("client.example");
  source->SetMaxWaitingTime(5000);
  source->Kill();
  // Times count days, so 0.123 / 86400 adds 123 ms. The file keeps three decimals, and the last
  // check allows half a millisecond either way.
  source->SetStartTime(kNow + 0.123 / 86400);
  const std::string file = temp / "order.xml";
  source->SaveToFile(file);
  const std::string bytes = ReadFile(file);
  EXPECT_NE(bytes.find("Price=12,50 \xA4"), std::string::npos);  // the euro of ISO-8859-15
  // ISO-8859-15 has no capital omega, so it is written as a character reference; 937 is U+03A9.
  EXPECT_NE(bytes.find("Greek=&#937;"), std::string::npos);

  // Read back under another culture: the stored time does not depend on it.
  platform::os::RegionalSettings american;
  american.ShortDateFormat = "mm/dd/yyyy";
  platform::os::SetSystemRegionalSettings(american);
  auto loaded = MakeBareRequest();
  loaded->LoadFromFile(file);
  EXPECT_EQ(loaded->GetAction(), "ORDER");
  EXPECT_TRUE(loaded->GetAsync());
  EXPECT_EQ(loaded->CallStack(), "TXMLService.Execute - Name=a, b\r\n");
  EXPECT_EQ(loaded->Context()->GetValue("Note"), "say \"hi\", then leave");
  EXPECT_EQ(loaded->Context()->GetValue("Price"), "12,50 €");
  // Comma text keeps what the system code page holds.
  EXPECT_EQ(loaded->Context()->GetValue("Greek"), "?????");
  EXPECT_EQ(loaded->Context()->GetValue("Theme"), "local");
  auto loadedContext = QueryInterface<IXMLContext3>(loaded->Context());
  ASSERT_TRUE(loadedContext->GetProfile());
  EXPECT_EQ(loadedContext->GetProfile()->CommaText(), "Theme=dark,Lang=fr");
  EXPECT_FALSE(loadedContext->GetGlobalParams());  // written, not read
  EXPECT_EQ(loaded->GetCookies().Strings(0), "Session=a b");
  EXPECT_EQ(loaded->GetHTTPFields().Strings(0), "q=x,y");
  EXPECT_EQ(loaded->GetLogErrors()->Strings(0), "first, with comma");
  EXPECT_EQ(loaded->EntryContext(), "entry");
  EXPECT_EQ(loaded->GetRemoteHost(), "client.example");
  EXPECT_EQ(loaded->GetMaxWaitingTime(), 5000);
  EXPECT_TRUE(loaded->GetKilled());
  // The saved number is written for information only as far as loading goes: it is not taken over.
  EXPECT_NE(loaded->GetRequestNo(), source->GetRequestNo());
  EXPECT_NEAR(loaded->GetStartTime(), kNow + 0.123 / 86400, 0.5 / 86400000);
}

TEST_F(XMLRequestDocumentTest, MissingOrForeignValuesReadAsTheirDefaults) {
  auto cursor = MakeRef<TXMLCursor>();
  // The text yes reads as false while 1 reads as true. 05/03 is 5 March under the default
  // settings; read month first it would be 3 May and miss kNow.
  cursor->LoadXML(
      "<Request><Async>yes</Async><Killed>1</Killed><RequestNo>77</RequestNo>"
      "<StartTime>05/03/2024 09:07:02</StartTime></Request>");
  auto request = MakeBareRequest();
  // Loading replaces rather than merges: without an Action element, this earlier action gives way
  // to an empty one.
  request->SetAction("KEPT?");
  request->InternalLoadFromXML(*cursor);
  EXPECT_FALSE(request->GetAsync());
  EXPECT_TRUE(request->GetKilled());
  EXPECT_EQ(request->GetMaxWaitingTime(), 2000);
  EXPECT_EQ(request->GetAction(), "");
  EXPECT_EQ(request->GetLogErrors(), nullptr);
  // A time in the culture's own form still reads.
  EXPECT_NEAR(request->GetStartTime(), kNow, 0.5 / 86400000);

  // The request already holds a valid time from the first load, so 0 shows that an unreadable one
  // clears it.
  cursor->LoadXML("<Request><StartTime>not a time</StartTime></Request>");
  request->InternalLoadFromXML(*cursor);
  EXPECT_EQ(request->GetStartTime(), 0);
}

TEST_F(XMLRequestDocumentTest, AFileThatCannotBeLoadedFailsWithTheCursorsError) {
  // Asks just for some error text, so the wording may change without breaking the test.
  EXPECT_NE(FailureOf([&] { MakeBareRequest()->LoadFromFile(temp / "missing.xml"); }), "");
}

}  // namespace
}  // namespace zolt::testsupport
