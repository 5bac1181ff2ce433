#pragma once
// IZOLTGenerator: the process's id generator as its callers see it. Named counters hand out
// new record keys and user ids; the generator serialises its own counters, so any thread may
// call it.
//
// The host's start-up creates the one generator, keeps its first reference and publishes it in
// ZOLTGenerator before requests run; until then, and while it is disabled, callers receive
// empty values. Failures raise.

#include <atomic>
#include <string>
#include <string_view>

#include "platform/automation/Ref.h"

namespace zolt {

class IZOLTGenerator : public platform::automation::IInterface {
 public:
  // Moves generator name by increment (a decimal integer) and returns its new value.
  virtual std::string IncValue(std::string_view name, std::string_view increment) = 0;
  // IncValue(name, "1").
  virtual std::string NextValue(std::string_view name) = 0;
};

// The process's generator; none before start-up.
inline std::atomic<IZOLTGenerator*> ZOLTGenerator{nullptr};

namespace ZOLTGenID {
// The next value of generator name; empty while there is no generator.
inline std::string NextValue(std::string_view name) {
  IZOLTGenerator* generator = ZOLTGenerator.load();
  return generator != nullptr ? generator->NextValue(name) : std::string();
}
}  // namespace ZOLTGenID

}  // namespace zolt
