// The collection's dispatch adapters, its script hosts running real script files, and the hooks
// it runs for the application's event signatures.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "Source/Core/XMLHashMap.h"
#include "Source/Server/App/XMLScript.h"
#include "Source/Server/Collection/DispatchAdapter.h"
#include "tests/Server/CollectionFixture.h"
#include "tests/support/FailureOf.h"

namespace zolt::testsupport {
namespace {

using platform::automation::IDispatch;
using platform::automation::IInterface;
using platform::automation::MakeRef;
using platform::automation::QueryInterface;
using platform::automation::Ref;
using platform::automation::TInvokeKind;
using platform::automation::TVariant;

// --- Adapters

class AdapterTest : public CollectionRequestTest {
 protected:
  // The pointer is borrowed: Adapters keeps the reference, so it stays valid while the adapter is
  // in that list. It is null if the object there is not a TDispatchAdapter.
  TDispatchAdapter* At(int position) {
    return dynamic_cast<TDispatchAdapter*>(
        collection->Adapters->GetObjectFromIndex(position).get());
  }
  // Any object with a dispatch interface will do as a target, because these tests only compare
  // identities.
  Ref<IDispatch> NewObject() { return MakeRef<TXMLHashMap>(); }
};

TEST_F(AdapterTest, PerCallAdaptersBehaveAsAStackAboveTheSharedOnes) {
  collection->InitializeDispatchShared();
  // The shared adapters take positions 0 to 4, so the adapters of a call start at 5. The tests
  // build names such as "5.0" and "5.1" on that number.
  ASSERT_EQ(collection->GetDispatchAdapterIndex(), 5);
  const char* shared[] = {"XMLApplication", "ZOLTGenerator", "XMLCollection", "XMLRequest",
                          "Context"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(At(i)->GetName(), shared[i]);
  // The shared adapters point at the live objects themselves, so a script that uses the name
  // XMLCollection reaches this very collection.
  EXPECT_EQ(At(0)->GetDispatch().get(), XMLApplication->GetInterface());
  EXPECT_EQ(At(2)->GetDispatch().get(), static_cast<IDispatch*>(collection));
  collection->InitializeDispatchShared();  // once only
  EXPECT_EQ(collection->GetDispatchAdapterIndex(), 5);
  EXPECT_EQ(collection->Adapters->Count(), 5);

  const Ref<IDispatch> a = NewObject(), b = NewObject(), c = NewObject();
  // A caller notes the index before it asks for adapters and releases down to it afterwards. Here
  // outer is 5, a and b take positions 5 and 6, inner is 7, and the nested call's c takes 7.
  const int outer = collection->GetDispatchAdapterIndex();
  collection->GetDispatchAdapter("5.0", a);
  collection->GetDispatchAdapter("5.1", b);
  const int inner = collection->GetDispatchAdapterIndex();
  EXPECT_EQ(inner, 7);
  collection->GetDispatchAdapter("7.0", c);
  EXPECT_EQ(At(7)->GetDispatch(), c);
  // Releasing to 7 detaches position 7 only, so the outer call's a and b still work. Releasing to
  // 5 then detaches those two.
  collection->ReleaseDispatchAdapters(inner);
  // The adapter stays in the list after its release and only loses its target, which is what lets
  // a later call reuse it.
  EXPECT_FALSE(At(7)->GetDispatch());
  EXPECT_EQ(At(6)->GetDispatch(), b);
  EXPECT_EQ(collection->GetDispatchAdapterIndex(), 7);
  collection->ReleaseDispatchAdapters(outer);
  EXPECT_FALSE(At(5)->GetDispatch());
  EXPECT_FALSE(At(6)->GetDispatch());
  EXPECT_EQ(collection->GetDispatchAdapterIndex(), 5);

  // Reused by position, an adapter keeps the name of its first call.
  const Ref<IDispatch> reused = collection->GetDispatchAdapter("9.0", a);
  EXPECT_EQ(reused.get(), static_cast<IDispatch*>(At(5)));
  // The call asked for "9.0", but the next free position was 5, and the adapter already there is
  // handed out under its old name.
  EXPECT_EQ(At(5)->GetName(), "5.0");
  collection->ReleaseDispatchAdapters(5);
}

TEST_F(AdapterTest, APerCallNameAlreadyInUseNeverDisplacesAnotherPositionsAdapter) {
  collection->InitializeDispatchShared();
  const Ref<IDispatch> a = NewObject(), b = NewObject();
  // A first call whose object is its second argument: "5.1" takes position 5.
  collection->GetDispatchAdapter("5.1", a);
  // Position 5 is free again, but its adapter is still called "5.1".
  collection->ReleaseDispatchAdapters(5);
  // A later call with two objects needs "5.1" at position 6.
  collection->GetDispatchAdapter("5.0", a);
  // This reuses the adapter at position 5, the one named "5.1", for a. The next line asks for
  // "5.1" again: a look-up by name alone would find position 5 and put b in place of a. A new
  // adapter at position 6 is expected instead.
  collection->GetDispatchAdapter("5.1", b);
  // Five shared adapters plus positions 5 and 6. This must hold before At(6) is dereferenced.
  ASSERT_EQ(collection->Adapters->Count(), 7);
  EXPECT_EQ(At(5)->GetDispatch(), a);
  EXPECT_EQ(At(6)->GetDispatch(), b);
  EXPECT_EQ(At(6)->GetName(), "5.1");
  collection->ReleaseDispatchAdapters(5);
  EXPECT_FALSE(At(5)->GetDispatch());
  EXPECT_FALSE(At(6)->GetDispatch());
}

TEST_F(AdapterTest, AnAttachedAdapterForwardsADetachedOneSwallowsCalls) {
  const auto cursor = MakeRef<TXMLCursor>();
  cursor->LoadXML("<Order><Ref>A1</Ref></Order>");
  const auto adapter = MakeRef<TDispatchAdapter>("5.0");
  adapter->SetDispatch(cursor);

  // Asking the adapter for another interface gives the target's own, so native code works with the
  // real cursor. Asking for IDispatch gives the adapter itself, which keeps calls by name going
  // through it.
  EXPECT_EQ(QueryInterface<IXMLCursor>(Ref<IDispatch>(adapter)).get(), cursor.get());
  EXPECT_EQ(QueryInterface<IDispatch>(Ref<IDispatch>(adapter)).get(),
            static_cast<IDispatch*>(adapter.get()));
  EXPECT_EQ(adapter->Invoke("GetValue", TInvokeKind::Method, {TVariant("Ref")}).AsString(), "A1");
  EXPECT_EQ(adapter->Members().size(), cursor->Members().size());
  // A member the target does not have must fail with the target's own message, so the caller
  // cannot tell that an adapter stands between.
  EXPECT_EQ(FailureOf([&] { adapter->Invoke("NoSuchMember", TInvokeKind::Method, {}); }),
            FailureOf([&] { cursor->Invoke("NoSuchMember", TInvokeKind::Method, {}); }));

  // Without a target, SetValue is still found and can be called, but returns an empty variant and
  // changes nothing. The cursor keeps A1.
  adapter->SetDispatch(nullptr);
  EXPECT_FALSE(QueryInterface<IXMLCursor>(Ref<IDispatch>(adapter)));
  ASSERT_TRUE(adapter->FindMember("SetValue"));
  EXPECT_TRUE(adapter->Invoke("SetValue", TInvokeKind::Method, {TVariant("Ref"), TVariant("B2")})
                  .IsEmpty());
  EXPECT_EQ(cursor->GetValue("Ref"), "A1");
  // Listing the members is the exception: it needs a target and raises an error that names the
  // adapter.
  EXPECT_EQ(FailureOf([&] { adapter->Members(); }),
            "TDispatchAdapter.GetTypeInfoCount - Dispatch is nil - 5.0");
}

// --- Scripts

class ScriptTest : public CollectionRequestTest {
 protected:
  // The base set-up comes first. Serve then supplies the request whose context the scripts read
  // and write.
  void SetUp() override {
    CollectionRequestTest::SetUp();
    Serve();
  }
  // The arguments are taken by value, so anything a script assigns to them is lost here. A test
  // that needs those assignments calls ExecuteMethod with its own vector.
  void Run(const std::string& language, const std::string& method, const std::string& file,
           std::vector<TVariant> params = {}) {
    collection->ExecuteMethod(language, "M", method, file, params);
  }
  // Hosts are kept by language name; the result is null while a language has none.
  Ref<IInterface> Host(const std::string& language) {
    return collection->ScriptHosts->GetObject(language);
  }
  // Rewrites a script file with a last-write time clearly after the one it had.
  void Touch(const std::string& file, const std::string& code) {
    // The earlier time is read before the file is overwritten and moved on by ten seconds. Two
    // writes in quick succession could otherwise carry the same time, and the change would go
    // unnoticed.
    const auto before = std::filesystem::last_write_time(file);
    folder.Write(std::filesystem::path(file).filename().string(), code);
    std::filesystem::last_write_time(file, before + std::chrono::seconds(10));
  }
};

TEST_F(ScriptTest, AFileLoadsOnceAndAChangedFileResetsEveryHost) {
  const std::string a = folder.Write("a.js", "function A() { Context.SetValue('A', 'one'); }");
  const std::string b = folder.Write("b.js", "function B() { Context.SetValue('B', 'b'); }");
  Run("JavaScript", "A", a);
  // JavaScript and JScript count as two languages, so each gets its own host and loads its own
  // file.
  Run("JScript", "B", b);
  // Holding these references keeps the old hosts alive. A new host therefore cannot get the same
  // address, which makes the later comparison meaningful.
  const Ref<IInterface> javaScript = Host("JavaScript");
  const Ref<IInterface> jScript = Host("JScript");
  ASSERT_TRUE(javaScript);
  ASSERT_TRUE(jScript);
  Run("JavaScript", "A", a);
  EXPECT_EQ(Host("JavaScript"), javaScript);
  EXPECT_EQ(collection->ScriptFiles.Count(), 2);
  EXPECT_EQ(Value("A"), "one");

  Touch(a, "function A() { Context.SetValue('A', 'two'); }");
  // The changed file drops every host and the list of loaded files. Only a.js is loaded again for
  // this call, so the JScript host is gone and the count falls from 2 to 1 until B is run.
  Run("JavaScript", "A", a);
  EXPECT_EQ(Value("A"), "two");
  EXPECT_NE(Host("JavaScript"), javaScript);
  EXPECT_FALSE(Host("JScript"));
  EXPECT_EQ(collection->ScriptFiles.Count(), 1);
  Run("JScript", "B", b);
  EXPECT_TRUE(Host("JScript"));
  EXPECT_EQ(collection->ScriptFiles.Count(), 2);
}

TEST_F(ScriptTest, WithActiveScriptOffNoFileIsRead) {
  application.app.InitParams->SetValue("ZOLT_UseActiveScript", "0");
  std::vector<TVariant> params;
  // The file does not exist, yet the message is about the setting, so the setting is checked
  // before the file is touched.
  EXPECT_EQ(FailureOf([&] { Run("JavaScript", "A", folder / "missing.js"); }),
            "ActiveScript has been disabled in InitParams");
  EXPECT_EQ(collection->ScriptFiles.Count(), 0);
  EXPECT_EQ(ErrorTrace(), std::vector<std::string>{
                              "TXMLCollection.ExecuteMethod - Language=JavaScript ModuleName=M "
                              "MethodName=A"});
}

TEST_F(ScriptTest, AnEmptyFileMakesNoHostAndAMissingFileNamesTheCall) {
  const std::string empty = folder.Write("empty.js", "");
  // Empty code creates no host, so there is nothing to call the method on, and the failure comes
  // from the call instead of the loading.
  EXPECT_EQ(FailureOf([&] { Run("JavaScript", "A", empty); }), "Cannot find XMLScript.");
  EXPECT_FALSE(Host("JavaScript"));
  const std::string missing = folder / "missing.js";
  const std::string failure = FailureOf([&] { Run("JavaScript", "A", missing); });
  // rfind with start 0 can only match at the beginning, so this checks the prefix and leaves the
  // text after the file name open.
  EXPECT_EQ(failure.rfind("TXMLCollection.AddCode - Language=JavaScript ModuleName=M "
                          "MethodName=A FileName=" +
                              missing,
                          0),
            0u)
      << failure;
}

TEST_F(ScriptTest, AScriptSeesTheRequestThroughTheSharedAdapters) {
  Set("Who", "me");
  // The three lines go through the shared adapters for the collection, the request and the
  // generator, and each leaves its result in the context, where the test can read it.
  const std::string file = folder.Write("s.js", R"(function S() {
    Context.SetValue('Seen', XMLCollection.ExpandParams('{$Who}'));
    Context.SetValue('Action', XMLRequest.Context().GetValue('Who'));
    Context.SetValue('Gen', String(ZOLTGenerator.NextValue('X')));
  })");
  Run("JavaScript", "S", file);
  EXPECT_EQ(Value("Seen"), "me");
  EXPECT_EQ(Value("Action"), "me");
  EXPECT_EQ(Value("Gen"), "undefined");  // no generator: its adapter swallows the call
}

TEST_F(ScriptTest, TheCallerSeesWhatAProcedureAssignsToItsArguments) {
  // Script files are 8-bit text: the euro sign is written as an escape.
  const std::string file = folder.Write("price.js", R"(function Price(label, amount) {
    this[0] = label + ' : ' + (amount * 2) + ' \u20ac';
    this[2] = XMLCollection.CreateXMLCursor();
  })");
  // The script writes its arguments by position through this. Position 0 becomes the label with
  // 125 * 2 = 250, position 1 is not assigned and stays 125, and the text at position 2 gives way
  // to a new cursor.
  std::vector<TVariant> params{"Révision complète", 125, "gardé"};
  collection->ExecuteMethod("JavaScript", "M", "Price", file, params);
  EXPECT_EQ(params[0], TVariant("Révision complète : 250 €"));
  EXPECT_EQ(params[1].AsInteger(), 125);
  // An object a script puts there reaches the caller as the object itself.
  EXPECT_TRUE(platform::automation::QueryInterface<IXMLCursor>(params[2].AsDispatch()));
}

TEST_F(ScriptTest, AnObjectKeptByAScriptIsDetachedAfterItsCall) {
  const std::string file = folder.Write("keep.js", R"(var kept;
    function Keep(values, doc) {
      kept = values; values.SetValue('Seen', 'during'); Context.SetCursor('Doc', doc);
    }
    function Use() { kept.SetValue('Seen', 'after'); Context.SetValue('Used', 'yes'); })");
  // The shared adapters are set up first, so the index is known to be 5 before the call and can be
  // compared with 5 after it.
  collection->InitializeDispatchShared();
  const Ref<IXMLContext2> values = MakeRef<TXMLHashMap>();
  const IXMLCursor::Ref doc = MakeRef<TXMLCursor>();
  // Both objects are passed to the script as adapters. While Keep runs they forward, so 'during'
  // reaches values; the script's variable kept then holds the adapter, not the map.
  XMLGram::ScriptInvoke(*collection, {"JavaScript", "M", "Keep", file},
                        {TVariant(values), TVariant(doc)});
  EXPECT_EQ(values->GetValue("Seen"), "during");
  // An adapter handed back to the framework stands for its target.
  EXPECT_EQ(Context().GetCursor("Doc"), doc);
  EXPECT_EQ(collection->GetDispatchAdapterIndex(), 5);
  // The file has not changed, so the same host still has kept. Its adapter has lost its target and
  // swallows the write of 'after', while Used shows that the script carried on behind that call.
  Run("JavaScript", "Use", file);
  EXPECT_EQ(values->GetValue("Seen"), "during");
  EXPECT_EQ(Value("Used"), "yes");
}

// --- Hooks

class HookTest : public CollectionRequestTest {
 protected:
  void SetUp() override {
    // Fill writes both container values into its output, which makes visible what they were while
    // the hook ran. Broken always fails, for the error path.
    CollectionRequestTest::SetUp();
    AddService("Fill", R"(<XMLGram><Probe Name="fill" Write="Seen"
        Text="{$ZOLT_ContainerName}/{$ZOLT_SkipContainer}"/></XMLGram>)");
    AddService("Broken", R"(<XMLGram><Probe Name="broken" Fail="boom"/></XMLGram>)");
    Serve();
  }
  // The hook's values are, in order, its name, the service to run, whether it is asynchronous, and
  // the container name and skip value set for the run.
  void Bind(const std::string& signature, TXMLHook hook) {
    application.app.AddEvent(signature).Hooks.push_back(std::move(hook));
  }
  IXMLCursor::Ref NewDocument(const std::string& xml) {
    const IXMLCursor::Ref document = MakeRef<TXMLCursor>();
    document->LoadXML(xml);
    return document;
  }
};

TEST_F(HookTest, AHookWithOutputSetsTheContainerValuesOnlyForItsRun) {
  Bind("Orders.Gram.AfterXMLGram", {"fill", "Fill", false, "Box", "1"});
  Bind("Orders.Gram.OnException", {"broken", "Broken", false, "Bin", "1"});
  // Values from an enclosing service, which the hooks must replace during their run and put back
  // afterwards.
  Set("ZOLT_ContainerName", "Outer");
  Set("ZOLT_SkipContainer", "0");
  const IXMLCursor::Ref input = NewDocument("<Input/>");
  const IXMLCursor::Ref output = NewDocument("<Output/>");

  collection->ExecuteHooks("Orders.Gram.AfterXMLGram", input, output);
  // The output holds the hook's own values, Box and 1, while the context is back at Outer and 0.
  EXPECT_NE(output->XML().find("Box/1"), std::string::npos) << output->XML();
  EXPECT_EQ(Value("ZOLT_ContainerName"), "Outer");
  EXPECT_EQ(Value("ZOLT_SkipContainer"), "0");

  // The service fails halfway, and the outer values still have to return before the exception
  // reaches the caller.
  EXPECT_NE(FailureOf([&] { collection->ExecuteHooks("Orders.Gram.OnException", input, output); }),
            "");
  EXPECT_EQ(Value("ZOLT_ContainerName"), "Outer");
  EXPECT_EQ(Value("ZOLT_SkipContainer"), "0");
  const std::vector<std::string> trace = ErrorTrace();
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back(), "TXMLCollection.ExecuteHooks - EventSignature[Orders.Gram.OnException]");
  EXPECT_EQ(request->CallStack(), "");
}

TEST_F(HookTest, AnAsyncHookOnlyQueuesAndAPlainOneRunsAtOnce) {
  struct Case {
    const char* Name;
    bool Async;
    size_t Queued;
    std::vector<std::string> Runs;
  };
  // Queued counts the request's asynchronous requests so far.
  const Case cases[] = {{"Async", true, 1, {}}, {"Plain", false, 1, {"fill"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ProbeRuns.clear();
    // Each case gets its own signature, because hooks are added to a signature and those of an
    // earlier case would run again.
    const std::string signature = std::string("Orders.") + c.Name + ".AfterXMLService";
    Bind(signature, {c.Name, "Fill", c.Async, "", ""});
    collection->ExecuteHooks(signature, nullptr, nullptr);
    EXPECT_EQ(ProbeRuns, c.Runs);
    // The list may be null when nothing was queued, which counts as zero. The ASSERT keeps front()
    // from being called on an empty list.
    const auto* queued = request->GetAsyncRequests();
    ASSERT_EQ(queued != nullptr ? queued->size() : 0u, c.Queued);
    if (c.Queued > 0) {
      // The queued request names the service to run as the Action of its own context.
      EXPECT_EQ(queued->front()->Context()->GetValue("Action"), "Fill");
    }
  }
}

TEST_F(HookTest, ASignatureWithoutRecordDoesNothing) {
  collection->ExecuteHooks("Orders.Gram.Unbound", nullptr, nullptr);
  EXPECT_EQ(request->CallStack(), "");
  // Even without a request, a signature with no hooks returns quietly, so code that raises events
  // need not check for a request first.
  collection->SetXMLRequest(nullptr);
  collection->ExecuteHooks("Orders.Gram.Unbound", nullptr, nullptr);
}

}  // namespace
}  // namespace zolt::testsupport
