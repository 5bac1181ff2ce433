// The id generator and the GenID instruction.

#include "Source/Server/Collection/ZOLTGenID.h"

#include <utility>

#include "Source/Core/TraceLog.h"
#include "Source/Core/TraceSwitches.h"
#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLDispatch.h"
#include "Source/Core/XMLHTTP.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsText.h"
#include "Source/Server/Gram/XMLGramSupport.h"
#include "platform/automation/Guid.h"
#include "platform/os/NumberFormat.h"

namespace zolt {

using platform::automation::MakeRef;

namespace {

constexpr const char* kCategory = "TZOLTGenerator";

// The remote service's URL: format with its text placeholders filled by the two arguments in
// order ("%s"), or by index ("%0:s", "%1:s"); "%%" is a percent sign. The format is read here,
// never handed to printf.
std::string FormatURL(std::string_view format, std::string_view first, std::string_view second) {
  const auto invalid = [&] {
    return platform::os::EConvertError("Format '" + std::string(format) +
                                       "' invalid or incompatible with argument");
  };
  const std::string_view arguments[] = {first, second};
  std::string url;
  // The argument the next plain "%s" takes. An indexed placeholder moves it too: after "%0:s", a
  // plain "%s" takes the second argument.
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      url += format[i];
      continue;
    }
    // Steps onto the character after the percent sign; a format that ends in a lone "%" is
    // refused.
    if (++i >= format.size()) throw invalid();
    if (format[i] == '%') {
      url += '%';
      continue;
    }
    // An index is a single digit followed by a colon. With the arguments "A" and "5", "%1:s-%0:s"
    // gives "5-A", and "%s-%s" gives "A-5".
    if (format[i] >= '0' && format[i] <= '9' && i + 1 < format.size() && format[i + 1] == ':') {
      next = static_cast<size_t>(format[i] - '0');
      i += 2;
    }
    // Also refuses an index above 1 and a third plain "%s", which would read past the two
    // arguments.
    if (i >= format.size() || (format[i] != 's' && format[i] != 'S') || next > 1) throw invalid();
    url += arguments[next++];
  }
  return url;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TZOLTGenerator

TZOLTGenerator::TZOLTGenerator(TZOLTGeneratorSettings settings)
    : enabled_(settings.Enabled),
      memoryCounters_(settings.MemoryCounters),
      fileName_(std::move(settings.FileName)),
      remoteURL_(std::move(settings.RemoteURL)),
      remoteTimeout_(settings.RemoteTimeout) {
  // Without a file there is nothing to load: IncValue then asks the remote service, or gives an
  // empty text when that has no URL either.
  if (fileName_.empty()) return;
  try {
    const auto cursor = MakeRef<TXMLCursor>();
    cursor->Load(fileName_);
    // Assigned only after the load succeeded. A failed load is traced and leaves the cursor null;
    // the constructor does not throw, and FileIncValue reports the null at its first use.
    FGeneratorsCursor = cursor;
  } catch (const Exception& e) {
    TraceError(TraceLog.load(), nullptr, kCategory,
               "Cannot load generator file " + fileName_ + " - " + e.Message());
    return;
  }
  if (!memoryCounters_) return;
  const IXMLCursor::Ref generators = FGeneratorsCursor->Select("Generator");
  for (; !generators->Eof(); generators->Next()) {
    const std::string name = generators->GetValue("Name");
    if (name.empty() || generators->GetValue("Kind") == "GUID") continue;
    int32_t current = 0;
    try {
      current = XMLUtils::StrToInt(generators->GetValue("Current"));
    } catch (const Exception&) {
      continue;  // a counter memory cannot hold stays with the file
    }
    // The key is in upper case, so memory counters are found whatever the case of the name, while
    // FileIncValue compares exactly. Of two names that differ only in case, the first is kept.
    // Each counter gets a cursor of its own, as generators moves on.
    counters_.emplace(WideUpperCase(name), TCounter{current, generators->Select(".")});
  }
}

std::string TZOLTGenerator::IncValue(std::string_view name, std::string_view increment) {
  if (!enabled_) return {};
  // With neither source set, as when the generator is disabled, the caller gets an empty text and
  // no exception.
  if (fileName_.empty() && remoteURL_.empty()) return {};
  if (fileName_.empty()) return RemoteIncValue(name, increment);
  // Once a file is named, memory mode decides alone: a name it does not know gives an empty text
  // and is not passed to the remote service, as FileIncValue would do.
  if (memoryCounters_) return MemoryIncValue(name, increment);
  return FileIncValue(name, increment);
}

std::string TZOLTGenerator::MemoryIncValue(std::string_view name, std::string_view increment) {
  // Parsed before the lock is taken, so an increment that is not a number fails without holding up
  // other callers.
  const int32_t step = XMLUtils::StrToInt(increment);
  if (step == 0) return {};
  // Held through the save as well: the counters share one document and one file, and two callers
  // must not get the same number.
  const std::lock_guard<std::mutex> hold(lock_);
  const auto counter = counters_.find(WideUpperCase(name));
  if (counter == counters_.end()) return {};
  int32_t moved = 0;
  // A wrapped counter would hand out values it gave before.
  if (__builtin_add_overflow(counter->second.Value, step, &moved))
    throw Exception("IncValue - Generator " + std::string(name) + " would leave its range");
  const std::string value = std::to_string(moved);
  // Saved before the memory value moves. If the save throws, Value is unchanged and the number was
  // not given out, so the next call can try it again.
  SaveCurrent(*counter->second.Generator, value);
  counter->second.Value = moved;
  countersChanged_ = true;
  return value;
}

std::string TZOLTGenerator::FileIncValue(std::string_view name, std::string_view increment) {
  // A unique_lock, because the path to the remote service has to let go of it early.
  std::unique_lock<std::mutex> hold(lock_);
  if (!FGeneratorsCursor)
    throw Exception(
        "FGeneratorsCursor is nil. Invalid initialization. Reset Web server and retry.");
  // Compared in code, never placed in an XPath, whatever characters the name holds.
  IXMLCursor::Ref generator = FGeneratorsCursor->Select("Generator");
  while (!generator->Eof() && generator->GetValue("Name") != name) generator->Next();
  if (generator->Eof()) {
    hold.unlock();  // the remote service serialises its own counters
    return RemoteIncValue(name, increment);
  }
  // Answered before the increment is parsed: a GUID generator ignores it and changes nothing in
  // the file.
  if (generator->GetValue("Kind") == "GUID") return platform::automation::NewGUIDText();

  const std::string current = generator->GetValue("Current");
  const int32_t step = XMLUtils::StrToInt(increment);
  // A zero step reads the counter without writing the file.
  if (step == 0) return current;
  int64_t moved = 0;
  // Counted in 64 bits although the step is 32-bit: "2147483647" with a step of 1 gives
  // "2147483648". A Current that is not a number throws from the parse, before anything is
  // changed.
  if (__builtin_add_overflow(XMLUtils::StrToInt64(current), int64_t{step}, &moved))
    throw Exception("IncValue - Generator " + std::string(name) + " would leave its range");
  const std::string value = std::to_string(moved);
  SaveCurrent(*generator, value);
  return value;
}

// Callers must hold lock_, since this changes and writes the document that all counters share. The
// whole document is saved each time, not just the one counter.
void TZOLTGenerator::SaveCurrent(IXMLCursor& generator, const std::string& value) {
  const std::string current = generator.GetValue("Current");
  generator.SetValue("Current", value);
  try {
    // The document goes to a temporary name that ReplaceFile supplies, not straight onto the
    // generator file.
    XMLUtils::ReplaceFile(fileName_, [&](const std::string& temporaryName) {
      FGeneratorsCursor->Save(temporaryName);
    });
  } catch (const Exception& e) {
    // Puts the old number back in the document. Otherwise the next call in file mode would count
    // on from a value that was never saved or returned.
    generator.SetValue("Current", current);
    const std::string message =
        "IncValue - Cannot save generator file " + fileName_ + " - " + e.Message();
    if (TraceErrorOn) TraceError(TraceLog.load(), nullptr, kCategory, message);
    throw Exception(message);
  }
}

std::string TZOLTGenerator::RemoteIncValue(std::string_view name, std::string_view increment) {
  // FileIncValue also comes here for a name its file lacks; without a URL that gives an empty
  // text.
  if (remoteURL_.empty()) return {};
  TXMLHTTP http;
  // Bounds both the connection and a service that stops answering: the caller holds a
  // collection meanwhile.
  http.ConnectTimeout = static_cast<uint32_t>(remoteTimeout_.count());
  // Built outside the try, so a malformed format raises its own conversion error and is not
  // reported as a service that did not answer.
  const std::string url = FormatURL(remoteURL_, name, increment);
  std::string body;
  try {
    body = http.Get(url);
  } catch (const std::exception& e) {
    throw Exception("IncValue - The counter service " + url + " did not answer: " + e.what());
  }
  // 64-bit, as the file mode counts: a service's counter goes on past 2^31.
  bool valid = true;
  try {
    // An answer of -1 counts as a failure, just as a body that is not a number does.
    valid = XMLUtils::StrToInt64(body) != -1;
  } catch (const std::exception&) {
    valid = false;
  }
  if (!valid) throw Exception("IncValue returned invalid result\r\n" + body);
  // The service's text is returned as received; the parsed number served only as a test.
  return body;
}

// ---------------------------------------------------------------------------------------------
// TGenID

void TGenID::PrepareFromDOMElement(const IXMLCursor::Ref& node) {
  XMLGram::LogFailure(*this, "TGenID.PrepareFromDOMElement - Name=", [&] {
    // The base class reads the node first, then the fields are read from the same node.
    TXMLInstruction::PrepareFromDOMElement(node);
    ReadFieldsFromDOMElement(node);
  });
}

void TGenID::ReadFieldsFromDOMElement(const IXMLCursor::Ref& node) {
  XMLGram::LogFailure(*this, "TGenID.ReadFieldsFromDOMElement - Name=", [&] {
    // Emptied first, so that preparing the instruction again does not list its fields twice.
    FieldNames.Clear();
    const IXMLCursor::Ref fields = node->Select("Fields/Field");
    for (; !fields->Eof(); fields->Next()) {
      const std::string name = XMLInstruction::GetElementValue(*fields, "Name");
      FieldNames.Add(name);
      // FieldNames keeps the order of the fields, while Generators maps each field name to the
      // generator that fills it.
      Generators.SetValues(name, XMLInstruction::GetElementValue(*fields, "Generator"));
    }
  });
}

void TGenID::DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                       const IXMLCursor::Ref& output) {
  for (int i = 0; i < FieldNames.Count(); ++i) {
    Stats.CountFetches(1);
    const std::string& name = FieldNames.Strings(i);
    // Each id is stored in the context under its field name. This comes before the base class's
    // processing, which can then already read the ids.
    context->SetValue(name, ZOLTGenID::NextValue(Generators.Values(name)));
  }
  TXMLInstruction::DoProcess(context, input, output);
}

// --- The generator's dispatch side

namespace {

class IZOLTGeneratorScript : public platform::automation::IDispatch {
 public:
  ZOLT_DISPATCH_FROM_TABLE
  virtual std::string IncValue(std::string_view name, std::string_view increment) = 0;
  virtual std::string NextValue(std::string_view name) = 0;
};

const XMLDispatch::TDispatchTable<IZOLTGeneratorScript>& GeneratorTable() {
  // A static local is built once, at the first call, and the language guards that against
  // concurrent threads. The names given here are the ones the methods are bound to.
  static const XMLDispatch::TDispatchTable<IZOLTGeneratorScript> table(
      "IZOLTGenerator", {XMLDispatch::Bind<&IZOLTGeneratorScript::IncValue>("IncValue"),
                         XMLDispatch::Bind<&IZOLTGeneratorScript::NextValue>("NextValue")});
  return table;
}

class TZOLTGeneratorScript final
    : public platform::automation::TInterfacedObject<IZOLTGeneratorScript> {
 public:
  explicit TZOLTGeneratorScript(IZOLTGenerator* generator) : generator_(generator) {}
  std::string IncValue(std::string_view name, std::string_view increment) override {
    return generator_->IncValue(name, increment);
  }
  std::string NextValue(std::string_view name) override { return generator_->NextValue(name); }

 private:
  // A counted reference: the generator stays alive as long as a script object that forwards to it.
  platform::automation::Ref<IZOLTGenerator> generator_;
};

}  // namespace

ZOLT_DISPATCH_DEFINE(IZOLTGeneratorScript, GeneratorTable)

platform::automation::Ref<platform::automation::IDispatch> ZOLTGenID::ScriptObject(
    IZOLTGenerator* generator) {
  // Null stays null, so the ZOLTGenerator adapter gets no target instead of a script object with
  // nothing behind it.
  if (generator == nullptr) return nullptr;
  return MakeRef<TZOLTGeneratorScript>(generator);
}

}  // namespace zolt
