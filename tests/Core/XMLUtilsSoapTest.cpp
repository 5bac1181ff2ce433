/*
 * Runs the copy between an XML context and a remote operation against a fake that needs no
 * network. ExecuteSoapOperation prepares the operation, fills its parameters from the context,
 * opens it, has FetchSoapOperation copy the result fields back, and closes it. The fake logs each
 * step it supports and can raise at a named one, so the tests check order, values and error texts
 * from the same log. Operations are also called by method name, as scripts do.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "Source/Core/XMLContext.h"
#include "Source/Core/XMLUtilsSoap.h"

namespace zolt {
namespace {

using platform::automation::MakeRef;
using platform::automation::Ref;

// A remote operation answering from tables: its parameters, its result elements (each a list
// of field name and text), and a failure to raise at a named step.
class TFakeOperation : public platform::automation::TInterfacedObject<ISoapOperation> {
 public:
  using TFields = std::vector<std::pair<std::string, std::string>>;

  std::vector<std::string> params;
  // Next is not supported here and nothing else advances the position, so after Open the first
  // entry is the one that gets read.
  std::vector<TFields> results;
  std::string failAt;
  // Step names in call order. A step that raises is logged as well, because Step records the name
  // before it throws.
  std::vector<std::string> calls;
  // Parameter values by name; a second value for the same name replaces the first.
  std::map<std::string, std::string> sent;

  // The comma operator runs Step first and then yields the value, so a step set to fail raises
  // before any answer is given. The other one-line overrides work the same way.
  bool Prepared() override { return Step("Prepared"), prepared_; }
  void Prepare() override {
    Step("Prepare");
    prepared_ = true;
  }
  int ParamCount() override { return Step("ParamCount"), static_cast<int>(params.size()); }
  std::string GetParamName(int index) override { return Step("GetParamName"), params.at(index); }
  void SetParamAsString(std::string_view name, std::string_view value) override {
    Step("SetParamAsString");
    sent[std::string(name)] = value;
  }
  void Open() override {
    Step("Open");
    current_ = 0;
  }
  void Close() override { Step("Close"); }
  // With no results this is true at once. Otherwise it stays false after Open, as current_ remains
  // 0.
  bool Eof() override { return Step("Eof"), current_ >= results.size(); }
  // The fields of the current result element (of the first one past the end).
  int FieldCount() override { return Step("FieldCount"), static_cast<int>(Current().size()); }
  std::string GetFieldName(int index) override {
    return Step("GetFieldName"), Current().at(index).first;
  }
  // The name must match exactly, case included. A field that the current result lacks gives an
  // empty string, not an error.
  std::string GetFieldValue(std::string_view name) override {
    Step("GetFieldValue");
    for (const auto& [field, value] : Current())
      if (field == name) return value;
    return {};
  }
  // What the parameter copy does not use fails the test when called.
  void Execute() override { Unused("Execute"); }
  void First() override { Unused("First"); }
  std::string GetValue(std::string_view) override { return Unused("GetValue"), ""; }
  void Next() override { Unused("Next"); }
  void Unprepare() override { Unused("Unprepare"); }
  IXMLCursor::Ref GetInputMessage() override { return Unused("GetInputMessage"), nullptr; }
  bool GetKeepNamespaces() override { return Unused("GetKeepNamespaces"), true; }
  void SetKeepNamespaces(bool) override { Unused("SetKeepNamespaces"); }
  std::string GetMessageName() override { return Unused("GetMessageName"), ""; }
  void SetMessageName(std::string_view) override { Unused("SetMessageName"); }
  IXMLCursor::Ref GetOutputMessage() override { return Unused("GetOutputMessage"), nullptr; }
  std::string GetPassword() override { return Unused("GetPassword"), ""; }
  void SetPassword(std::string_view) override { Unused("SetPassword"); }
  std::string GetResponse() override { return Unused("GetResponse"), ""; }
  std::string GetSoapAction() override { return Unused("GetSoapAction"), ""; }
  void SetSoapAction(std::string_view) override { Unused("SetSoapAction"); }
  std::int32_t GetTimeout() override { return Unused("GetTimeout"), 0; }
  void SetTimeout(std::int32_t) override { Unused("SetTimeout"); }
  std::string GetURL() override { return Unused("GetURL"), ""; }
  void SetURL(std::string_view) override { Unused("SetURL"); }
  std::string GetUserName() override { return Unused("GetUserName"), ""; }
  void SetUserName(std::string_view) override { Unused("SetUserName"); }
  std::string GetValues(std::string_view) override { return Unused("GetValues"), ""; }
  void SetValues(std::string_view, std::string_view) override { Unused("SetValues"); }
  std::string GetWSDL() override { return Unused("GetWSDL"), ""; }
  void SetWSDL(std::string_view) override { Unused("SetWSDL"); }

 private:
  // The text imitates the operation's own failures, for example "TCustomSoapOperation.Open -
  // failed", which the failure test expects at the end of the chained message.
  void Step(const std::string& name) {
    calls.push_back(name);
    if (name == failAt) throw Exception("TCustomSoapOperation." + name + " - failed");
  }
  // ADD_FAILURE marks the test as failed but does not stop it, so the overrides above still have
  // to return some value.
  static void Unused(const char* name) { ADD_FAILURE() << name << " is not used by the copy"; }
  // Past the end this falls back to the first result, so that field names can still be listed
  // there. With no results at all, at() throws std::out_of_range.
  const TFields& Current() const { return results.at(current_ < results.size() ? current_ : 0); }
  bool prepared_ = false;
  size_t current_ = 0;
};

TEST(XMLUtilsSoap, ParametersComeFromTheContextAndResultsGoBack) {
  const auto operation = MakeRef<TFakeOperation>();
  // "Country" is not in the context, which must lead to an empty value being sent, not to a
  // skipped parameter.
  operation->params = {"City", "Country"};
  operation->results = {{{"Temperature", "21"}, {"Sky", "clear"}}, {{"Temperature", "5"}}};
  const auto context = MakeRef<TXMLContext>();
  context->SetValue("City", "Lyon");
  XMLUtils::ExecuteSoapOperation(*operation, *context);
  EXPECT_EQ(operation->sent,
            (std::map<std::string, std::string>{{"City", "Lyon"}, {"Country", ""}}));
  EXPECT_EQ(context->GetValue("Temperature"), "21");
  EXPECT_EQ(context->GetValue("Sky"), "clear");
  // City, Temperature and Sky. Looking up the absent Country must not add it, and the second
  // result's Temperature of "5" must not replace "21".
  EXPECT_EQ(context->Count(), 3);
  EXPECT_EQ(operation->calls.front(), "Prepared");
  EXPECT_EQ(operation->calls.at(1), "Prepare");
  EXPECT_EQ(operation->calls.back(), "Close");
}

TEST(XMLUtilsSoap, ScriptsCallAnOperationByItsMethodNames) {
  const auto operation = MakeRef<TFakeOperation>();
  operation->results = {{{"Ville", "Besançon"}}};
  using platform::automation::TInvokeKind;
  // Member names are matched without regard to case: "setparamasstring" here and "EOF" below reach
  // the overrides above.
  operation->Invoke("setparamasstring", TInvokeKind::Method, {"Prix", "12 500 €"});
  operation->Invoke("Open", TInvokeKind::Method, {});
  EXPECT_EQ(operation->Invoke("EOF", TInvokeKind::Method, {}), false);
  EXPECT_EQ(operation->Invoke("GetFieldValue", TInvokeKind::Method, {"Ville"}), "Besançon");
  EXPECT_EQ(operation->sent, (std::map<std::string, std::string>{{"Prix", "12 500 €"}}));
  // One member for each of the 37 interface methods that the fake overrides; a method added to the
  // interface changes this number.
  EXPECT_EQ(operation->Members().size(), 37u);
}

TEST(XMLUtilsSoap, AtTheEndTheFieldsBecomeEmpty) {
  // Reports the end from the start while results still holds a row, so the field names exist but
  // there is no current row to read.
  struct TAtEnd : TFakeOperation {
    bool Eof() override { return true; }
  };
  const auto operation = MakeRef<TAtEnd>();
  operation->results = {{{"Temperature", "x"}, {"Sky", "y"}}};
  const auto context = MakeRef<TXMLContext>();
  context->SetValue("Temperature", "old");
  XMLUtils::FetchSoapOperation(*operation, *context);
  EXPECT_EQ(context->GetValue("Temperature"), "");
  EXPECT_EQ(context->GetValue("Sky"), "");
  // Temperature was already at index 0 and is overwritten in place; Sky is new and goes after it.
  EXPECT_EQ(context->IndexOf("Sky"), 1);
  EXPECT_EQ(std::count(operation->calls.begin(), operation->calls.end(), "GetFieldValue"), 0);
}

// Each layer puts its own name and a line break before the message it caught, so a failing
// GetFieldValue shows ExecuteSoapOperation, then FetchSoapOperation, then the cause. Close must
// follow only once Open has succeeded: a failure in Open itself or in the parameters before it
// leaves nothing to close.
TEST(XMLUtilsSoap, FailuresCarryTheirContextAndCloseAnOpenedOperation) {
  struct Case {
    std::string failAt, message;
    bool closed;
  };
  for (const Case& c : std::vector<Case>{
           {"Open", "XMLUtils.ExecuteSoapOperation - \r\nTCustomSoapOperation.Open - failed",
            false},
           {"GetFieldValue",
            "XMLUtils.ExecuteSoapOperation - \r\nXMLUtils.FetchSoapOperation - \r\n"
            "TCustomSoapOperation.GetFieldValue - failed",
            true},
           {"SetParamAsString",
            "XMLUtils.ExecuteSoapOperation - \r\nTCustomSoapOperation.SetParamAsString - failed",
            false},
       }) {
    const auto operation = MakeRef<TFakeOperation>();
    operation->params = {"A"};
    operation->results = {{{"R", "1"}}};
    operation->failAt = c.failAt;
    const auto context = MakeRef<TXMLContext>();
    try {
      XMLUtils::ExecuteSoapOperation(*operation, *context);
      ADD_FAILURE() << "no failure at " << c.failAt;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    // Close has to be the very last step. When it is not expected, the last entry is the step that
    // failed.
    EXPECT_EQ(operation->calls.back() == "Close", c.closed) << c.failAt;
  }
}

}  // namespace
}  // namespace zolt
