#pragma once
// What the rendering and locale tests share: a service named Cars in a module folder of its
// own, whose gram (one Probe) writes <Car>Clio</Car>, run for a request over in-memory host
// objects by a collection double, with the application's InitParams and the converter's
// temporary folder inside the test's folder. Everything process-wide comes back afterwards.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Source/Server/Service/XMLService.h"
#include "tests/Core/RequestFixture.h"
#include "tests/Server/AppFixture.h"
#include "tests/Server/CollectionDouble.h"
#include "tests/Server/GramFixture.h"
#include "tests/support/TempFolder.h"

namespace zolt::testsupport {

// A style sheet writing "<p>" + the Car element's text + "</p>" into an HTML page.
inline const char* const kCarsXSL =
    R"(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">)"
    R"(<xsl:output method="html"/><xsl:template match="/">)"
    R"(<html><body><p><xsl:value-of select="document/Car"/></p></body></html>)"
    R"(</xsl:template></xsl:stylesheet>)";

// The same with the word marking a variant in front of the car.
inline std::string MarkedXSL(const std::string& mark) {
  std::string xsl = kCarsXSL;
  xsl.replace(xsl.find("<xsl:value-of"), 0, mark + " ");
  return xsl;
}

class RenderTest : public RequestTest {
 protected:
  void SetUp() override {
    RequestTest::SetUp();
    request = MakeRequest();
    collection = platform::automation::MakeRef<TCollectionDouble>();
    collection->Request = request;
    application.app.InitParams = Params("ZOLT_Encoding=ISO-8859-1");
    module.Write("Cars.xmlgram", R"(<Gram><Probe Name="car" Write="Car" Text="Clio"/></Gram>)");
    service->Name = "Cars";
    service->XMLPath = module.Path() + "/";
    service->SetXMLGram("Cars.xmlgram");
    service->SetXMLCollection(collection.get());
    savedTempFolder_ = XMLService::ConverterTempFolder;
    XMLService::ConverterTempFolder = converterTemp.Path() + "/Temp";
  }
  void TearDown() override {
    XMLService::ConverterTempFolder = savedTempFolder_;
    RequestTest::TearDown();
  }

  IXMLContext& Context() { return *request->Context(); }
  void Set(const std::string& name, const std::string& value) { Context().SetValue(name, value); }
  // CreateContent for the request's context; content starts as given.
  std::string Render(std::string content = {}) {
    service->CreateContent(request->Context().get(), content);
    return content;
  }
  // The service's output document of one run.
  IXMLCursor::Ref Run() { return service->Execute2(nullptr, nullptr); }

  TempFolder module;
  TempFolder converterTemp;
  ScopedApplication application;
  ProbeRegistered probe;
  platform::automation::Ref<TCollectionDouble> collection;
  platform::automation::Ref<TXMLRequest> request;
  std::unique_ptr<TXMLService> service = std::make_unique<TXMLService>();

 private:
  std::string savedTempFolder_;
};

// Sets a file's last-write time seconds later than it is, so its age differs at once.
inline void Touch(const std::string& file, int seconds = 2) {
  std::filesystem::last_write_time(
      file, std::filesystem::last_write_time(file) + std::chrono::seconds(seconds));
}

}  // namespace zolt::testsupport
