#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/Server/ServiceDocumentsFixture.h"

namespace zolt::testsupport {
namespace {

using platform::automation::MakeRef;
using Pairs = std::vector<std::pair<std::string, std::string>>;

class ServiceOutputTest : public ServiceDocumentsTest {
 protected:
  // Every reading of the performance counter is a millisecond later than the one before.
  static int64_t SteppingCounter() { return now += 1'000'000; }

  void SetUp() override {
    ServiceDocumentsTest::SetUp();
    // A style sheet on disk, so that the run's sections that read it find it.
    folder.Write("Orders.xsl",
                 "<xsl:stylesheet version=\"1.0\" "
                 "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"/>");
    service->SetXSL("Orders.xsl");
    WriteGram("<Probe Name=\"P\" Write=\"Row\" Text=\"gram\"/>");
  }

  // The service's own output document, before the gram.
  IXMLCursor::Ref NewOutput() {
    IXMLCursor::Ref document, container;
    bool callerOutput = false;
    service->CreateOutputDoc(nullptr, document, container, callerOutput);
    return document;
  }
  // The children of the element xpath selects, as name and text.
  static Pairs Children(const IXMLCursor::Ref& doc, const std::string& xpath) {
    Pairs children;
    const IXMLCursor::Ref list = doc->Select(xpath + "/*");
    for (int i = 0; i < list->Count(); ++i) {
      list->MoveTo(i);
      children.emplace_back(list->NodeName(), list->GetValue("."));
    }
    return children;
  }
  // The text of one first-section parameter for the context values given.
  std::string Param(const std::string& name) {
    return NewOutput()->GetValue("ZOLT_Params/" + name);
  }
  bool HasParam(const IXMLCursor::Ref& doc, const std::string& name) {
    return doc->Select("/document/ZOLT_Params/" + name)->Count() == 1;
  }
  // Loads a security file holding these groups (id and FieldName; an empty field gives the
  // group neither field nor name).
  void UseGroups(const Pairs& groups) {
    std::string xml = "<Security><Users/><Groups>";
    for (const auto& [id, field] : groups)
      xml += "<Group><ID>" + id + "</ID>" +
             (field.empty() ? "" : "<FieldName>" + field + "</FieldName>") + "</Group>";
    folder.Write("Security.xml", xml + "</Groups></Security>");
    application.app.SecurityFileName = folder.Path() + "/Security.xml";
    application.app.CheckSecurityFile();
  }
};

TEST_F(ServiceOutputTest, TheFirstSectionHoldsThePageParametersInOrder) {
  platform::os::RegionalSettings settings;
  settings.DateSeparatorText = "-";
  settings.TimeSeparatorText = ".";
  platform::os::SetSystemRegionalSettings(settings);
  for (const auto& [name, value] : Pairs{{"ZOLT_InstanceName", "Shop"},
                                         {"ZOLT_Portal", "https://shop.example/portal"},
                                         {"ZOLT_TrapJavascriptError", "1"},
                                         {"ZOLT_PoweredBy", "Zolt"},
                                         {"ZOLT_PoweredByURL", "http://zolt.example/"},
                                         {"ZOLT_RegisteredEmail", "owner@shop.example"},
                                         {"ZOLT_RegisterURL", "http://zolt.example/register"},
                                         {"ZOLT_ProductName", "Shop Server"},
                                         {"ZOLT_UseZOLT_Action", "1"},
                                         {"ZOLT_Skin", "not from here"}})
    SetInitParam(name, value);
  for (const auto& [name, value] :
       Pairs{{"ZOLT_UserAgent", "Mozilla/5.0 (X11; Linux x86_64) Gecko/20100101 Firefox/115.0"},
             {"ZOLT_HTTPS", "on"},
             {"ZOLT_Host", "shop.example"},
             {"ZOLT_ScriptName", "/zolt"},
             {"Customer", "Ann Lee"},
             {"ZOLT_Skin", "blue"},
             {"ZOLT_DisplayTabs", "1"},
             {"ZOLT_MarginTop", "4"},
             {"ZOLT_ReadOnly", "0"},
             {"ZOLT_Culture", "FR"},
             {"ZOLT_Language",
              "fran\xC3\xA7"
              "ais"},
             {"ZOLT_UserID", "ann"},
             {"ZOLT_UserName", "Ann Lee"},
             {"ZOLT_Authenticated", "1"},
             {"ZOLT_Resource", "R"},
             {"IsBuyer", "1"}})
    Context().SetValue(name, value);
  UseGroups({{"G1", "IsBuyer"}, {"G2", ""}, {"G3", "IsSeller"}});
  service->ModuleName = "Sales";
  service->InputParams().Add("Customer");

  const IXMLCursor::Ref doc = NewOutput();
  EXPECT_EQ(doc->RootCursor()->NodeName(), "document");
  EXPECT_EQ(Children(doc, "/document"), (Pairs{{"ZOLT_Params", doc->GetValue("ZOLT_Params")}}));
  EXPECT_EQ(Children(doc, "/document/ZOLT_Params"),
            (Pairs{{"ZOLT_Date", "2024-03-15 09.05.07"},
                   {"ZOLT_RequestNo", std::to_string(request->GetRequestNo())},
                   {"ZOLT_XMLModule", "Sales"},
                   {"ZOLT_Action", "Orders"},
                   {"ZOLT_NavigatorName", "Mozilla"},
                   {"ZOLT_NavigatorVersion", "5"},
                   {"ZOLT_InstanceName", "Shop"},
                   {"ZOLT_HTTPS", "on"},
                   {"ZOLT_Host", "shop.example"},
                   {"ZOLT_ScriptName", "/zolt"},
                   {"ZOLT_InputParams", "Customer=Ann Lee"},
                   {"ZOLT_NavigationParams", "Customer=Ann+Lee"},
                   {"ZOLT_AbsolutePortal", "1"},
                   {"ZOLT_Portal", "https://shop.example/portal/"},
                   {"ZOLT_Skin", "blue"},
                   {"ZOLT_Pictos", ""},
                   {"ZOLT_TrapJavascriptError", "1"},
                   {"ZOLT_DisplayTabControl", ""},
                   {"ZOLT_DisplayTabs", "1"},
                   {"ZOLT_DisplayToolbar", ""},
                   {"ZOLT_DisplayPageTitle", ""},
                   {"ZOLT_DisplayActionMenu", ""},
                   {"ZOLT_DisplayButtonRollover", ""},
                   {"ZOLT_DisplayToolbarRollover", ""},
                   {"ZOLT_MarginTop", "4"},
                   {"ZOLT_ReadOnly", "0"},
                   {"ZOLT_Culture", "FR"},
                   {"ZOLT_Language",
                    "FRAN\xC3\x87"
                    "AIS"},
                   {"ZOLT_UserID", "ann"},
                   {"ZOLT_UserName", "Ann Lee"},
                   {"ZOLT_Authenticated", "1"},
                   {"ZOLT_Resource", "R"},
                   {"IsBuyer", "1"},
                   {"IsSeller", ""},
                   {"ZOLT_PoweredBy", "Zolt"},
                   {"ZOLT_PoweredByURL", "http://zolt.example/"},
                   {"ZOLT_RegisteredEmail", "owner@shop.example"},
                   {"ZOLT_RegisterURL", "http://zolt.example/register"},
                   {"ZOLT_ProductName", "Shop Server"},
                   {"ZOLT_UseZOLT_Action", "1"}}));
  EXPECT_EQ(Context().GetValue("ZOLT_InputParams"), "Customer=Ann Lee");
}

// A group field may bear the name of a standard parameter written before or after it: the
// section keeps one element of that name, which holds the value written last.
TEST_F(ServiceOutputTest, AGroupFieldNamedAsAParameterSharesItsElement) {
  SetInitParam("ZOLT_ProductName", "Shop Server");
  Context().SetValue("ZOLT_ProductName", "from the context");
  Context().SetValue("ZOLT_UserID", "ann");
  UseGroups({{"G1", "ZOLT_UserID"}, {"G2", "ZOLT_ProductName"}});

  const IXMLCursor::Ref doc = NewOutput();
  for (const auto& [name, text] :
       Pairs{{"ZOLT_UserID", "ann"}, {"ZOLT_ProductName", "Shop Server"}}) {
    EXPECT_EQ(doc->Select("/document/ZOLT_Params/" + name)->Count(), 1) << name;
    EXPECT_EQ(doc->GetValue("ZOLT_Params/" + name), text) << name;
  }
}

struct NavigationCase {
  const char* name;
  Pairs params;  // input parameter name and its context value
  const char* inputParams;
  const char* navigationParams;
};

class NavigationTable : public ServiceOutputTest,
                        public ::testing::WithParamInterface<NavigationCase> {};

TEST_P(NavigationTable, InputParamsKeepTheValuesAndNavigationParamsEncodeThem) {
  for (const auto& [name, value] : GetParam().params) {
    service->InputParams().Add(name);
    if (!name.empty()) Context().SetValue(name, value);
  }
  const IXMLCursor::Ref doc = NewOutput();
  EXPECT_EQ(doc->GetValue("ZOLT_Params/ZOLT_InputParams"), GetParam().inputParams);
  EXPECT_EQ(doc->GetValue("ZOLT_Params/ZOLT_NavigationParams"), GetParam().navigationParams);
}

INSTANTIATE_TEST_SUITE_P(
    Encoding, NavigationTable,
    ::testing::Values(
        NavigationCase{
            "BlankAndAmpersand", {{"Q", "fish & chips"}}, "Q=fish & chips", "Q=fish+%26+chips"},
        NavigationCase{
            "KeptCharacters", {{"K", "aZ09!$'()*-._@"}}, "K=aZ09!$'()*-._@", "K=aZ09!$'()*-._@"},
        NavigationCase{"OtherBytesInLowerCaseHex",
                       {{"O", ",/+=?#%~"}},
                       "O=,/+=?#%~",
                       "O=%2c%2f%2b%3d%3f%23%25%7e"},
        NavigationCase{"TheUTF8BytesOfALetter",
                       {{"City", "Z\xC3\xBCrich \xE2\x82\xAC"}},
                       "City=Z\xC3\xBCrich \xE2\x82\xAC",
                       "City=Z%c3%bcrich+%e2%82%ac"},
        NavigationCase{
            "StartingRowsAndTheSearchTextStayOutOfTheLinks",
            {{"A", "1"},
             {"Orders_startingRow", "20"},
             {"zolt_searchstring", "pen"},
             {"ZOLT_SearchStringX", "kept"},
             {"B", "2"}},
            "A=1&Orders_startingRow=20&zolt_searchstring=pen&ZOLT_SearchStringX=kept&B=2",
            "A=1&ZOLT_SearchStringX=kept&B=2"},
        NavigationCase{"EmptyNamesAndValuesAreLeftOut",
                       {{"", "x"}, {"Empty", ""}, {"Set", "y"}},
                       "Set=y",
                       "Set=y"},
        NavigationCase{"NoParameters", {}, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct NavigatorCase {
  const char* name;
  const char* userAgent;
  const char* navigator;  // empty: no element
  const char* version;    // empty: no element
};

class NavigatorTable : public ServiceOutputTest,
                       public ::testing::WithParamInterface<NavigatorCase> {};

TEST_P(NavigatorTable, TheUserAgentNamesTheBrowserFamilyAndVersion) {
  Context().SetValue("ZOLT_UserAgent", GetParam().userAgent);
  const IXMLCursor::Ref doc = NewOutput();
  for (const auto& [element, expected] : Pairs{{"ZOLT_NavigatorName", GetParam().navigator},
                                               {"ZOLT_NavigatorVersion", GetParam().version}}) {
    EXPECT_EQ(HasParam(doc, element), !expected.empty()) << element;
    EXPECT_EQ(doc->GetValue("ZOLT_Params/" + element), expected) << element;
  }
}

INSTANTIATE_TEST_SUITE_P(
    UserAgents, NavigatorTable,
    ::testing::Values(
        NavigatorCase{"NoneIsTakenForTheFirstFamily", "", "MSIE", "5"},
        NavigatorCase{"InternetExplorer", "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)",
                      "MSIE", "5"},
        NavigatorCase{"Safari", "Mozilla/5.0 (Macintosh) AppleWebKit/605.1.15 Safari/605.1.15",
                      "Safari", "5"},
        NavigatorCase{"Mozilla", "Mozilla/4.7 [en] (X11; Linux)", "Mozilla", "4"},
        NavigatorCase{"CompatibleIsNoMozilla", "Mozilla/4.0 (compatible; Konqueror/3)", "", "4"},
        NavigatorCase{"NeitherFamilyNorVersion", "curl/8.1", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct PortalCase {
  const char* name;
  const char* portal;
  const char* absolute;
  const char* written;
};

class PortalTable : public ServiceOutputTest, public ::testing::WithParamInterface<PortalCase> {};

TEST_P(PortalTable, AnAbsolutePortalEndsWithASlash) {
  SetInitParam("ZOLT_Portal", GetParam().portal);
  const IXMLCursor::Ref doc = NewOutput();
  EXPECT_EQ(doc->GetValue("ZOLT_Params/ZOLT_AbsolutePortal"), GetParam().absolute);
  EXPECT_EQ(doc->GetValue("ZOLT_Params/ZOLT_Portal"), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    Portals, PortalTable,
    ::testing::Values(
        PortalCase{"AbsoluteGetsTheSlash", "http://shop.example/p", "1", "http://shop.example/p/"},
        PortalCase{"AbsoluteWithItsSlash", "http://shop.example/", "1", "http://shop.example/"},
        PortalCase{"RelativeStaysAsItIs", "/portal", "0", "/portal"},
        PortalCase{"None", "", "0", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct CommentCase {
  const char* name;
  const char* comment;
  const char* written;  // nullptr: no element
};

class UserCommentTable : public ServiceOutputTest,
                         public ::testing::WithParamInterface<CommentCase> {};

TEST_P(UserCommentTable, LineBreaksGetABreakTagUnlessTheWriterPutOne) {
  Context().SetValue("ZOLT_UserComment", GetParam().comment);
  const IXMLCursor::Ref doc = NewOutput();
  service->AppendZOLT_Params(doc);
  EXPECT_EQ(HasParam(doc, "ZOLT_UserComment"), GetParam().written != nullptr);
  if (GetParam().written != nullptr) {
    EXPECT_EQ(doc->GetValue("ZOLT_Params/ZOLT_UserComment"), GetParam().written);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Comments, UserCommentTable,
    ::testing::Values(CommentCase{"EachBreakGetsATag", "one\r\ntwo\r\nthree",
                                  "one<br>\r\ntwo<br>\r\nthree"},
                      CommentCase{"OneTaggedBreakKeepsTheRest", "one<br>\r\ntwo\r\nthree",
                                  "one<br>\r\ntwo\r\nthree"},
                      CommentCase{"ALoneLineFeedIsNoBreak", "one\ntwo", "one\ntwo"},
                      CommentCase{"EmptyWritesNothing", "", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

struct FakeCase {
  const char* name;
  const char* fake;
  int children;  // -1: no ZOLT_Fakes element
  const char* failure;
};

class FakeTable : public ServiceOutputTest, public ::testing::WithParamInterface<FakeCase> {};

TEST_P(FakeTable, ZOLT_FakeAsksForNumberedFillersUpToAThousand) {
  Context().SetValue("ZOLT_Fake", GetParam().fake);
  const IXMLCursor::Ref doc = NewOutput();
  EXPECT_EQ(FailureOf([&] { service->AppendZOLT_Params(doc); }), GetParam().failure);
  if (*GetParam().failure != '\0') {
    EXPECT_EQ(ErrorTrace(), std::vector<std::string>{
                                "TXMLService.CreateDocument.AppendZOLT_Params - Name=Orders"});
    return;
  }
  const IXMLCursor::Ref fakes = doc->Select("/document/ZOLT_Fakes");
  ASSERT_EQ(fakes->Count(), GetParam().children < 0 ? 0 : 1);
  if (GetParam().children < 0) return;
  const IXMLCursor::Ref items = fakes->Select("*");
  ASSERT_EQ(items->Count(), GetParam().children);
  for (int i = 0; i < items->Count(); ++i) {
    items->MoveTo(i);
    ASSERT_EQ(items->NodeName(), "ZOLT_Fake");
    ASSERT_EQ(items->GetValue("."), std::to_string(i + 1));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fakes, FakeTable,
    ::testing::Values(FakeCase{"Three", "3", 3, ""}, FakeCase{"LeadingZeros", "007", 7, ""},
                      FakeCase{"AThousand", "1000", 1000, ""}, FakeCase{"Zero", "0", 0, ""},
                      FakeCase{"NotANumber", "many", 0, ""}, FakeCase{"Negative", "-3", 0, ""},
                      FakeCase{"Unset", "", -1, ""},
                      FakeCase{"OneTooMany", "1001", 0, "ZOLT_Fake exceeds 1000: 1001"},
                      FakeCase{"BeyondAnyInteger", "+99999999999", 0,
                               "ZOLT_Fake exceeds 1000: +99999999999"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServiceOutputTest, AfterTheGramTheRootGetsProfileFakesAliasesAndSessionInOrder) {
  application.app.Aliases = Document("<Aliases><Home>/home</Home></Aliases>");
  application.app.StandardParamNames.Add("ZOLT_Theme");
  application.app.StandardParamNames.Add("ZOLT_Currency");
  SetInitParam("ZOLT_Theme", "from init");
  SetInitParam("ZOLT_Currency", "EUR");
  Context().SetValue("ZOLT_Currency", "CHF");
  Context().SetValue("ZOLT_Exception", "Out of stock!");
  Context().SetValue("ZOLT_Fake", "1");
  request->SetProfileDoc(Document("<Profile><Color>red</Color></Profile>").get());
  request->SetSession(Document("<Session><Cart>\xC3\xA9</Cart></Session>").get());

  const IXMLCursor::Ref doc = service->Execute2(nullptr, nullptr);
  Pairs roots = Children(doc, "/document");
  for (auto& root : roots) root.second.clear();
  EXPECT_EQ(roots, (Pairs{{"ZOLT_Params", ""},
                          {"Row", ""},
                          {"Profile", ""},
                          {"ZOLT_Fakes", ""},
                          {"Aliases", ""},
                          {"Session", ""}}));
  const Pairs params = Children(doc, "/document/ZOLT_Params");
  ASSERT_GE(params.size(), 5u);
  EXPECT_EQ(Pairs(params.end() - 4, params.end()),
            (Pairs{{"ZOLT_Exception", "Out of stock!"},
                   {"ZOLT_RequestSession",
                    "3C53657373696F6E3E3C436172743EE93C2F436172743E3C2F53657373696F6E3E"},
                   {"ZOLT_Theme", "from init"},
                   {"ZOLT_Currency", "CHF"}}));
}

TEST_F(ServiceOutputTest, AMissingParamsSectionIsAppendedAfterTheProfile) {
  request->SetProfileDoc(Document("<Profile/>").get());
  const IXMLCursor::Ref doc = Document("<document><Row/></document>");
  service->AppendZOLT_Params(doc);
  EXPECT_EQ(XML(doc),
            "<document><Row></Row><Profile></Profile><ZOLT_Params><ZOLT_RequestSession>"
            "</ZOLT_RequestSession></ZOLT_Params></document>");
}

TEST_F(ServiceOutputTest, WithoutXSLOnlyTheAliasesAndTheSessionAreAdded) {
  service->SetXSL("");
  application.app.Aliases = Document("<Aliases><Home>/home</Home></Aliases>");
  request->SetProfileDoc(Document("<Profile/>").get());
  request->SetSession(Document("<Session/>").get());
  Context().SetValue("ZOLT_Fake", "2");
  EXPECT_EQ(XML(service->Execute2(nullptr, nullptr)),
            "<document><Row>gram</Row><Aliases><Home>/home</Home></Aliases>"
            "<Session></Session></document>");
}

struct StandardParamsOffCase {
  const char* name;
  const char* format;
  const char* expected;
};

class StandardParamsOffTable : public ServiceOutputTest,
                               public ::testing::WithParamInterface<StandardParamsOffCase> {};

TEST_P(StandardParamsOffTable, LeavesTheGramsOutputBare) {
  application.app.Aliases = Document("<Aliases><Home>/home</Home></Aliases>");
  request->SetProfileDoc(Document("<Profile/>").get());
  request->SetSession(Document("<Session/>").get());
  Context().SetValue("ZOLT_Fake", "2");
  Context().SetValue("ZOLT_StandardParams", "0");
  Context().SetValue("ZOLT_OutputFormat", GetParam().format);
  Context().SetValue("ZOLT_SOAPBodyElementName", "tns:OrdersResponse");
  Context().SetValue("ZOLT_Host", "h");
  EXPECT_EQ(XML(service->Execute2(nullptr, nullptr)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, StandardParamsOffTable,
    ::testing::Values(
        StandardParamsOffCase{"Document", "HTML", "<document><Row>gram</Row></document>"},
        StandardParamsOffCase{
            "Envelope", "soap",
            "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "xmlns:tns=\"http://h/wsdl\" "
            "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/"
            "\"><SOAP-ENV:Body><tns:OrdersResponse><Row>gram</Row>"
            "</tns:OrdersResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServiceOutputTest, ASOAPAnswerCarriesTheSectionsAfterTheBody) {
  application.app.Aliases = Document("<Aliases/>");
  Context().SetValue("ZOLT_OutputFormat", "SOAP");
  Context().SetValue("ZOLT_SOAPBodyElementName", "tns:OrdersResponse");
  Context().SetValue("ZOLT_Host", "shop.example");
  Context().SetValue("ZOLT_ScriptName", "/zolt&x");
  EXPECT_EQ(XML(service->Execute2(nullptr, nullptr)),
            "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "xmlns:tns=\"http://shop.example/zolt&#38;x/wsdl\" "
            "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
            "<SOAP-ENV:Body><tns:OrdersResponse><Row>gram</Row></tns:OrdersResponse>"
            "</SOAP-ENV:Body><ZOLT_Params><ZOLT_RequestSession></ZOLT_RequestSession>"
            "</ZOLT_Params><Aliases></Aliases></SOAP-ENV:Envelope>");
}

TEST_F(ServiceOutputTest, AHostNameCannotAddMarkupToTheEnvelope) {
  Context().SetValue("ZOLT_OutputFormat", "SOAP");
  Context().SetValue("ZOLT_SOAPBodyElementName", "tns:OrdersResponse");
  Context().SetValue("ZOLT_Host", "shop.example\"><Forged a=\"");
  // The namespace holds the whole text, which is no URI: the answer fails instead.
  EXPECT_NE(FailureOf([&] { service->Execute2(nullptr, nullptr); }).find("is not a valid URI"),
            std::string::npos);
}

TEST_F(ServiceOutputTest, ASOAPAnswerNeedsItsBodyElementName) {
  Context().SetValue("ZOLT_OutputFormat", "SOAP");
  EXPECT_EQ(FailureOf([&] { service->Execute2(nullptr, nullptr); }),
            "\"\" is not a valid element name");
  EXPECT_EQ(ErrorTrace().front(), "TXMLService.CreateDocument - Name=Orders");
}

struct CallerOutputCase {
  const char* name;
  const char* containerName;
  const char* skipContainer;
  const char* callerDocument;
  const char* result;
};

class CallerOutputTable : public ServiceOutputTest,
                          public ::testing::WithParamInterface<CallerOutputCase> {};

TEST_P(CallerOutputTable, TheGramWritesIntoTheCallersDocumentWithoutSections) {
  application.app.Aliases = Document("<Aliases/>");
  request->SetSession(Document("<Session/>").get());
  Context().SetValue("ZOLT_ContainerName", GetParam().containerName);
  Context().SetValue("ZOLT_SkipContainer", GetParam().skipContainer);
  const IXMLCursor::Ref caller = Document("<Caller><Before/></Caller>");
  const IXMLCursor::Ref result = service->Execute2(nullptr, caller);
  EXPECT_EQ(XML(caller), GetParam().callerDocument);
  EXPECT_EQ(XML(result), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, CallerOutputTable,
    ::testing::Values(
        CallerOutputCase{"DefaultContainer", "", "",
                         "<Caller><Before></Before><document><Row>gram</Row></document></Caller>",
                         "<document><Row>gram</Row></document>"},
        CallerOutputCase{"NamedContainer", "Orders", "0",
                         "<Caller><Before></Before><Orders><Row>gram</Row></Orders></Caller>",
                         "<Orders><Row>gram</Row></Orders>"},
        CallerOutputCase{"NoContainer", "Orders", "1",
                         "<Caller><Before></Before><Row>gram</Row></Caller>",
                         "<Caller><Before></Before><Row>gram</Row></Caller>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServiceOutputTest, BothParamsSectionsBookOneCallOfTheStandardSections) {
  XMLUtils::SetPerformanceCounter(&SteppingCounter);
  for (int run = 1; run <= 2; ++run) {
    const IXMLCursor::Ref doc = NewOutput();
    service->AppendZOLT_Params(doc);
  }
  const TStats stats = service->StandardParamsStats.Snapshot();
  EXPECT_EQ(stats.Count, 2);
  EXPECT_EQ(stats.Total, 4'000'000);
  EXPECT_EQ(stats.Last, 2'000'000);
  EXPECT_EQ(stats.Min, 1'000'000);
  EXPECT_EQ(stats.Max, 1'000'000);
}

TEST_F(ServiceOutputTest, AFailingSectionIsStillBooked) {
  XMLUtils::SetPerformanceCounter(&SteppingCounter);
  Context().SetValue("ZOLT_Fake", "5000");
  const IXMLCursor::Ref doc = NewOutput();
  EXPECT_FALSE(FailureOf([&] { service->AppendZOLT_Params(doc); }).empty());
  const TStats stats = service->StandardParamsStats.Snapshot();
  EXPECT_EQ(stats.Count, 1);
  EXPECT_EQ(stats.Total, 2'000'000);
}

}  // namespace
}  // namespace zolt::testsupport
