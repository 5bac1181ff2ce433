#pragma once
// The id generator unit: TZOLTGenerator, the process's one source of new ids, and TGenID, the
// XMLGram instruction that writes new ids into context values.
//
// TZOLTGenerator hands out values by generator name from one of three sources, chosen by its
// settings (given to the constructor by the host's start-up):
// - the generator file (FileName), an XML document Generators/Generator with the children Name,
//   Kind and Current: a Generator of Kind "GUID" gives a new {8-4-4-4-12} upper-case GUID at
//   every call and leaves the file alone; any other is a signed 64-bit counter, moved by the
//   increment and saved at once (the whole document, written beside the file and renamed over
//   it, owner-only). A name is matched literally and exactly. A name the file lacks is asked of
//   the remote service. A save that fails fails the call with "IncValue - Cannot save generator
//   file <name> - <message>" and puts Current back, so that a value never handed out survives;
// - with MemoryCounters (and a FileName), signed 32-bit counters held in memory, filled from the
//   file's counters when it is loaded and matched without regard to case; an unknown name, or
//   the increment 0, gives an empty value. A step that would leave the 32-bit range fails and
//   leaves the counter as it was. Each step is written back into its Generator's Current and
//   saved as the file mode saves before its value is handed out, so that a restart, after a
//   clean stop or not, never gives a value again; a save that fails fails the step the same way;
// - without a FileName, the remote service: RemoteURL is a format whose two text placeholders
//   (%s, or %0:s and %1:s; %% is a percent sign) receive the name and the increment; the body
//   of an HTTP GET of the result is the value, which must be a 64-bit integer other than -1
//   ("IncValue returned invalid result" CR LF and the body). A service that cannot be reached,
//   or stops sending, for RemoteTimeout fails the call with "IncValue - The counter service
//   <url> did not answer: <reason>".
// Disabled, or with neither a FileName nor a RemoteURL, every call gives an empty value. An
// increment or Current that is not an integer raises the conversion error ("'x' is not a valid
// integer value"). A generator file that cannot be loaded leaves the file mode without a
// document: its calls fail with "FGeneratorsCursor is nil. Invalid initialization. Reset Web
// server and retry.".
//
// Threads: any thread may call the generator. The file mode holds the lock from the search to
// the end of the save, the memory mode from the addition to the end of its save; the remote
// mode takes no lock (the service serialises), each call with an HTTP client of its own.
//
// TGenID (element GenID): Fields/Field elements give Name (the context value to fill) and
// Generator (the generator's name), each as the child element's text, else the attribute of
// that name. Each run sets, in document order, every named context value to the next value of
// its generator (through the published ZOLTGenerator: empty while there is none), counting one
// fetch per field, then runs its children. A later Field of a name replaces the generator of an
// earlier one; an empty Generator removes it. Preparation failures are logged on the request as
// "TGenID.ReadFieldsFromDOMElement - Name=<name>" and "TGenID.PrepareFromDOMElement -
// Name=<name>" and raised again.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLCursor.h"
#include "Source/Server/Collection/ZOLTGenIDIntf.h"
#include "Source/Server/Gram/XMLInstruction.h"
#include "platform/automation/Dispatch.h"

namespace zolt {

struct TZOLTGeneratorSettings {
  // Off: every call gives an empty value.
  bool Enabled = false;
  // Serve counters from memory instead of the file.
  bool MemoryCounters = false;
  // Full name of the generator file; empty when there is none.
  std::string FileName;
  // Format of the remote service's URL (generator name, increment); empty when there is none.
  std::string RemoteURL;
  // How long a call waits for the remote service to connect, and then for each part of its
  // answer.
  std::chrono::milliseconds RemoteTimeout{5000};
};

class TZOLTGenerator : public platform::automation::TInterfacedObject<IZOLTGenerator> {
 public:
  // Takes the settings and loads the generator file (a load failure is traced at error level
  // and leaves the file mode without a document); with MemoryCounters, the file's counters
  // that fit in 32 bits fill the memory counters.
  explicit TZOLTGenerator(TZOLTGeneratorSettings settings);
  TZOLTGenerator(const TZOLTGenerator&) = delete;
  TZOLTGenerator& operator=(const TZOLTGenerator&) = delete;

  std::string IncValue(std::string_view name, std::string_view increment) override;
  std::string NextValue(std::string_view name) override { return IncValue(name, "1"); }

  // The enabled switch.
  bool Enabled() const noexcept { return enabled_; }
  void SetEnabled(bool value) noexcept { enabled_ = value; }
  // Set whenever a memory counter moves.
  bool CountersChanged() const noexcept { return countersChanged_; }

 protected:
  ~TZOLTGenerator() override = default;

 private:
  std::string MemoryIncValue(std::string_view name, std::string_view increment);
  std::string FileIncValue(std::string_view name, std::string_view increment);
  std::string RemoteIncValue(std::string_view name, std::string_view increment);
  // Writes value into generator's Current and saves the document; on failure puts Current back
  // and raises "IncValue - Cannot save generator file <name> - <message>" (traced as an error).
  void SaveCurrent(IXMLCursor& generator, const std::string& value);

  std::atomic<bool> enabled_;
  const bool memoryCounters_;
  const std::string fileName_;
  const std::string remoteURL_;
  const std::chrono::milliseconds remoteTimeout_;
  std::mutex lock_;
  // A memory counter: its value and its Generator element in the file's document.
  struct TCounter {
    int32_t Value = 0;
    IXMLCursor::Ref Generator;
  };
  // Upper-cased generator name -> counter.
  std::map<std::string, TCounter> counters_;
  std::atomic<bool> countersChanged_{false};
  IXMLCursor::Ref FGeneratorsCursor;
};

namespace ZOLTGenID {
// The generator as scripts see it (the object ZOLTGenerator): its methods IncValue (name,
// increment) and NextValue (name), forwarded to generator; none for none.
platform::automation::Ref<platform::automation::IDispatch> ScriptObject(IZOLTGenerator* generator);
}  // namespace ZOLTGenID

class TGenID : public TXMLInstruction {
 public:
  TGenID() : TXMLInstruction("TGenID") {}

  void PrepareFromDOMElement(const IXMLCursor::Ref& node) override;
  void DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                 const IXMLCursor::Ref& output) override;
  void ReadFieldsFromDOMElement(const IXMLCursor::Ref& node);

  // The context names to fill, in document order.
  TWideStrings FieldNames;
  // Context name = generator name.
  TWideStrings Generators;

 protected:
  ~TGenID() override = default;
};

}  // namespace zolt
