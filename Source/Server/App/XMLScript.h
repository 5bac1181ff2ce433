#pragma once
// IXMLScript and TXMLScript: the host of one script engine for an application's event
// handlers, hooks and module methods. It loads script files into named modules of the engine,
// adds the framework's objects that scripts see, runs a module's procedures with an argument
// array under a time limit, and reloads all its files when one of them changes on disk.
//
// JavaScript is the one script language: "JScript" and "JavaScript" (any case) run; any other
// name fails in Initialize. Scripts see the language's built-ins and the added objects, nothing
// else (no ActiveXObject). Run passes its argument array by reference: a procedure gets the
// elements as its parameters and the array itself as `this`, and what it assigns to an element
// (`this[0] = "réglé"`) is in the caller's array after the run.
//
// Errors follow the re-raise convention: AddCode adds the context line "TXMLScript.AddCode -
// Language=... ModuleName=... MethodName=... FileName=..."; Run passes the engine's errors
// (EScriptError, EScriptTimeout) unchanged. A host belongs to one collection and is used by one
// thread at a time; it takes no lock.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Source/Core/WideStrings.h"
#include "platform/automation/Dispatch.h"
#include "platform/automation/Ref.h"
#include "platform/script/ScriptEngine.h"

namespace zolt {

class IXMLScript : public platform::automation::IInterface {
 public:
  static constexpr std::string_view kIdentifier = "{B9AB65B1-269B-4C3E-9E86-1E9172E93321}";

  // Makes sure that fileName is loaded into the engine module moduleName: a new file is read
  // and its code added; a known file is loaded again (with every other file, after a rebuild of
  // the engine) only when file watching is on and it changed on disk. methodName only names the
  // call in the error context. Raises "Script engine has not been initialized" before
  // Initialize.
  virtual void AddCode(std::string_view moduleName, std::string_view methodName,
                       const std::string& fileName) = 0;
  // With an engine, defines object under name in every module, its members as globals too;
  // without one, nothing.
  virtual void AddObject(std::string_view name, platform::automation::IDispatch* object) = 0;
  // Runs the procedure of the module with the arguments, by reference, and drops its result.
  // Raises "ModuleName cannot be blank" and "Can't find ScriptModule."; the engine's errors
  // pass, and arguments then stay as given.
  virtual void Run(std::string_view moduleName, std::string_view procedureName,
                   std::vector<platform::automation::TVariant>& arguments) = 0;
  // The language of the engine, the one set for the next Initialize while there is none.
  virtual std::string GetLanguage() const = 0;
  // True while file watching (CheckFileAgeOn) is off; else whether every loaded file still has
  // the last-write time it had when it was loaded.
  virtual bool IsUpToDate() const = 0;
  // Creates the engine for the language (after releasing one there was), with the time limit
  // of the init parameter ZOLT_ScriptTimeOut: milliseconds (a negative value: none), 30000 when
  // it is no integer, the engine's own 10000 when it is empty.
  virtual void Initialize() = 0;
  // Always false: nothing sets it.
  virtual bool GetActive() const = 0;
  // The language of the next Initialize.
  virtual void SetLanguage(std::string_view language) = 0;
  // Releases the engine and forgets its modules and objects; the files and their times stay.
  virtual void Reset() = 0;
};

class TXMLScript : public platform::automation::TInterfacedObject<IXMLScript> {
 public:
  TXMLScript();

  void AddCode(std::string_view moduleName, std::string_view methodName,
               const std::string& fileName) override;
  void AddObject(std::string_view name, platform::automation::IDispatch* object) override;
  void Run(std::string_view moduleName, std::string_view procedureName,
           std::vector<platform::automation::TVariant>& arguments) override;
  std::string GetLanguage() const override { return Language; }
  bool IsUpToDate() const override;
  void Initialize() override;
  bool GetActive() const override { return Active; }
  void SetLanguage(std::string_view language) override { Language = language; }
  void Reset() override;

  // The time limit of the engine; none without one.
  std::chrono::milliseconds GetTimeout() const;

  // The files loaded so far, each with its last-write time (file time) as Data; by the list's
  // case-insensitive rule.
  TWideStrings Files;
  bool Active = false;
  std::string Language;
  std::unique_ptr<platform::script::TScriptEngine> Engine;
  // The engine modules made so far.
  TWideStrings Modules;

 protected:
  ~TXMLScript() override;

 private:
  struct TObjectEntry {
    std::string Name;
    platform::automation::Ref<platform::automation::IDispatch> Object;
  };

  // Reads the file of Files[index] and adds its code to its module, making the module first.
  void LoadFile(int index);
  // A new engine with the objects of the old one and every file back in its own module.
  void Rebuild();

  std::vector<std::string> fileModules_;  // the module of each file of Files, by index
  std::vector<TObjectEntry> objects_;     // added to the present engine, in order
};

}  // namespace zolt
