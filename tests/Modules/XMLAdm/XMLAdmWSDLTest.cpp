// The WSDL description over modules that the collection loader read from their service files:
// each case's document compared byte for byte with its golden file, then loaded by the SOAP
// client zeep, which builds a request from it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "Source/Modules/XMLAdm/XMLAdmWSDL.h"
#include "Source/Server/Collection/XMLCollection.h"
#include "platform/os/Process.h"
#include "tests/Modules/XMLAdm/GeneratorFixture.h"

namespace zolt::testsupport {
namespace {

using namespace std::chrono_literals;
using platform::automation::MakeRef;

constexpr const char* kPython = "/usr/bin/python3";

// Runs the import in a separate shell and reports the client as present only when that process
// ends within a minute with exit code 0, so a hang reads as not installed. The shell drops
// Python's traceback, which would otherwise land in the test's output.
bool ZeepInstalled() {
  platform::os::Process probe(
      {"/bin/sh", "-c", std::string(kPython) + " -c 'import zeep' 2>/dev/null"}, "/");
  return probe.Wait(60s) && probe.ExitCode() == 0;
}

// Loads two modules from files in the test's folder and asks for their description. A test puts
// its selection into the request context with Set and then calls Describe, which reads the context
// anew, so the values have to be set first. Zeep hands the resulting text to the client.
class WSDLTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    app().InitParams->SetValue("ZOLT_InstanceName", "Demo");
    // Shop's services differ in what they exercise: Order has parameters both ways, Secret is
    // private and brings a schema, Ping has no parameters, and Broken names a schema file that is
    // not written here. The cases without a service name have to succeed all the same, so Broken,
    // whose scope is Public and not Published, must stay out of them.
    folder.Write("Shop.XMLServices.xml",
                 "<XMLServices>"
                 "<XMLService><Name>Order</Name><Scope>Published</Scope><InputParams>"
                 "<Param><Name>Id</Name></Param><Param><Name>Qty</Name></Param></InputParams>"
                 "<OutputParams><Param><Name>Total</Name></Param></OutputParams></XMLService>"
                 "<XMLService><Name>Secret</Name><Scope>PRIVATE</Scope><XSD>Secret.xsd</XSD>"
                 "<InputParams><Param><Name>Key</Name></Param></InputParams></XMLService>"
                 "<XMLService><Name>Ping</Name><Scope>published</Scope></XMLService>"
                 "<XMLService><Name>Broken</Name><Scope>Public</Scope><XSD>Missing.xsd</XSD>"
                 "</XMLService>"
                 "</XMLServices>");
    folder.Write("Stock.XMLServices.xml",
                 "<XMLServices><XMLService><Name>Level</Name><Scope>Published</Scope>"
                 "<InputParams><Param><Name>Item</Name></Param></InputParams><OutputParams>"
                 "<Param><Name>Count</Name></Param></OutputParams></XMLService></XMLServices>");
    folder.Write("shop/Secret.xsd",
                 "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
                 "<xsd:complexType name=\"SecretInfo\"><xsd:sequence>"
                 "<xsd:element name=\"Code\" type=\"xsd:string\"/></xsd:sequence>"
                 "</xsd:complexType><xsd:element name=\"Info\" type=\"xsd:string\"/>"
                 "</xsd:schema>");
    auto registry = MakeRef<TXMLCursor>();
    registry->LoadXML("<XMLModules>" + Module("Shop", "shop") + Module("Stock", "stock") +
                      "</XMLModules>");
    collection->PoolName = "User";
    // Reads the service files that the registry imports, so they have to be written before this
    // call.
    collection->InitializeModules(nullptr, registry, false);
    collection->SetXMLRequest(request.get());
    Set("ZOLT_Host", "shop.example:8080");
    Set("ZOLT_ScriptName", "/app");
  }
  // One registry entry, whose Import takes the /XMLServices node of the module's file. Name and
  // path go into the XML unescaped, so they must be free of markup characters.
  static std::string Module(const std::string& name, const std::string& path) {
    return "<XMLModule><Name>" + name + "</Name><XMLPath>" + path + "</XMLPath><Import><HRef>" +
           name + ".XMLServices.xml</HRef><NodePath>/XMLServices</NodePath></Import></XMLModule>";
  }
  std::string Describe() {
    return zolt::XMLAdmWSDL::BuildWSDL(
        collection, zolt::XMLAdmWSDL::TWSDLRequest::FromContext(Context(), "Demo"));
  }
  // What zeep reads from the file, and the request it builds for operation with arguments.
  std::string Zeep(const std::string& wsdl, const std::vector<std::string>& call) {
    const std::string file = folder.Write("service.wsdl", wsdl);
    const std::string output = folder.Path() + "/zeep.out";
    // The shell takes the word sh as $0 and the output file as $1; shift drops that file, leaving
    // interpreter, script, WSDL file and call in $@. Arguments with spaces thus need no quoting,
    // and exec puts Python in the shell's place, so the exit code read below is the client's own.
    std::vector<std::string> arguments = {
        "/bin/sh", "-c",    "out=$1; shift; exec \"$@\" >\"$out\" 2>&1", "sh",
        output,    kPython, ZOLT_SOURCE_DIR "/tests/wsdl/zeep_call.py",  file};
    arguments.insert(arguments.end(), call.begin(), call.end());
    platform::os::Process zeep(arguments, folder.Path());
    EXPECT_TRUE(zeep.Wait(120s));
    const std::string said = ReadText(output);
    EXPECT_EQ(zeep.ExitCode(), 0) << said;
    return said;
  }
};

// The same documents, checked without the client.
class XMLAdmWSDLDocument : public WSDLTest {};

struct TWSDLCase {
  const char* Name;
  const char* XMLService;
  const char* XMLModule;
  const char* BindingStyle;
  const char* Golden;
  std::vector<std::string> Call;
};

// Two rows carry a rule beyond their own document. Document with a capital expects the same
// rpc.all file as an empty style, so the style is compared with its case. The service secret is
// found as Secret although the module given is Stock and the service belongs to Shop: its name
// matches in either case and the module does not narrow it.
const TWSDLCase kCases[] = {
    {"RpcAllModules", "", "", "", "rpc.all", {"Level", "Item=wheel"}},
    {"DocumentAllModules", "", "", "document", "document.all", {"Order", "Id=7", "Qty=2"}},
    {"CapitalDocumentIsRpc", "", "", "Document", "rpc.all", {"Order", "Id=7", "Qty=2"}},
    {"RpcOneModule", "", "Stock", "", "rpc.stock", {"Level", "Item=wheel"}},
    {"RpcPrivateServiceWithSchema", "secret", "Stock", "", "rpc.secret", {"Secret", "Key=k1"}},
    {"DocumentPrivateService", "Secret", "", "document", "document.secret", {"Secret", "Key=k1"}},
    {"DocumentServiceWithoutParams", "Ping", "", "document", "document.ping", {"Ping"}},
};

class XMLAdmWSDLCases : public WSDLTest, public ::testing::WithParamInterface<TWSDLCase> {
 protected:
  NeedsServer needs_{Server::Wsdl};
};

TEST_P(XMLAdmWSDLCases, ZeepLoadsTheDescriptionAndBuildsACall) {
  ZOLT_REQUIRE_SERVER(ZeepInstalled(), "python3-zeep missing (scripts/packages/wsdl.txt)",
                      "no python3-zeep: run scripts/install-deps first");
  const TWSDLCase& c = GetParam();
  Set("XMLService", c.XMLService);
  Set("XMLModule", c.XMLModule);
  Set("BindingStyle", c.BindingStyle);
  const std::string wsdl = Describe();
  const std::string file = folder.Write(std::string(c.Golden) + ".wsdl", wsdl);
  ExpectGolden(file, std::string("wsdl/") + c.Golden + ".wsdl");
  const std::string said = Zeep(wsdl, c.Call);
  // Named by the case, not by the document: RpcAllModules and CapitalDocumentIsRpc share rpc.all
  // but call Level and Order, so each needs its own expected client output.
  const std::string zeepFile = folder.Write(std::string(c.Name) + ".zeep.txt", said);
  ExpectGolden(zeepFile, std::string("wsdl/") + c.Name + ".zeep.txt");
}

INSTANTIATE_TEST_SUITE_P(Descriptions, XMLAdmWSDLCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(XMLAdmWSDLDocument, TheDefaultNamespaceFollowsEveryXsdDeclaration) {
  Set("XMLService", "Secret");
  const std::string wsdl = Describe();
  const std::string pair =
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns=\"http://schemas.xmlsoap.org/wsdl/\"";
  size_t count = 0;
  for (size_t at = wsdl.find(pair); at != std::string::npos; at = wsdl.find(pair, at + 1)) ++count;
  EXPECT_GE(count, 2u) << wsdl;  // the root's and the merged schema's
  // The prefix alone does not count: bound to another URI, here x, the declaration gets nothing
  // added.
  EXPECT_EQ(zolt::XMLAdmWSDL::AddDefaultNamespace("<a xmlns:xsd=\"x\"/>"), "<a xmlns:xsd=\"x\"/>");
}

TEST_F(XMLAdmWSDLDocument, TheSelectionsErrorsNameWhatWasNotFound) {
  const struct {
    const char* XMLService;
    const char* XMLModule;
    const char* Message;
  } cases[] = {
      {"Nowhere", "", "Cannot found XMLService Nowhere"},
      {"", "Nowhere", "Cannot found XMLModule Nowhere"},
  };
  for (const auto& c : cases) {
    Set("XMLService", c.XMLService);
    Set("XMLModule", c.XMLModule);
    EXPECT_EQ(FailureText([&] { Describe(); }), c.Message);
  }
  // A service whose schema file is missing fails with the file's load error.
  Set("XMLService", "Broken");
  // The loop left Nowhere in the context; it is emptied so that Broken alone decides the outcome.
  Set("XMLModule", "");
  EXPECT_NE(FailureText([&] { Describe(); }).find("Missing.xsd"), std::string::npos);
}

// The component is built without an owner and added directly, so no module stands behind it.
// Selecting it by name finds it, and the description then stops with an error instead of leaving
// the service out.
TEST_F(XMLAdmWSDLDocument, AComponentWithoutModuleIsRefused) {
  TComponentPtr<TXMLComponent> loose(new TXMLComponent(nullptr));
  loose->SetName("Loose");
  collection->AddComponent(loose.get(), "");
  Set("XMLService", "Loose");
  EXPECT_EQ(FailureText([&] { Describe(); }), "XMLModule is nil for Loose");
}

// A null collection is a valid argument: the result is still a document with the service address,
// taken from the request, but without operations.
TEST_F(XMLAdmWSDLDocument, APoolWithoutCollectionsDescribesNoOperation) {
  const std::string wsdl = zolt::XMLAdmWSDL::BuildWSDL(
      nullptr, zolt::XMLAdmWSDL::TWSDLRequest::FromContext(Context(), "Demo"));
  EXPECT_EQ(wsdl.find("<operation"), std::string::npos);
  EXPECT_NE(wsdl.find("<soap:address location=\"http://shop.example:8080/app\""),
            std::string::npos);
}

}  // namespace
}  // namespace zolt::testsupport
