// The generator and WSDL actions run as console requests through the administration module,
// on the first collection of a real pool.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Source/Modules/XMLAdm/XMLAdmWSDL.h"
#include "tests/Modules/XMLAdm/AdmFixture.h"
#include "tests/Modules/XMLAdm/GeneratorFixture.h"

namespace zolt::testsupport {
namespace {

// Runs the console's generator and WSDL actions end to end: a test sets request values, calls Run,
// whose empty result means success, and then checks the files on disk or the response. The
// administration module sits on the fixture's own collection, while the sample module to be
// described sits on the one collection of pool User, so an action has to go through a pool to
// reach it. SetUp signs the supervisor in, so the refusals tested here are not about credentials.
class AdmGeneratorActions : public AdmTest {
 protected:
  void SetUp() override {
    AdmTest::SetUp();
    // This also points the program's file name into the temporary folder, so the registry and the
    // generated files are looked up there.
    registry = WriteApplicationFiles(app(), folder);
    TXMLCollectionPool& pool = MakePool("User", 1);
    served = CollectionOf(pool, 0);
    sample = static_cast<TGenSampleModule*>(TGenSampleModule::StaticClass().CreateModule(nullptr));
    sample->SetName("GenSample");
    sample->SetXMLPath("xml/GenSample");
    served->Add(sample);
    MakePool("Empty", 0);
    SignIn();
  }
  std::filesystem::path File(const std::string& name) const {
    return std::filesystem::path(folder.Path()) / name;
  }

  std::string registry;
  TXMLCollection* served = nullptr;
  TGenSampleModule* sample = nullptr;
};

TEST_F(AdmGeneratorActions, TheServicesActionWritesTheFilesOfTheNamedModule) {
  Set("XMLModuleName", "GenSample");
  Set("GenerateEvents", "1");
  EXPECT_EQ(Run("ZOLT_GenerateXMLServices"), "");
  ExpectGolden(registry, "generators/fresh.XMLModules.xml");
  ExpectGolden(File("GenSample.XMLServices.xml"), "generators/events.XMLServices.xml");
  EXPECT_EQ(Value("XMLModule"), "GenSample");
}

TEST_F(AdmGeneratorActions, EveryActionNamesAPoolThatDoesNotExist) {
  Set("XMLModuleName", "GenSample");
  Set("ZOLT_Pool", "Nowhere");
  for (const char* action : {"ZOLT_GenerateXMLServices", "ZOLT_GenerateAllXMLServices",
                             "ZOLT_GenerateQueries", "ZOLT_GenerateAllQueries", "WSDL"}) {
    EXPECT_NE(Run(action).find("Pool Nowhere not found"), std::string::npos) << action;
    // The text is still as SetUp wrote it. Even a save that changes nothing would show, because it
    // writes the empty root as a start and an end tag.
    EXPECT_EQ(ReadText(registry), "<XMLModules/>\n") << action;
  }
}

TEST_F(AdmGeneratorActions, APoolWithoutCollectionsHasNoModuleToDescribe) {
  Set("ZOLT_Pool", "Empty");
  Set("XMLModuleName", "GenSample");
  EXPECT_NE(Run("ZOLT_GenerateXMLServices").find("Cannot find XMLModule GenSample"),
            std::string::npos);
  // Naming one module fails in an empty pool, but describing all of none succeeds and still saves
  // the registry.
  EXPECT_EQ(Run("ZOLT_GenerateAllXMLServices"), "");
  EXPECT_EQ(ReadText(registry), "<XMLModules></XMLModules>\n");
}

TEST_F(AdmGeneratorActions, ModulesWrittenInTheMainFileHaveNoRegistryToWrite) {
  // XMLModules now stands in the main file itself, without an Import, so there is no registry file
  // name to find.
  folder.Write("XMLServer.xml", "<XMLServer><XMLModules/></XMLServer>");
  Set("XMLModuleName", "GenSample");
  EXPECT_NE(Run("ZOLT_GenerateXMLServices").find("imports no XMLModules file"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(File("GenSample.XMLServices.xml")));
}

TEST_F(AdmGeneratorActions, TheAllActionsDescribeEveryModuleOfTheFirstCollection) {
  EXPECT_EQ(Run("ZOLT_GenerateAllQueries"), "");
  EXPECT_EQ(ReadText(File("GenSample.Queries.xml")), "<Queries></Queries>\n");
  EXPECT_EQ(Run("ZOLT_GenerateAllXMLServices"), "");
  EXPECT_TRUE(std::filesystem::exists(File("GenSample.XMLServices.xml")));
  auto document = platform::automation::MakeRef<TXMLCursor>();
  document->Load(registry);
  // One import is for the queries file and one for the services file, so the second action keeps
  // what the first registered.
  EXPECT_EQ(document->Select("XMLModule[Name='GenSample']/Import")->Count(), 2);
}

TEST_F(AdmGeneratorActions, WSDLAnswersTheDescriptionAsXMLWithoutCredentials) {
  Set("ZOLT_SupervisorEmail", "");
  Set("ZOLT_SupervisorPassword", "");
  app().InitParams->SetValue("ZOLT_InstanceName", "Demo");
  Set("ZOLT_Host", "shop.example");
  Set("ZOLT_ScriptName", "/app");
  EXPECT_EQ(Run("WSDL"), "");
  EXPECT_EQ(response->ContentType(), "text/xml; charset=UTF-8");
  EXPECT_EQ(
      request->GetContent(),
      XMLAdmWSDL::BuildWSDL(served, XMLAdmWSDL::TWSDLRequest::FromContext(Context(), "Demo")));
  // The comparison above uses the builder on both sides, so this literal pins the instance name
  // independently.
  EXPECT_NE(request->GetContent().find("<definitions name=\"Demo\""), std::string::npos);
}

}  // namespace
}  // namespace zolt::testsupport
