#include "platform/automation/HandlePtr.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace platform::automation {
namespace {

struct FakeHandle {
  int id;
};

std::vector<int> freed;

void FreeHandle(FakeHandle* handle) { freed.push_back(handle->id); }
// A free function that reports a status, as fclose does: the guard ignores it.
int CloseHandle(FakeHandle* handle) {
  freed.push_back(-handle->id);
  return 0;
}

// An entry table as a library loaded at run time gives it: the free function is found through
// the table reached by Get().
struct FakeLibrary {
  void (*Release)(FakeHandle*);
  static const FakeLibrary& Get() {
    static const FakeLibrary library{FreeHandle};
    return library;
  }
};

class HandlePtrTest : public ::testing::Test {
 protected:
  void SetUp() override { freed.clear(); }
};

TEST_F(HandlePtrTest, FreesItsHandleOnceWhereverOwnershipMoved) {
  FakeHandle a{1}, b{2};
  {
    HandlePtr<FakeHandle, FreeHandle> first(&a);
    HandlePtr<FakeHandle, FreeHandle> second(std::move(first));
    EXPECT_EQ(first.get(), nullptr);
    EXPECT_TRUE(freed.empty());
    second.reset(&b);  // the old handle goes at once, the new one with the guard
    EXPECT_EQ(freed, std::vector<int>{1});
  }
  EXPECT_EQ(freed, (std::vector<int>{1, 2}));
}

TEST_F(HandlePtrTest, NeverFreesANullOrReleasedHandle) {
  FakeHandle a{1};
  {
    HandlePtr<FakeHandle, FreeHandle> empty;
    HandlePtr<FakeHandle, FreeHandle> null(nullptr);
    HandlePtr<FakeHandle, FreeHandle> released(&a);
    EXPECT_EQ(released.release(), &a);
  }
  EXPECT_TRUE(freed.empty());
}

TEST_F(HandlePtrTest, CallsAFreeFunctionWithAResultOrOneFromAnEntryTable) {
  FakeHandle a{3}, b{4};
  {
    HandlePtr<FakeHandle, CloseHandle> closed(&a);
    HandlePtr<FakeHandle, &FakeLibrary::Release> released(&b);
  }
  EXPECT_EQ(freed, (std::vector<int>{4, -3}));
}

}  // namespace
}  // namespace platform::automation
