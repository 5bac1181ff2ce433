#pragma once
// What the gram engine's tests share: a test instruction (the element Probe), registered for the
// test's life beside the instruction set, and a fixture with an application, a collection over
// a real request and a gram prepared from a text.
//
// Probe's properties (GetElementValue): Fail (raise this message), FailPrepare (raise it while
// prepared), Write and Text (append element Write with Text, macros expanded, to Output), Set
// (a context name=value), SQL and DataSource (run the statement on that data source, which the
// gram then brackets), Loop (run that many iterations with the internal events), Kill (kill the
// request after the run), Preserve (1: the gram keeps the context around the run). Every run
// appends the instruction's Name to ProbeRuns.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Source/Data/DacQuery.h"
#include "Source/Server/Gram/XMLGram.h"
#include "Source/Server/Gram/XMLInstruction.h"
#include "tests/Core/ClockFixture.h"
#include "tests/Server/AppFixture.h"
#include "tests/Server/CollectionDouble.h"
#include "tests/Server/RegistryGuard.h"
#include "tests/support/FailureOf.h"

namespace zolt::testsupport {

inline std::vector<std::string> ProbeRuns;

class TProbe : public TXMLInstruction {
 public:
  TProbe() : TXMLInstruction("TProbe") {}

  void PrepareFromDOMElement(const IXMLCursor::Ref& node) override {
    TXMLInstruction::PrepareFromDOMElement(node);
    const auto read = [&](const char* name) {
      return XMLInstruction::GetElementValue(*node, name);
    };
    if (const std::string failure = read("FailPrepare"); !failure.empty()) throw Exception(failure);
    fail_ = read("Fail");
    write_ = read("Write");
    text_ = read("Text");
    set_ = read("Set");
    sql_ = read("SQL");
    dataSource_ = read("DataSource");
    loop_ = read("Loop").empty() ? 0 : std::stoi(read("Loop"));
    kill_ = read("Kill") == "1";
    PreserveContext = read("Preserve") == "1";
    Gram->AddDataSource(dataSource_);
  }

  void DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                 const IXMLCursor::Ref& output) override {
    ProbeRuns.push_back(Name);
    const auto request = GetXMLRequest();
    if (!set_.empty()) {
      const size_t eq = set_.find('=');
      context->SetValue(set_.substr(0, eq), set_.substr(eq + 1));
    }
    if (!sql_.empty()) {
      TDacQuery query;
      query.SetName("Probe");
      query.SetDatabase(Gram->GetXMLCollection()->GetDacDatabase(dataSource_));
      query.SQL().SetText(sql_);
      query.ExecSQL();
    }
    if (!write_.empty()) output->AppendChild(write_, Gram->GetXMLCollection()->ExpandParams(text_));
    for (int i = 0; i < loop_; ++i) {
      bool skip = false;
      DoBeforeInternalInstruction(input, output, skip);
      if (skip) continue;
      ProbeRuns.push_back(Name + "#" + std::to_string(i));
      DoAfterInternalInstruction(input, output);
    }
    if (!fail_.empty()) throw Exception(fail_);
    TXMLInstruction::DoProcess(context, input, output);
    if (kill_ && request) request->Kill();
  }

 private:
  std::string fail_, write_, text_, set_, sql_, dataSource_;
  int loop_ = 0;
  bool kill_ = false;
};

inline const TXMLInstructionClass& ProbeClass() {
  static const TXMLInstructionClass probe = InstructionClassOf<TProbe>("TProbe");
  return probe;
}

// The registry as the program has it, plus Probe, for one test.
class ProbeRegistered {
 public:
  ProbeRegistered() : guard_(true) { XMLGram::RegisterClass(ProbeClass()); }

 private:
  InstructionRegistryGuard guard_;
};

// Owns a gram the way a service does: destroyed (unprepared first) at the end.
class GramOwner {
 public:
  GramOwner() : gram_(new TXMLGram()) {}
  ~GramOwner() {
    if (gram_) gram_->Destroy();
  }
  GramOwner(const GramOwner&) = delete;
  GramOwner& operator=(const GramOwner&) = delete;
  TXMLGram* operator->() const { return gram_; }
  TXMLGram& operator*() const { return *gram_; }
  TXMLGram* get() const { return gram_; }

 private:
  TXMLGram* gram_;
};

// The request's error trace, innermost line first.
inline std::vector<std::string> ErrorTraceOf(IXMLRequest2& request) {
  std::vector<std::string> lines;
  if (TWideStrings* errors = request.GetLogErrors())
    for (int i = 0; i < errors->Count(); ++i) lines.push_back(errors->Strings(i));
  return lines;
}

class GramTest : public PinnedClock {
 protected:
  void SetUp() override {
    PinnedClock::SetUp();
    ProbeRuns.clear();
    collection = platform::automation::MakeRef<TCollectionDouble>();
    request = platform::automation::MakeRef<TXMLRequest>(nullptr, nullptr);
    collection->Request = request;
    gram->SetXMLServiceName("Orders");
    gram->SetXMLPath("/app/");
    gram->FileName = "/app/Orders.xmlgram";
  }
  void TearDown() override {
    ProbeRuns.clear();
    PinnedClock::TearDown();
  }

  // Prepares the gram from the document text.
  void Prepare(const std::string& xml) {
    const auto document = platform::automation::MakeRef<TXMLCursor>();
    document->LoadXML(xml);
    gram->Prepare(collection.get(), document);
  }
  // Runs the gram on a new output document with root Output; returns it.
  IXMLCursor::Ref Run(const IXMLCursor::Ref& input = nullptr) {
    const IXMLCursor::Ref output = platform::automation::MakeRef<TXMLCursor>();
    output->LoadXML("<Output/>");
    gram->Process(input ? input : output, output);
    return output;
  }
  // The request's error trace.
  std::vector<std::string> ErrorTrace() { return ErrorTraceOf(*request); }
  ScopedApplication application;
  ProbeRegistered probe;
  platform::automation::Ref<TCollectionDouble> collection;
  platform::automation::Ref<TXMLRequest> request;
  GramOwner gram;
};

}  // namespace zolt::testsupport
