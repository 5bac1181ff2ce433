/*
 * Keeps one JavaScript engine in step with a list of script files and runs procedures in it. Files
 * and fileModules_ are parallel lists that outlive an engine, while Engine, Modules and objects_
 * belong together and are replaced or cleared together. Initialize must come before AddCode, which
 * loads a new file and, with file watching on, answers a changed one with Rebuild. Rebuild replays
 * the kept objects and files into a new engine, and Run looks a module up by name and calls into
 * it.
 */
#include "Source/Server/App/XMLScript.h"

#include <algorithm>

#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsText.h"
#include "Source/Server/App/XMLApp.h"
#include "platform/os/AsciiCase.h"

namespace zolt {

using platform::automation::IDispatch;
using platform::automation::TVariant;
using platform::script::TScriptEngine;

namespace {

// The time limit when ZOLT_ScriptTimeOut holds something that is no integer.
constexpr int kInvalidTimeoutMs = 30000;

bool IsJavaScript(std::string_view language) {
  return platform::os::SameAsciiText(language, "JScript") ||
         platform::os::SameAsciiText(language, "JavaScript");
}

std::string ScriptTimeOutParam() {
  // Without an application there is no parameter to read, and the empty result leaves the engine's
  // own time limit in force.
  if (XMLApplication == nullptr) return {};
  return XMLApplication->GetInitParams()->GetValue("ZOLT_ScriptTimeOut");
}

}  // namespace

TXMLScript::TXMLScript() = default;

TXMLScript::~TXMLScript() = default;

void TXMLScript::Initialize() {
  // Checked before anything is replaced, so an unsupported language leaves the present engine,
  // modules and objects as they were.
  if (!IsJavaScript(Language))
    throw Exception("Script language \"" + Language +
                    "\" is not supported; only JScript scripts run here");
  auto engine = std::make_unique<TScriptEngine>();
  if (const std::string timeout = ScriptTimeOutParam(); !timeout.empty())
    engine->SetTimeout(
        std::chrono::milliseconds(XMLUtils::StrToIntDef(timeout, kInvalidTimeoutMs)));
  Engine = std::move(engine);
  Modules.Clear();
  objects_.clear();
}

void TXMLScript::Reset() {
  Engine.reset();
  Modules.Clear();
  objects_.clear();
}

std::chrono::milliseconds TXMLScript::GetTimeout() const {
  return Engine ? Engine->Timeout() : std::chrono::milliseconds(0);
}

void TXMLScript::AddObject(std::string_view name, IDispatch* object) {
  if (!Engine) return;
  const std::string key(name);
  Engine->AddObject(key, object, true);
  // The list lets Rebuild define the same objects again, and its Ref keeps each one alive until
  // then. A name added twice keeps its place in the order and takes the new object.
  const auto same = std::find_if(objects_.begin(), objects_.end(),
                                 [&](const TObjectEntry& entry) { return entry.Name == key; });
  if (same != objects_.end())
    same->Object = object;
  else
    objects_.push_back({key, object});
}

void TXMLScript::AddCode(std::string_view moduleName, std::string_view methodName,
                         const std::string& fileName) {
  try {
    if (!Engine) throw Exception("Script engine has not been initialized");
    if (const int index = Files.IndexOf(fileName); index < 0) {
      const int added = Files.AddData(fileName, 0);
      // AddData decides where the file goes in the list, so its module name is inserted at the
      // same index. Appending it instead could pair files with the wrong modules.
      fileModules_.insert(fileModules_.begin() + added, std::string(moduleName));
      LoadFile(added);
    } else if (XMLCursor::CheckFileAgeOn && Files.Data(index) != XMLUtils::FileAge64(fileName)) {
      // The whole engine is replaced because evaluating the changed file again would leave
      // definitions that it no longer contains in the module.
      Rebuild();
    }
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLScript.AddCode - Language=" + Language +
                             " ModuleName=" + std::string(moduleName) +
                             " MethodName=" + std::string(methodName) + " FileName=" + fileName);
  }
}

void TXMLScript::LoadFile(int index) {
  const std::string fileName = Files.Strings(index);
  // The time is taken before the text is read. If the file changes in between, the stored time is
  // the older one and the next check still sees a change.
  Files.SetData(index, XMLUtils::FileAge64(fileName));
  const std::string code = XMLUtils::ReadStringFromFile(fileName);
  const std::string& moduleName = fileModules_[static_cast<size_t>(index)];
  int module = Engine->FindModule(moduleName);
  // Several files may share a module: the first one makes it, and the code of the others is added
  // to it.
  if (Modules.IndexOf(moduleName) < 0) {
    module = Engine->AddModule(moduleName);
    Modules.Add(moduleName);
  }
  try {
    Engine->Eval(module, code, fileName);
  } catch (const platform::script::EScriptError& e) {
    XMLUtils::Reraise(e, e.Message());
  }
}

void TXMLScript::Rebuild() {
  // Moved out first, because Reset empties objects_. The objects go back before the files, so code
  // that runs while a file is being loaded can already use them.
  const std::vector<TObjectEntry> objects = std::move(objects_);
  Reset();
  Initialize();
  for (const TObjectEntry& entry : objects) AddObject(entry.Name, entry.Object.get());
  for (int i = 0; i < Files.Count(); ++i) LoadFile(i);
}

bool TXMLScript::IsUpToDate() const {
  if (!XMLCursor::CheckFileAgeOn) return true;
  for (int i = 0; i < Files.Count(); ++i)
    if (Files.Data(i) != XMLUtils::FileAge64(Files.Strings(i))) return false;
  return true;
}

void TXMLScript::Run(std::string_view moduleName, std::string_view procedureName,
                     std::vector<TVariant>& arguments) {
  if (moduleName.empty()) throw Exception("ModuleName cannot be blank");
  // A missing engine gives -1 and so raises the same error as an unknown module.
  const int module = Engine ? Engine->FindModule(moduleName) : -1;
  if (module < 0) throw Exception("Can't find ScriptModule.");
  Engine->Run(module, std::string(procedureName), arguments);
}

}  // namespace zolt
