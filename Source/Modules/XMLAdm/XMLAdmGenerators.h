#pragma once
// The description generators of the administration console: they write a module's service
// description file (Module.XMLServices.xml) and query description file (Module.Queries.xml)
// from the components of a module loaded in a running pool, and register both in the
// application's module registry (the file that the main configuration file imports under
// NodePath "/XMLModules"). The collection loader reads these files back as they are written.
//
// Every file is written to a temporary file beside it and renamed over it, so a reader never
// sees half a file. All operations that load, change or save the registry or the description
// files run under GeneratorLock(), one lock for the process, so two generator requests never
// interleave their writes of the same registry. The module's components are only read.
//
// Errors are zolt::Exception with the console's texts ("Blank XMLModuleName param",
// "Cannot find XMLModule <name>", "Module <name> is not an XMLModule", "Cannot find any main
// configuration file <path>"); load and save errors pass through. Files written before an
// error stay written; the registry is saved only at the end of an action.

#include <mutex>
#include <string>
#include <string_view>

#include "Source/Core/Component.h"
#include "Source/Core/XMLContext.h"
#include "Source/Core/XMLCursor.h"
#include "Source/Server/Collection/XMLCollectionIntf.h"

namespace zolt {
class TXMLModule;
}

namespace zolt::XMLAdmGenerators {

// The lock held around loading, changing and saving the registry and the description files.
std::mutex& GeneratorLock();

// The main configuration file (the program's name with ".xml", then "XMLServer.xml", then
// "Config.xml" in the program's folder), its Import of NodePath "/XMLModules" joined to the
// program's folder as fileName, and that file loaded as modulesDoc (on its root element).
void LoadXMLModulesFile(std::string& fileName, IXMLCursor::Ref& modulesDoc);

// Registers the description file of node ("XMLServices" or "Queries") for module in
// modulesDoc (an XMLModule with Name and XMLPath is added when the module has none, an Import
// when the module has none of NodePath "/<node>"), points the Import's HRef at
// "<module>.<node>.xml" and gives the file's full name in the program's folder.
void GetModuleImportFileName(IXMLCursor& modulesDoc, const TXMLModule& module,
                             std::string& fileName, std::string_view node);

// The module's XMLModule element in modulesDoc (at any depth); null when there is none.
IXMLCursor::Ref FindModuleElement(const IXMLCursor& modulesDoc, std::string_view moduleName);

// Writes Module.XMLServices.xml (one XMLService per action component, in component order) and
// registers it; with generateEvents "1" the services' and the module's event bindings too.
void GenerateXMLServicesFile(const TXMLModule& module, IXMLCursor& modulesDoc,
                             std::string_view generateEvents);
// Writes Module.Queries.xml (one Query per query component, in component order) and
// registers it.
void GenerateQueriesFile(const TXMLModule& module, IXMLCursor& modulesDoc);

// The binding Name -> MethodName under parent's Events (both created when missing); nothing
// for an empty methodName. A non-empty module is written; an empty one empties an existing
// Module.
void AddEventElement(IXMLCursor& parent, std::string_view name, std::string_view methodName,
                     std::string_view script, std::string_view module);
// The binding of component's published event propertyName under eventName, when a handler is
// assigned and is published by the class of the component's owner module (of the component
// itself when it is an unowned module).
void AddEventFromProperty(IXMLCursor& parent, const TComponent& component,
                          std::string_view propertyName, std::string_view eventName);

// Saves document to fileName through a temporary file renamed over it.
void SaveDocument(IXMLCursor& document, const std::string& fileName);

// The four actions, on the collection whose modules they describe (null: a pool without
// collections) and the request's context (XMLModuleName, GenerateEvents, GenerateQueries;
// XMLModule is set by the single-module actions when done).
void GenerateXMLServices(IXMLCollection2* collection, IXMLContext& context);
void GenerateAllXMLServices(IXMLCollection2* collection, IXMLContext& context);
void GenerateQueries(IXMLCollection2* collection, IXMLContext& context);
void GenerateAllQueries(IXMLCollection2* collection);

}  // namespace zolt::XMLAdmGenerators
