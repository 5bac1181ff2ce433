// A login's session save on a security file of 10,000 users (TXMLSecurityWM::OpenSession, its
// locked copy and atomic save included) beside a bare libxml2 loop that sets the same three
// elements and writes a temporary file renamed over the target; and the password hash's cost
// per login.

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "Source/Core/XMLRequest.h"
#include "Source/Core/XMLUtilsClock.h"
#include "Source/Modules/XMLSecurityWM.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/Collection/XMLCollection.h"
#include "Source/Server/Security/PasswordHash.h"
#include "platform/host/MemoryWebObjects.h"

namespace {

// Generates a security document, then times two ways of marking one user's session in it and
// saving the whole file, and separately a single password hash. Both session benchmarks scan the
// complete user list for USER5000 in each iteration, so the search weighs on both sides. The
// framework's side works through an application, a collection and a module on a file written
// beforehand, while the bare side keeps one parsed document in memory. Both write into the same
// temporary folder.
constexpr int kUsers = 10000;

// The order of the elements matters: both benchmarks find the upper-case name as a user's second
// child. The session elements exist from the start, so the bare loop only has to fill them.
std::string SecurityXML() {
  std::string xml = "<Security><Users>";
  for (int i = 0; i < kUsers; ++i) {
    const std::string n = std::to_string(i);
    xml += "<User><Name>user" + n + "</Name><Name_>USER" + n + "</Name_><ID>" + n +
           "</ID><Password></Password><Session></Session><RemoteHost></RemoteHost>"
           "<SessionExpiration></SessionExpiration><Groups/></User>";
  }
  return xml + "</Users><Groups/></Security>";
}

std::string Folder() {
  static const std::string folder = [] {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/zolt-login-bench-XXXXXX";
    return std::string(mkdtemp(pattern));
  }();
  return folder;
}

void OpenSession(benchmark::State& state) {
  using namespace zolt;
  XMLUtils::StartClock();
  TXMLApplication app;
  // The global points at a local object, so it is cleared again before this function returns.
  XMLApplication = &app;
  app.SecurityFileName = Folder() + "/Security.xml";
  {
    FILE* file = std::fopen(app.SecurityFileName.c_str(), "wb");
    const std::string xml = SecurityXML();
    std::fwrite(xml.data(), 1, xml.size(), file);
    std::fclose(file);
  }
  auto* collection = new TXMLCollection();
  auto* module = static_cast<TXMLSecurityWM*>(TXMLSecurityWM::StaticClass().CreateModule(nullptr));
  module->SetName("Security");
  collection->Add(module);
  auto response = platform::automation::MakeRef<platform::host::TMemoryWebResponse>();
  auto request = platform::automation::MakeRef<TXMLRequest>(nullptr, response);
  request->SetInitParams(app.InitParams.get());
  // Names the same user that the loop looks up: user5000 has USER5000 in its second element.
  request->Context()->SetValue("UserName", "user5000");
  request->Context()->SetValue("Request.RemoteHost", "client.example");
  collection->SetXMLRequest(request.get());
  for (auto _ : state) {
    // Declared outside the inner block so that the node found is still at hand once the document
    // reference is gone.
    platform::xmldom::Node user;
    {
      // Let go of the document before the save, as the login does.
      const IXMLCursor::Ref document = module->GetSecurityDocument();
      // Goes from Security to Users to the first User. This relies on the file having no
      // whitespace between elements, which could otherwise turn up as text nodes.
      for (auto node = document->Document()->DocumentElement().FirstChild().FirstChild(); node;
           node = node.NextSibling())
        if (node.FirstChild().NextSibling().Text() == "USER5000") user = node;
    }
    module->OpenSession(user, false);
  }
  collection->SetXMLRequest(nullptr);
  TXMLCollection::Free(collection);
  XMLApplication = nullptr;
}
BENCHMARK(OpenSession)->Unit(benchmark::kMillisecond);

void BareLibxml2(benchmark::State& state) {
  const std::string xml = SecurityXML();
  xmlDocPtr doc =
      xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NOBLANKS);
  const std::string target = Folder() + "/Bare.xml", temporary = Folder() + "/Bare.tmp";
  int step = 0;
  for (auto _ : state) {
    xmlNodePtr user = nullptr;
    for (xmlNodePtr node = xmlDocGetRootElement(doc)->children->children; node; node = node->next) {
      xmlChar* name = xmlNodeGetContent(node->children->next);
      if (std::strcmp(reinterpret_cast<char*>(name), "USER5000") == 0) user = node;
      xmlFree(name);
    }
    // Gives each iteration a new value (1, 2, 3 and so on), so the saved content changes every
    // time.
    const std::string key = std::to_string(++step);
    for (xmlNodePtr child = user->children; child; child = child->next) {
      const char* name = reinterpret_cast<const char*>(child->name);
      if (std::strcmp(name, "Session") == 0 || std::strcmp(name, "RemoteHost") == 0 ||
          std::strcmp(name, "SessionExpiration") == 0)
        xmlNodeSetContent(child, reinterpret_cast<const xmlChar*>(key.c_str()));
    }
    // The complete document goes to a temporary file first. As both names are in one folder, the
    // rename replaces the target in one step, and a reader sees either the old file or the new
    // one.
    xmlSaveFile(temporary.c_str(), doc);
    std::rename(temporary.c_str(), target.c_str());
  }
  xmlFreeDoc(doc);
}
BENCHMARK(BareLibxml2)->Unit(benchmark::kMillisecond);

void PasswordHash(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(zolt::TPasswordHash::Hash("a password"));
}
BENCHMARK(PasswordHash)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
