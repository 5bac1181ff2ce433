#include "Source/Server/Gram/XMLGramAssign.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/host/MemoryWebObjects.h"
#include "tests/Server/InstructionFixture.h"

namespace zolt::testsupport {
namespace {

using platform::automation::MakeRef;

class AssignTest : public InstructionTest {};

TEST_F(AssignTest, EverySourceIsReadIntoTheContainer) {
  application.app.InitParams = MakeRef<TXMLHashMap>();
  application.app.InitParams->SetValue("Init", "from-init");
  application.app.GlobalParams = MakeRef<TXMLHashMap>();
  application.app.GlobalParams->SetValue("Global", "from-global");
  request->GetCookies().Add("Cookie=from-cookie");
  request->SetProfileDoc(Document("<ZOLT_Profile><P>from-profile</P></ZOLT_Profile>").get());
  request->SetSession(
      Document("<ZOLT_RequestSession><S>from-session</S></ZOLT_RequestSession>").get());
  Context().SetValue("Ctx", "from-context");
  Context().SetValue("Name", "Ann");
  Context().SetCursor("Doc", Document("<Doc><X>1</X></Doc>").get());
  Prepare(R"(<XMLGram><Assign Name="A"><Fields>
    <Field><Name>Context</Name><SourceField>Ctx</SourceField></Field>
    <Field><Name>Unknown</Name><Source>nowhere</Source><SourceField>Ctx</SourceField></Field>
    <Field><Name>Input</Name><Source>input</Source><SourceField>@v</SourceField></Field>
    <Field><Name>Cookie</Name><Source>COOKIES</Source></Field>
    <Field><Name>Init</Name><Source>InitParams</Source></Field>
    <Field><Name>Global</Name><Source>GLOBALPARAMS</Source></Field>
    <Field><Name>Profile</Name><Source>PROFILE</Source><SourceField>P</SourceField></Field>
    <Field><Name>Session</Name><Source>SESSION</Source><SourceField>S</SourceField></Field>
    <Field><Name>Template</Name><Source>TEMPLATE</Source><Value>Hi {$Name}!</Value></Field>
    <Field><Name>Cursor</Name><Source>XMLCURSOR</Source><SourceField>Doc</SourceField></Field>
    <Field><Name>NoCursor</Name><Source>XMLCURSOR</Source><SourceField>None</SourceField></Field>
    <Field><Name>Fallback</Name><SourceField>Missing</SourceField><Value>{$Name}?</Value></Field>
    <Field><Name>Empty</Name><SourceField>Missing</SourceField></Field>
  </Fields></Assign></XMLGram>)");
  const auto input = Document(R"(<In v="from-input"/>)");
  const auto output = Document("<Output/>");
  Instruction("A").Process(&Context(), input, output);
  EXPECT_EQ(XML(output),
            "<Output><A><Context>from-context</Context><Unknown>from-context</Unknown>"
            "<Input>from-input</Input><Cookie>from-cookie</Cookie><Init>from-init</Init>"
            "<Global>from-global</Global><Profile>from-profile</Profile>"
            "<Session>from-session</Session><Template>Hi Ann!</Template>"
            "<Cursor>&lt;Doc&gt;&lt;X&gt;1&lt;/X&gt;&lt;/Doc&gt;</Cursor><NoCursor></NoCursor>"
            "<Fallback>Ann?</Fallback><Empty></Empty></A></Output>");
  EXPECT_EQ(Instruction("A").Stats.Fetches, 13);
}

TEST_F(AssignTest, WithoutInputOrOutputNodeTheSourcesAndTheContainerFallBackToTheContext) {
  Context().SetValue("V", "from-context");
  Prepare(R"(<XMLGram><Assign Name="A"><Fields>
    <Field><Name>In</Name><Source>INPUT</Source><SourceField>V</SourceField></Field>
    <Field><Name>Out</Name><Source>OUTPUT</Source><SourceField>V</SourceField>
      <Destination>PARENTOUTPUT</Destination></Field>
    <Field><Name>Xml</Name><Source>XMLCURSOR</Source><Destination>OUTPUTXML</Destination>
      <Value>none</Value></Field>
  </Fields></Assign></XMLGram>)");
  Instruction("A").Process(&Context(), nullptr, nullptr);
  EXPECT_EQ(Context().GetValue("In"), "from-context");
  EXPECT_EQ(Context().GetValue("Out"), "from-context");
  EXPECT_EQ(Context().GetValue("Xml"), "none");
}

TEST_F(AssignTest, DestinationsOutsideTheOutputReceiveTheirValues) {
  const auto web = MakeRef<platform::host::TMemoryWebResponse>();
  request = MakeRef<TXMLRequest>(nullptr, web);
  collection->Request = request;
  const auto document = Document("<Doc><X>1</X></Doc>");
  Context().SetCursor("Doc", document.get());
  Context().SetCursor("Old", document.get());
  Prepare(R"(<XMLGram><Assign Name="A"><Fields>
    <Field><Name>C</Name><Source>TEMPLATE</Source><Value>c</Value><Destination>context</Destination></Field>
    <Field><Name>K</Name><Source>TEMPLATE</Source><Value>k</Value><Destination>COOKIES</Destination></Field>
    <Field><Name>S</Name><Source>TEMPLATE</Source><Value>s</Value><Destination>SESSION</Destination></Field>
    <Field><Name>P</Name><Source>TEMPLATE</Source><Value>p</Value><Destination>PROFILE</Destination></Field>
    <Field><Name>I</Name><Source>TEMPLATE</Source><Value>i</Value><Destination>INPUT</Destination></Field>
    <Field><Name>New</Name><Source>XMLCURSOR</Source><SourceField>Doc</SourceField>
      <Destination>XMLCURSOR</Destination></Field>
    <Field><Name>Old</Name><Source>TEMPLATE</Source><Value>text</Value>
      <Destination>XMLCURSOR</Destination></Field>
  </Fields></Assign></XMLGram>)");
  request->SetProfileDoc(Document("<ZOLT_Profile/>").get());
  const auto input = Document("<In/>");
  const auto output = Document("<Output/>");
  Instruction("A").Process(&Context(), input, output);

  EXPECT_EQ(Context().GetValue("C"), "c");
  ASSERT_EQ(web->Cookies().size(), 1u);
  EXPECT_EQ(web->Cookies()[0].Name, "K");
  EXPECT_EQ(web->Cookies()[0].Value, "k");
  EXPECT_TRUE(web->Cookies()[0].Expires.has_value());
  ASSERT_TRUE(request->Session());
  EXPECT_EQ(XML(request->Session()), "<ZOLT_RequestSession><S>s</S></ZOLT_RequestSession>");
  EXPECT_EQ(XML(request->ProfileDoc()), "<ZOLT_Profile><P>p</P></ZOLT_Profile>");
  EXPECT_EQ(XML(input), "<In><I>i</I></In>");
  EXPECT_EQ(Context().GetCursor("New").get(), document.get());
  EXPECT_FALSE(Context().GetCursor("Old"));  // another source leaves the name without cursor
  EXPECT_EQ(XML(output), "<Output><A></A></Output>");
}

TEST_F(AssignTest, EachFieldKeepsItsOwnSkipAlsoWhenNamesRepeat) {
  Context().SetValue("Mode", "quiet");
  Prepare(R"(<XMLGram><Assign Name="A"><SkipContainer>1</SkipContainer><Fields>
    <Field><Name>X</Name><Value>first</Value><Destination>CONTEXT</Destination>
      <Skip>Mode = 'quiet'</Skip></Field>
    <Field><Name>X</Name><Value>second</Value></Field>
    <Field><Name>Y</Name><Value>third</Value><Skip>Mode = '{$Mode}'</Skip></Field>
  </Fields></Assign></XMLGram>)");
  const auto output = Document("<Output/>");
  Instruction("A").Process(&Context(), nullptr, output);
  EXPECT_EQ(XML(output), "<Output><X>second</X></Output>");
  EXPECT_EQ(Context().GetValue("X"), "");
  EXPECT_EQ(Instruction("A").Stats.Fetches, 1);  // skipped fields are not counted
}

TEST_F(AssignTest, MacrosAreExpandedOnEveryRun) {
  Prepare(R"(<XMLGram><Assign Name="A"><SkipContainer>1</SkipContainer><Fields>
    <Field><Name>T</Name><Source>TEMPLATE</Source><Value>{$V}</Value></Field>
    <Field><Name>S</Name><Value>shown</Value><Skip>'{$V}' = 'two'</Skip></Field>
  </Fields></Assign></XMLGram>)");
  for (const char* value : {"one", "two"}) {
    Context().SetValue("V", value);
    const auto output = Document("<Output/>");
    Instruction("A").Process(&Context(), nullptr, output);
    EXPECT_EQ(XML(output), std::string(value) == "one" ? "<Output><T>one</T><S>shown</S></Output>"
                                                       : "<Output><T>two</T></Output>");
  }
}

TEST_F(AssignTest, ABadSkipConditionFailsThePreparationWithTheAssignLine) {
  EXPECT_THROW(Prepare(R"(<XMLGram><Assign Name="A"><Fields>
    <Field><Name>X</Name><Skip>Mode = </Skip></Field></Fields></Assign></XMLGram>)"),
               Exception);
  const auto trace = ErrorTrace();
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace[0], "TAssign.PrepareFromDOMElement - Name=A");
}

TEST_F(AssignTest, CopyWithoutOutputNodeFails) {
  Prepare(R"(<XMLGram><Copy Name="C"><Fields><Field Name="X"/></Fields></Copy></XMLGram>)");
  try {
    Instruction("C").Process(&Context(), nullptr, nullptr);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TCopy.DoProcess - Name=C - Output node is missing");
  }
}

}  // namespace
}  // namespace zolt::testsupport
