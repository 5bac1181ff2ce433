// The description generators over a sample module: the registry entries and the service
// description files, compared byte for byte with golden files, and read back by the
// collection loader.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "Source/Core/XMLHashMap.h"
#include "Source/Data/DacQuery.h"
#include "Source/Modules/XMLAdm/XMLAdmGenerators.h"
#include "Source/Server/Collection/XMLCollection.h"
#include "Source/Server/Gram/XMLGram.h"
#include "tests/Modules/XMLAdm/GeneratorFixture.h"

namespace zolt::testsupport {
namespace {

namespace Gen = XMLAdmGenerators;
using platform::automation::MakeRef;

// Calls the generator functions directly on the fixture's collection, without the console actions
// around them. Tests put their input into the request context, the sample module or the registry
// file, generate, and then compare the written files or query the registry as reloaded from disk.
// The registry file carries state from one call to the next, so tests that need a clean start
// write it again.
class XMLAdmGenerators : public GeneratorTest {
 protected:
  void GenerateServices(const std::string& events = "1", const std::string& name = "GenSample") {
    Set("XMLModuleName", name);
    Set("GenerateEvents", events);
    Gen::GenerateXMLServices(collection, Context());
  }
  // This is the live service of the sample's Orders component, so security entries or script
  // bindings changed through it show in the next generated file.
  TXMLService& Orders() {
    return dynamic_cast<TCustomXMLComponent*>(module->FindComponent("Orders"))->Service();
  }
  // The file is loaded anew on each call, so checks see what was really saved.
  IXMLCursor::Ref Registry() {
    auto document = MakeRef<TXMLCursor>();
    document->Load(registry);
    return document;
  }
};

TEST_F(XMLAdmGenerators, AFreshRegistryGetsTheModuleAndItsServicesWithTheirEvents) {
  GenerateServices();
  ExpectGolden(registry, "generators/fresh.XMLModules.xml");
  ExpectGolden(File("GenSample.XMLServices.xml"), "generators/events.XMLServices.xml");
  EXPECT_EQ(Value("XMLModule"), "GenSample");
  EXPECT_FALSE(std::filesystem::exists(File("GenSample.Queries.xml")));
}

TEST_F(XMLAdmGenerators, ASecondRunAddsNoSecondModuleImportOrEvent) {
  GenerateServices();
  GenerateServices();
  // The golden file of a single run also fits two runs: the second finds the existing entries and
  // leaves the bytes the same.
  ExpectGolden(registry, "generators/fresh.XMLModules.xml");
  const IXMLCursor::Ref document = Registry();
  EXPECT_EQ(document->Select("XMLModule")->Count(), 1);
  EXPECT_EQ(document->Select("XMLModule/Import")->Count(), 1);
}

TEST_F(XMLAdmGenerators, AnImportPointingElsewhereIsRewrittenAndTheXMLPathKept) {
  // The module's entry lies one level down, inside a Group, and its import already has the
  // services node path, with only the HRef naming another file.
  folder.Write("XMLModules.xml",
               "<XMLModules><Group><XMLModule><Name>GenSample</Name><XMLPath>keep/</XMLPath>"
               "<Import><HRef>old/Other.xml</HRef><NodePath>/XMLServices</NodePath></Import>"
               "</XMLModule></Group></XMLModules>");
  GenerateServices("0");
  ExpectGolden(registry, "generators/moved.XMLModules.xml");
  ExpectGolden(File("GenSample.XMLServices.xml"), "generators/plain.XMLServices.xml");
  EXPECT_FALSE(std::filesystem::exists(File("old/Other.xml")));
}

TEST_F(XMLAdmGenerators, OnlyGenerateEventsOneWritesEventBindings) {
  for (const char* events : {"", "0", "true", "yes"}) {
    // Each round starts from an empty registry, so nothing registered for the previous value can
    // affect the result.
    folder.Write("XMLModules.xml", "<XMLModules/>\n");
    GenerateServices(events);
    ExpectGolden(File("GenSample.XMLServices.xml"), "generators/plain.XMLServices.xml");
    // The sample also binds the module events OnCreate and OnBeforeDispatch, so the registry is
    // searched at every depth for bindings too.
    EXPECT_EQ(Registry()->Select(".//Events")->Count(), 0) << events;
  }
}

TEST_F(XMLAdmGenerators, SecurityEntriesAreGroupsWhenTheSecurityDocumentHasTheirID) {
  Orders().Security().Add("1");
  Orders().Security().Add("BOB");
  GenerateServices("0");
  const auto entries = [&] {
    auto document = MakeRef<TXMLCursor>();
    document->Load(File("GenSample.XMLServices.xml").string());
    return document->Select("XMLService[Name='Orders']/Security")->XML();
  };
  // Without a security document every entry is a group.
  EXPECT_EQ(entries(), "<Security><Group>1</Group><Group>BOB</Group></Security>");
  Security(kSecurityXML);
  GenerateServices("0");
  // The document has a group with ID 1 but none with ID BOB, so the first entry stays a Group and
  // the second becomes a User.
  EXPECT_EQ(entries(), "<Security><Group>1</Group><User>BOB</User></Security>");
}

TEST_F(XMLAdmGenerators, AScriptBindingReplacesTheMethodBindingOfItsEvent) {
  // The sample already binds this event to the published method OrdersBeforeXMLService, so the
  // script has to win over an existing binding.
  Orders().ScriptEvents[static_cast<int>(TServiceScriptEvent::BeforeXMLService)].MethodName =
      "jsBefore";
  // OnAbort has no method binding in the sample, so this entry comes from the script alone.
  Orders().ScriptEvents[static_cast<int>(TServiceScriptEvent::OnAbort)].MethodName = "jsAbort";
  GenerateServices();
  ExpectGolden(File("GenSample.XMLServices.xml"), "generators/scripts.XMLServices.xml");
}

TEST_F(XMLAdmGenerators, AnEventElementGetsItsModuleOrLosesAnOldOne) {
  auto parent = MakeRef<TXMLCursor>();
  parent->LoadXML("<XMLService/>");
  Gen::AddEventElement(*parent, "BeforeXSL", "", "0", "Other");
  // An empty method name adds nothing, not even the enclosing Events element.
  EXPECT_EQ(parent->XML(), "<XMLService></XMLService>");
  Gen::AddEventElement(*parent, "BeforeXSL", "Render", "0", "Other");
  // The same event name again overwrites the one Event instead of adding a second. Render becomes
  // script1, the script flag becomes 1, and the empty module name leaves an empty Module element,
  // so Other is gone.
  Gen::AddEventElement(*parent, "BeforeXSL", "script1", "1", "");
  EXPECT_EQ(parent->XML(),
            "<XMLService><Events><Event><Name>BeforeXSL</Name><MethodName>script1</MethodName>"
            "<Script>1</Script><Module></Module></Event></Events></XMLService>");
}

TEST_F(XMLAdmGenerators, TheActionsRefuseWhatTheyCannotDescribe) {
  auto* plain = new TDacQuery(nullptr);  // a module that is no XMLModule
  plain->SetName("Plain");
  collection->Add(plain);
  const struct {
    const char* Name;
    std::string Message;
  } cases[] = {
      {"", "Blank XMLModuleName param"},
      {"Nowhere", "Cannot find XMLModule Nowhere"},
      {"Plain", "Module Plain is not an XMLModule"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FailureText([&] { GenerateServices("1", c.Name); }), c.Message) << c.Name;
  // The refusals come before the registry is saved, so its original text remains.
  EXPECT_EQ(ReadText(registry), "<XMLModules/>\n");
  // Without a name the query generator does nothing at all.
  Set("XMLModuleName", "");
  Gen::GenerateQueries(collection, Context());
  EXPECT_EQ(ReadText(registry), "<XMLModules/>\n");

  // This step comes last because the generators need the main configuration file; calls after it
  // would fail with this message instead of their own.
  std::filesystem::remove(File("XMLServer.xml"));
  EXPECT_EQ(FailureText([&] { GenerateServices(); }),
            "Cannot find any main configuration file " + folder.Path() + "/Config.xml");
}

TEST_F(XMLAdmGenerators, EveryXMLModuleOfTheCollectionIsDescribedAnEmptyOneToo) {
  // The smart pointer holds the module until release hands it to the collection, which frees it
  // with its other modules.
  TComponentPtr<TXMLModule> empty(TXMLModule::StaticClass().CreateModule(nullptr));
  empty->SetName("Empty");
  empty->SetXMLPath("xml/Empty");
  collection->Add(empty.release());
  Set("GenerateEvents", "1");
  Gen::GenerateAllXMLServices(collection, Context());
  ExpectGolden(registry, "generators/all.XMLModules.xml");
  // A module without components still gets its own file, holding just the empty root.
  EXPECT_EQ(ReadText(File("Empty.XMLServices.xml")), "<XMLServices></XMLServices>\n");
  ExpectGolden(File("GenSample.XMLServices.xml"), "generators/events.XMLServices.xml");
}

// Two requests generating for two modules at once both end up in the registry: the registry
// is loaded, changed and saved under one lock.
TEST_F(XMLAdmGenerators, ConcurrentGeneratorsLoseNoRegistration) {
  TXMLModule* other = TXMLModule::StaticClass().CreateModule(nullptr);
  other->SetName("Other");
  collection->Add(other);
  // The one registration of Other runs while GenSample's are loaded and saved again and
  // again; one of those saved without Other would drop it for good.
  const auto run = [&](const std::string& name, int times) {
    // Each thread needs its own context, because the module name is passed as a context value and
    // a shared one would let either thread overwrite the other's name.
    auto context = MakeRef<TXMLHashMap>();
    context->SetValue("XMLModuleName", name);
    for (int i = 0; i < times; ++i) Gen::GenerateXMLServices(collection, *context);
  };
  // A lost registration depends on how the threads interleave, so the race is repeated several
  // times.
  for (int round = 0; round < 5; ++round) {
    // Without this reset, the entry of Other from an earlier round would hide its loss in a later
    // one.
    folder.Write("XMLModules.xml", "<XMLModules/>\n");
    std::thread first(run, "GenSample", 40);
    std::thread second(run, "Other", 1);
    first.join();
    second.join();
    // Both threads are joined before this check, so the file is complete and a failed assertion
    // leaves no running thread behind.
    ASSERT_EQ(Registry()->Select("XMLModule[Name='Other']")->Count(), 1) << round;
  }
  const IXMLCursor::Ref document = Registry();
  // Forty runs a round for the same module still leave one entry.
  EXPECT_EQ(document->Select("XMLModule[Name='GenSample']")->Count(), 1);
  EXPECT_EQ(document->Select("XMLModule[Name='Other']")->Count(), 1);
  EXPECT_TRUE(std::filesystem::exists(File("Other.XMLServices.xml")));
}

// The loader reads the files back into a module without the sample's class; described again,
// that module gives the same bytes.
TEST_F(XMLAdmGenerators, TheCollectionLoaderReadsTheFilesBackAsWritten) {
  Orders().Security().Add("ADMINS");
  // Events are left out because the module read back is a plain TXMLModule, which lacks the
  // sample's published methods.
  GenerateServices("0");
  const std::string written = ReadText(File("GenSample.XMLServices.xml"));

  TXMLCollection* loaded = new TXMLCollection();
  loaded->PoolName = "User";
  loaded->InitializeModules(nullptr, Registry(), false);
  TXMLModule* reread = loaded->GetModule("GenSample");
  ASSERT_NE(reread, nullptr);
  EXPECT_EQ(reread->ClassName(), "TXMLModule");
  // The plain class brings no components of its own here, so Orders and Summary must both come
  // from the services file.
  ASSERT_EQ(reread->ComponentCount(), 2);
  // Moving the first file away ensures that the final comparison reads newly generated text and
  // cannot pass on the old file.
  std::filesystem::rename(File("GenSample.XMLServices.xml"), File("first.xml"));
  auto registryDoc = Registry();
  Gen::GenerateXMLServicesFile(*reread, *registryDoc, "0");
  EXPECT_EQ(ReadText(File("GenSample.XMLServices.xml")), written);
  // The fixture frees only its own collection, so this one is freed here.
  TXMLCollection::Free(loaded);
}

}  // namespace
}  // namespace zolt::testsupport
