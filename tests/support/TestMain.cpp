// The entry of every test executable. Run with --zolt_list_servers it runs no test: it prints one
// line "<server> <name>" per test, naming it as CTest does and its server by its label ("-" when
// its fixture needs none; see NeedsServer in tests/support/TestServers.h). The build turns the
// list into the tests' CTest labels (cmake/ZoltServerLabels.cmake).

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>

#include "tests/support/TestServers.h"

// An executable whose library needs a start-up before its tests (the instruction registry of
// the server layer) names a header defining zolt::testsupport::StartUp.
#ifdef ZOLT_TEST_STARTUP
#include ZOLT_TEST_STARTUP
#endif

namespace zolt::testsupport {
namespace {

// Builds each test's fixture without setting it up or running it (a test skipped before its
// fixture is built never runs), and notes the servers the fixture declared.
// The name that gtest_discover_tests gives the test (with NO_PRETTY_VALUES): its suite and
// name without a DISABLED_ prefix, a typed test's suite without its index and with its type.
std::string CTestName(const ::testing::TestInfo& test) {
  const auto undisabled = [](std::string name) {
    return name.starts_with("DISABLED_") ? name.substr(9) : name;
  };
  std::string suite = test.test_suite_name();
  if (test.type_param() == nullptr) return undisabled(suite) + "." + undisabled(test.name());
  suite = suite.substr(0, suite.find('/'));
  return undisabled(suite) + "." + undisabled(test.name()) + "<" + test.type_param() + ">";
}

class ServerLister : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    ServersOfCurrentTest().clear();
    GTEST_SKIP();
  }
  void OnTestEnd(const ::testing::TestInfo& test) override {
    const std::vector<Server>& servers = ServersOfCurrentTest();
    const std::string name = CTestName(test);
    for (Server server : servers) {
      if (server != servers.front()) {
        std::cerr << name << " needs two servers, " << LabelOf(servers.front()) << " and "
                  << LabelOf(server) << ": a test carries one label\n";
        failed = true;
      }
    }
    std::cout << (servers.empty() ? "-" : LabelOf(servers.front())) << ' ' << name << '\n';
  }
  bool failed = false;
};

int ListServers() {
  ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
  delete listeners.Release(listeners.default_result_printer());
  delete listeners.Release(listeners.default_xml_generator());
  auto* lister = new ServerLister;  // owned by the listeners
  listeners.Append(lister);
  GTEST_FLAG_SET(also_run_disabled_tests, true);
  // Every test is skipped: a failure here is a fixture that failed to be built.
  const bool built = RUN_ALL_TESTS() == 0;
  return built && !lister->failed ? 0 : 1;
}

}  // namespace
}  // namespace zolt::testsupport

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
#ifdef ZOLT_TEST_STARTUP
  zolt::testsupport::StartUp();
#endif
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--zolt_list_servers") == 0) return zolt::testsupport::ListServers();
  return RUN_ALL_TESTS();
}
