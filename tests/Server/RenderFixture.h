#pragma once
// What the rendering and locale tests share: the service of a component named Cars (ServiceTest)
// whose gram (one Probe) writes <Car>Clio</Car>, the application's InitParams with ZOLT_Encoding,
// and the converter's temporary folder inside the test's own. Everything process-wide comes back
// afterwards.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Source/Core/XMLHashMap.h"
#include "Source/Server/Service/XMLService.h"
#include "tests/Server/ServiceFixture.h"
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

class RenderTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    application.app.InitParams = platform::automation::MakeRef<TXMLHashMap>();
    application.app.InitParams->SetValue("ZOLT_Encoding", "ISO-8859-1");
    service = &AddService("Cars", R"(<Gram><Probe Name="car" Write="Car" Text="Clio"/></Gram>)")
                   ->Service();
    savedTempFolder_ = XMLService::ConverterTempFolder;
    XMLService::ConverterTempFolder = converterTemp.Path() + "/Temp";
  }
  void TearDown() override {
    XMLService::ConverterTempFolder = savedTempFolder_;
    ServiceTest::TearDown();
  }

  // CreateContent for the request's context; content starts as given.
  std::string Render(std::string content = {}) {
    service->CreateContent(request->Context().get(), content);
    return content;
  }
  // The service's output document of one run.
  IXMLCursor::Ref Run() { return service->Execute2(nullptr, nullptr); }

  TempFolder converterTemp;
  TXMLService* service = nullptr;

 private:
  std::string savedTempFolder_;
};

// Sets a file's last-write time seconds later than it is, so its age differs at once.
inline void Touch(const std::string& file, int seconds = 2) {
  std::filesystem::last_write_time(
      file, std::filesystem::last_write_time(file) + std::chrono::seconds(seconds));
}

}  // namespace zolt::testsupport
