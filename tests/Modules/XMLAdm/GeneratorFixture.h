#pragma once
// What the generator and WSDL tests share: an application folder with a main configuration
// file that imports the module registry, a sample module with actions, event bindings,
// security entries and script bindings, and golden files under tests/fixtures/XMLAdm.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Source/Server/App/XMLComponent.h"
#include "Source/Server/App/XMLModule.h"
#include "tests/Modules/ModuleFixture.h"
#include "tests/support/TestServers.h"

namespace zolt::testsupport {

// A module whose two actions and module events bind published methods.
class TGenSampleModule : public TXMLModule {
 public:
  using TXMLModule::TXMLModule;
  static const TXMLModuleClass& StaticClass() {
    using ModuleTables::Publish;
    static const TXMLModuleClass moduleClass(
        "TGenSampleModule", &TXMLModule::StaticClass(),
        [](TComponent* o) { return new TGenSampleModule(o); },
        TComponentTree{{},
                       {{"OnCreate", "SampleCreate"}, {"OnBeforeDispatch", "SampleDispatch"}},
                       {
                           {&TXMLComponent::StaticClass(),
                            "Orders",
                            {{"XSL", "Orders.xsl"},
                             {"XMLGram", "Orders.xmlgram"},
                             {"Scope", "scPublished"},
                             {"DataSource", "Main"},
                             {"NextAction", "Summary"},
                             {"ExceptionAction", "OrdersFailed"},
                             {"InputParams", "OrderID\r\n\r\nCustomer\r\n"}},
                            {{"BeforeXMLService", "OrdersBeforeXMLService"},
                             {"AfterXMLGram", "OrdersAfterXMLGram"}}},
                           {&TXMLComponent::StaticClass(),
                            "Summary",
                            {{"XMLGram", "Summary.xmlgram"}, {"Scope", "scPrivate"}},
                            {}},
                       }},
        {Publish<&TGenSampleModule::SampleCreate>("SampleCreate"),
         Publish<&TGenSampleModule::SampleDispatch>("SampleDispatch"),
         Publish<&TGenSampleModule::OrdersBeforeXMLService>("OrdersBeforeXMLService"),
         Publish<&TGenSampleModule::OrdersAfterXMLGram>("OrdersAfterXMLGram")});
    return moduleClass;
  }
  const TXMLModuleClass& ModuleClass() const override { return StaticClass(); }

  void SampleCreate(TObject*) {}
  void SampleDispatch(TObject*, bool&) {}
  void OrdersBeforeXMLService(IXMLService*, bool&) {}
  void OrdersAfterXMLGram(IXMLGram*, TDocument, TDocument) {}
};

inline std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::filesystem::path AdmFixture(const std::string& name) {
  return std::filesystem::path(ZOLT_FIXTURES) / "XMLAdm" / name;
}

// The file's bytes equal the golden file's; ZOLT_WRITE_GOLDEN=1 writes the golden instead.
inline void ExpectGolden(const std::filesystem::path& file, const std::string& golden) {
  const std::string actual = ReadText(file);
  if (Env("ZOLT_WRITE_GOLDEN") == "1") {
    std::filesystem::create_directories(AdmFixture(golden).parent_path());
    std::ofstream(AdmFixture(golden), std::ios::binary) << actual;
  }
  EXPECT_EQ(actual, ReadText(AdmFixture(golden))) << "golden " << golden;
}

// The program XMLServer in folder, its main configuration file importing the empty module
// registry XMLModules.xml; gives the registry's file name.
inline std::string WriteApplicationFiles(TXMLApplication& app, const TempFolder& folder) {
  app.DLLFileName = folder.Path() + "/XMLServer";
  folder.Write("XMLServer.xml",
               "<XMLServer><Import><NodePath>/XMLModules</NodePath>"
               "<HRef>XMLModules.xml</HRef></Import></XMLServer>");
  return folder.Write("XMLModules.xml", "<XMLModules/>\n");
}

class GeneratorTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    registry = WriteApplicationFiles(app(), folder);
    module = static_cast<TGenSampleModule*>(TGenSampleModule::StaticClass().CreateModule(nullptr));
    module->SetName("GenSample");
    module->SetXMLPath("xml/GenSample");
    collection->Add(module);
    collection->SetXMLRequest(request.get());
  }
  std::filesystem::path File(const std::string& name) const {
    return std::filesystem::path(folder.Path()) / name;
  }

  std::string registry;
  TGenSampleModule* module = nullptr;
};

}  // namespace zolt::testsupport
