// The example's pages as a real browser renders them: headless Chromium loads them from XMLServer
// on loopback, and the test reads the document it built and the picture it drew.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/host/HttpClient.h"
#include "tests/xmlserver/Chromium.h"
#include "tests/xmlserver/StaffSession.h"

namespace zolt::xmlservertest {
namespace {

using namespace std::chrono_literals;

// The one line an sqlite3 query printed, without its line end.
std::string Line(const std::string& printed) { return printed.substr(0, printed.find('\n')); }

class ExampleInABrowser : public BrowserTest {
 protected:
  // The tests of this suite share one server and its database, so what one test stores is there
  // for those that run after it. The note test writes to vehicle 23, apart from vehicle 42 whose
  // page other tests read.
  static void SetUpTestSuite() {
    // Without a Chromium no server is started and server_ stays null, so Server() may be called
    // only where a browser was found.
    if (!ChromiumProgram().empty()) server_ = new ExampleServer(AddTheStaff);
  }
  static void TearDownTestSuite() {
    delete server_;
    // The delete above does nothing when no server was started. Clearing the pointer keeps a
    // repeated run of the suite from seeing the old server.
    server_ = nullptr;
  }
  static ExampleServer& Server() { return *server_; }

  static inline ExampleServer* server_ = nullptr;
};

// The expected texts are read from the server's own database, so the test follows the example's
// data instead of fixed values.
TEST_F(ExampleInABrowser, TheHomePageShowsTheNewestVehicleFromTheDatabase) {
  const std::string count = Line(Server().Query("SELECT COUNT(*) FROM vehicles"));
  // Several vehicles can share a listing date; the id as second key leaves exactly one of them
  // first.
  const std::string id =
      Line(Server().Query("SELECT id FROM vehicles ORDER BY listed DESC, id DESC LIMIT 1"));
  const std::string name =
      Line(Server().Query("SELECT make || ' ' || model FROM vehicles WHERE id = " + id));
  const std::string mileage = Line(Server().Query("SELECT mileage FROM vehicles WHERE id = " + id));
  const std::string dom = RunChromium(Folder(), "home", {"--dump-dom"}, Server().Url());
  EXPECT_NE(dom.find("<title>Vehicles - Garage du Port</title>"), std::string::npos) << dom;
  EXPECT_NE(dom.find(count + " vehicles in stock."), std::string::npos) << dom;
  EXPECT_NE(dom.find("<a href=\"/Vehicle?id=" + id + "\">" + name + "</a>"), std::string::npos)
      << dom;
  EXPECT_NE(dom.find("<td>" + mileage + " km</td>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("<form method=\"get\" action=\"/Vehicle\">"), std::string::npos) << dom;
  // The closing tag ends the document that Chromium prints, so finding it shows that the dump was
  // not cut short.
  EXPECT_NE(dom.find("</html>"), std::string::npos) << dom;
}

TEST_F(ExampleInABrowser, AVehiclePageShowsItsRowAndTheLoginForNotes) {
  const std::string name =
      Line(Server().Query("SELECT make || ' ' || model FROM vehicles WHERE id = 42"));
  const std::string year = Line(Server().Query("SELECT year FROM vehicles WHERE id = 42"));
  const std::string dom =
      RunChromium(Folder(), "vehicle", {"--dump-dom"}, Server().Url() + "Vehicle?id=42");
  EXPECT_NE(dom.find("<title>" + name + " - Garage du Port</title>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("<h2 id=\"vehicle-name\">" + name + " (" + year + ")</h2>"), std::string::npos)
      << dom;
  for (const char* column : {"mileage", "fuel", "colour", "price", "listed"}) {
    const std::string value =
        Line(Server().Query(std::string("SELECT ") + column + " FROM vehicles WHERE id = 42"));
    // The cell is matched without its closing tag because a unit may follow the value, as " km"
    // does on the home page.
    EXPECT_NE(dom.find("<td>" + value), std::string::npos) << column << "\n" << dom;
  }
  // Notes are the staff's (XMLServerStaffBrowserTest): a visitor is offered the login.
  EXPECT_EQ(dom.find("<form id=\"note-form\""), std::string::npos) << dom;
  // The link carries the page to return to after the login, percent-encoded: %2FVehicle%3Fid%3D42
  // is /Vehicle?id=42.
  EXPECT_NE(dom.find("<a id=\"note-login\" href=\"/ZOLT_FormLogin?ZOLT_BaseHREF=%2FVehicle%3Fid%3D42\">"),
            std::string::npos)
      << dom;
}

// StartingRow counts from zero: 10 with MaxRows 10 gives the eleventh to twentieth vehicle by id,
// the same rows as LIMIT 10 OFFSET 10 below.
TEST_F(ExampleInABrowser, TheListPageShowsItsRowsAndLinksToTheNextPage) {
  const std::string first =
      RunChromium(Folder(), "list1", {"--dump-dom"}, Server().Url() + "List?Vehicles_MaxRows=10");
  const std::string second =
      RunChromium(Folder(), "list2", {"--dump-dom"},
                  Server().Url() + "List?Vehicles_StartingRow=10&Vehicles_MaxRows=10");
  EXPECT_NE(first.find("<title>All vehicles - Garage du Port</title>"), std::string::npos) << first;
  for (const auto& [dom, offset] : {std::pair{&first, 0}, std::pair{&second, 10}}) {
    std::istringstream rows(Server().Query(
        "SELECT id || '|' || make || ' ' || model FROM vehicles ORDER BY id LIMIT 10 OFFSET " +
        std::to_string(offset)));
    int count = 0;
    for (std::string row; std::getline(rows, row); ++count) {
      const std::string id = row.substr(0, row.find('|'));
      // The row's number cell, then its link cell.
      const size_t cell = dom->find("<td>" + id + "</td>");
      ASSERT_NE(cell, std::string::npos) << row << "\n" << *dom;
      const std::string link =
          "<td><a href=\"/Vehicle?id=" + id + "\">" + row.substr(row.find('|') + 1) + "</a></td>";
      // Both searches start at the row's number cell. The first link cell from there must be where
      // this row's own link is found, so a right link further down, behind another row's, does not
      // count.
      EXPECT_EQ(dom->find("<td><a href", cell), dom->find(link, cell)) << row << "\n" << *dom;
    }
    // An empty query result would skip the loop and its checks; the count rules that out.
    EXPECT_EQ(count, 10);
  }
  // Page 1 links to page 2, which is the page the second run rendered, and differs from it.
  EXPECT_NE(
      first.find(
          "<a class=\"page\" href=\"/List?Vehicles_StartingRow=10&amp;Vehicles_MaxRows=10\">2</a>"),
      std::string::npos)
      << first;
  EXPECT_NE(second.find("<strong class=\"page\">2</strong>"), std::string::npos) << second;
  // A server that ignored StartingRow would send vehicle 1 again on the second page.
  EXPECT_EQ(second.find("<td><a href=\"/Vehicle?id=1\">"), std::string::npos) << second;
}

// The note is posted by the HTTP client in a staff session, and the browser only reads it back.
// The euro sign (%E2%82%AC) and Œ (%C5%92) exist in windows-1252 but not in ISO 8859-1, so a
// conversion through the latter would lose them.
TEST_F(ExampleInABrowser, ANoteInFrenchWithTheEuroSignReadsAsTyped) {
  // The form's values as Chromium posts them from the UTF-8 page.
  const hosttest::TReply stored =
      LoggedInStaff(Server())
          .Post(Server().Url() + "AddNote",
                "id=23&author=H%C3%A9l%C3%A8ne"
                "&body=Tr%C3%A8s%20bon%20%C3%A9tat%2C%2012%20000%20%E2%82%AC%20%C5%92uvre");
  ASSERT_EQ(stored.status, 200) << stored.body;
  const std::string dom =
      RunChromium(Folder(), "note", {"--dump-dom"}, Server().Url() + "Vehicle?id=23");
  EXPECT_NE(dom.find("<p>Très bon état, 12 000 € Œuvre</p>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("Hélène, "), std::string::npos) << dom;
}

TEST_F(ExampleInABrowser, AScreenshotOfTheVehiclePageIsAPicture) {
  const std::filesystem::path picture = Folder() / "vehicle.png";
  RunChromium(Folder(), "screenshot",
              {"--screenshot=" + picture.string(), "--window-size=1024,768"},
              Server().Url() + "Vehicle?id=42");
  ASSERT_TRUE(std::filesystem::exists(picture));
  const std::string png = ReadFile(picture);
  // Stops the test before the reads at fixed offsets below, which reach byte 23.
  ASSERT_GT(png.size(), 1000u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // The header chunk holds the width and height that were asked for, big-endian.
  ASSERT_EQ(png.substr(12, 4), "IHDR");
  const auto number = [&](size_t at) {
    unsigned value = 0;
    // Each byte goes in below the earlier ones: 00 00 04 00 gives 0, 0, 4, then 4 * 256 = 1024.
    // Without the cast a byte from 0x80 up could turn negative and set all the higher bits.
    for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(png[at + i]);
    return value;
  };
  // The width follows the 8-byte signature, the chunk's 4-byte length and its 4-byte type, thus at
  // 16; the height comes 4 bytes later.
  EXPECT_EQ(number(16), 1024u);
  EXPECT_EQ(number(20), 768u);
}

}  // namespace
}  // namespace zolt::xmlservertest
