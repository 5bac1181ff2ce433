#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Source/Net/SoapOperation.h"
#include "tests/Net/SoapTestLibrary.h"
#include "tests/support/FailureOf.h"

namespace zolt {
namespace {

using platform::automation::MakeRef;
using platform::automation::Ref;
using testsupport::FailureOf;

// The test library's file, its name alone, and that name as the system's configuration writes
// it (".dll").
const std::string kLibrary = SOAP_TEST_LIBRARY;
const std::string kLibraryName = SOAP_TEST_LIBRARY_NAME;
const std::string kDllName = kLibraryName.substr(0, kLibraryName.size() - 3) + ".dll";

Ref<TLibOperation> LibOperation(const std::string& library, const std::string& function) {
  auto operation = MakeRef<TLibOperation>();
  operation->SetURL(library);
  operation->SetSoapAction(function);
  operation->SetMessageName("Lookup");
  return operation;
}

// What the test library's Answer last received.
std::string LastRequest() { return testsupport::SoapTestLibraryLastRequest(kLibrary); }

TEST(LibOperation, TheFunctionGetsTheRequestAndItsReplyIsTheOutput) {
  for (const std::string& name : {kLibrary, kLibraryName, kDllName}) {
    const auto operation = LibOperation(name, "Answer");
    operation->SetParamAsString("City", "Orl\303\251ans");  // "é" in UTF-8
    operation->SetParamAsString("Name", "\346\227\245");    // "日" in UTF-8
    operation->Open();
    // The library reads Windows-1252 and answers in it; the operation speaks UTF-8. What the
    // code page lacks comes as a reference.
    const std::string request = LastRequest();
    EXPECT_NE(request.find("<City>Orl\351ans</City><Name>&#26085;</Name>"), std::string::npos)
        << name << ": " << request;
    EXPECT_EQ(operation->GetOutputMessage()->NodeName(), "City") << name;
    EXPECT_EQ(operation->GetValue("."), "Orl\303\251ans") << name;
    operation->Next();
    EXPECT_EQ(operation->GetValue("."), std::to_string(request.size())) << name;
  }
}

TEST(LibOperation, ANullReplyIsAnEmptyResponseThatCannotBeLoaded) {
  const auto operation = LibOperation(kLibrary, "Nothing");
  operation->Prepare();
  EXPECT_NE(FailureOf([&] { operation->Execute(); }), "");
  EXPECT_EQ(operation->GetResponse(), "");
  EXPECT_EQ(operation->GetSoapResponse().get(), nullptr);
}

TEST(LibOperation, ALibraryOrFunctionThatIsNotThereFailsThePreparation) {
  struct Case {
    std::string library, function, message;
  };
  for (const Case& c : std::vector<Case>{
           {"NoSuchLibrary.dll", "Answer", "Cannot load NoSuchLibrary.dll"},
           {"/nowhere/NoSuchLibrary.so", "Answer", "Cannot load /nowhere/NoSuchLibrary.so"},
           {kLibrary, "NoSuchFunction", "Cannot find function NoSuchFunction in " + kLibrary},
       }) {
    const auto operation = LibOperation(c.library, c.function);
    EXPECT_EQ(FailureOf([&] { operation->Prepare(); }), c.message);
    EXPECT_FALSE(operation->Prepared());
  }
}

TEST(COMOperation, ExecuteSaysThatCOMServersDoNotExistHere) {
  const auto operation = MakeRef<TCOMOperation>();
  operation->SetURL("Zolt.Application");
  operation->SetMessageName("Lookup");
  operation->Prepare();  // nothing to prepare
  EXPECT_TRUE(operation->Prepared());
  EXPECT_EQ(FailureOf([&] { operation->Open(); }),
            "TCOMOperation.Execute - COM servers do not exist on this platform "
            "(ProgID=Zolt.Application)");
}

TEST(SoapOperationClass, EachKindMakesANewUnpreparedOperationOfItsOwn) {
  for (const TSoapOperationClass kind :
       {&TSoapOperation::Create, &TLibOperation::Create, &TCOMOperation::Create}) {
    const Ref<TCustomSoapOperation> first = kind();
    const Ref<TCustomSoapOperation> second = kind();
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(typeid(*first), typeid(*second));
    EXPECT_FALSE(first->Prepared());
    EXPECT_TRUE(first->GetKeepNamespaces());
  }
}

}  // namespace
}  // namespace zolt
