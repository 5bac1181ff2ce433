// The example's culture and language documents through XMLServer: ZOLT_Culture and
// ZOLT_Language choose how one page writes its dates and numbers, request by request, also when
// many requests in different cultures run at once.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/HttpClient.h"
#include "tests/support/ScopedEnv.h"
#include "tests/xmlserver/ExampleServer.h"

namespace zolt::xmlservertest {
namespace {

using hosttest::Fetch;
using hosttest::TReply;

// A page of one row whose date and price are written by the request's culture. The database
// gives them as texts in the regional settings of the C locale, which the server runs with.
void AddPricePage(ExampleServer& server) {
  AddService(server.Root(), "Price",
             "<DBExtract Name=\"Price\" DataSource=\"Dealer\" Kind=\"SINGLE\"><Statement>SELECT "
             "'05/03/2024' AS listed, '05/03/2024' AS day, '1234567' AS price</Statement><Fields>"
             "<Field><Name>listed</Name><Type>DATE</Type><Format>LongDate</Format></Field>"
             "<Field><Name>day</Name><Type>DATE</Type><Format>ShortDate</Format></Field>"
             "<Field><Name>price</Name><Type>FLOAT</Type><Format>%.2n</Format></Field>"
             "</Fields></DBExtract>");
}

class Cultures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testsupport::ScopedEnv locale("LC_ALL", "C");
    server_ = new ExampleServer(AddPricePage);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static TReply Page(const std::string& culture, const std::string& language) {
    return Fetch(server_->Url() + "Price?ZOLT_Culture=" + culture + "&ZOLT_Language=" + language);
  }
  static inline ExampleServer* server_ = nullptr;
};

struct Written {
  const char* Culture;
  const char* Language;
  const char* LongDate;
  const char* ShortDate;
  const char* Price;
};
const Written kWritten[] = {
    {"FR", "FRENCH", "mardi 5 mars 2024", "05/03/2024", "1 234 567,00"},
    {"US", "ENGLISH", "Tuesday, March 5, 2024", "03/05/2024", "1,234,567.00"},
};

bool Shows(const std::string& page, const Written& w) {
  return page.find(std::string("<listed>") + w.LongDate + "</listed>") != std::string::npos &&
         page.find(std::string("<day>") + w.ShortDate + "</day>") != std::string::npos &&
         page.find(std::string("<price>") + w.Price + "</price>") != std::string::npos;
}

TEST_F(Cultures, ThePageWritesDatesAndNumbersForTheRequestsCultureAndLanguage) {
  for (const Written& w : kWritten) {
    const TReply page = Page(w.Culture, w.Language);
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_TRUE(Shows(page.body, w)) << w.Culture << "\n" << page.body;
  }
  // Without either, the default culture EN and the language ENGLISH.
  const TReply page = Fetch(server_->Url() + "Price");
  EXPECT_NE(page.body.find("<listed>Tuesday 5 March 2024</listed>"), std::string::npos)
      << page.body;
  EXPECT_NE(page.body.find("<price>1,234,567.00</price>"), std::string::npos) << page.body;
}

TEST_F(Cultures, FortyEightRequestsAtOnceEachGetTheirOwnCulture) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 48; ++c)
    clients.emplace_back([&, c] {
      for (int i = 0; i < 10; ++i) {
        const Written& w = kWritten[(c + i) % 2];
        const TReply page = Page(w.Culture, w.Language);
        if (page.status != 200 || !Shows(page.body, w)) ++wrong;
      }
    });
  for (auto& client : clients) client.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace zolt::xmlservertest
