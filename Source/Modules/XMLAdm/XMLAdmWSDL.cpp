// The WSDL writer: the selection of the described services and the nested writers of the
// types, messages and operations.

#include "Source/Modules/XMLAdm/XMLAdmWSDL.h"

#include "Source/Modules/XMLAdm/XMLAdmInternal.h"

#include <functional>
#include <utility>

#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLUtilsPaths.h"
#include "Source/Core/XMLUtilsText.h"
#include "Source/Server/App/XMLComponent.h"
#include "Source/Server/App/XMLModule.h"
#include "platform/os/Unicode.h"

namespace zolt::XMLAdmWSDL {

namespace {

using platform::automation::MakeRef;

// The service descriptions of module, on a selection of their own: the module's selection
// keeps its position for the collection that may be serving a request with it.
IXMLCursor::Ref DescriptionsOf(const TXMLModule& module) {
  // Null stands for a module without loaded descriptions; ServiceDescription and ForEachPublished
  // both test for it and then describe nothing.
  if (!module.XMLServices) return nullptr;
  const IXMLCursor::Ref root = module.XMLServices->RootCursor();
  // The absolute path takes the XMLService elements directly under the root element, whatever that
  // root is called, and ignores deeper ones.
  return root ? root->Select("/*/XMLService") : nullptr;
}

// The Name child of each Param under path of description, in order.
std::vector<std::string> ParamNames(const IXMLCursor& description, const char* path) {
  // The order is kept because it becomes the order of the message parts in rpc style and of the
  // sequence's elements in document style.
  std::vector<std::string> names;
  const IXMLCursor::Ref params = description.Select(path);
  for (params->First(); !params->Eof(); params->Next()) names.push_back(params->GetValue("Name"));
  return names;
}

// The instance's name as the NCName that the names of the description's parts must be: accented
// letters without their accents, every other character but an ASCII letter, a digit and '_' as
// '_', and '_' before a name that would start with a digit ("Boutique d'été" gives
// Boutique_d_ete).
std::string NCNameOf(const std::string& instance) {
  std::string name;
  platform::os::ForEachCodePoint(XMLUtils::RemoveAccents(instance), [&](size_t, size_t, int32_t c) {
    // The range test has to come before the narrowing cast: code point 0x10041 would be cut to
    // 0x0041 and pass as the letter A. Working by code point also gives one '_' for a character of
    // several UTF-8 bytes, not one for each byte.
    name += c > 0 && c < 0x80 && XMLUtils::IsIdentChar(static_cast<char16_t>(c))
                ? static_cast<char>(c)
                : '_';
    return true;
  });
  // "2shop" becomes "_2shop". An empty instance name stays empty, so the names built from it are
  // then only their suffixes, such as PortType.
  if (!name.empty() && name.front() >= '0' && name.front() <= '9') name.insert(0, "_");
  return name;
}

// Builds one description in memory and is meant for a single call of Write. The described services
// are walked twice through ForEachDescribed, first for the messages and then for the operations,
// so both passes see the same selection and each tns: reference of an operation has its message.
// The request is held by reference and must outlive the writer.
class TWSDLWriter {
 public:
  TWSDLWriter(IXMLCollection2* collection, const TWSDLRequest& request)
      : collection_(collection),
        request_(request),
        document_(request.BindingStyle == "document"),
        base_("http://" + request.Host + request.ScriptName),
        tns_(base_ + "/wsdl") {}

  // Appends the children of definitions in the order types, message, portType, binding, service.
  // The selection's exceptions leave from here before any text exists, so a caller gets either a
  // whole description or none.
  std::string Write() {
    const std::string instance = NCNameOf(request_.Instance);
    doc_ = MakeRef<TXMLCursor>();
    definitions_ = doc_->AppendChild("definitions", "");
    definitions_->SetAttribute("name", instance);
    definitions_->SetAttribute("targetNamespace", tns_);
    definitions_->SetAttribute("xmlns:tns", tns_);
    definitions_->SetAttribute("xmlns:soap", kSoapNamespace);
    definitions_->SetAttribute("xmlns:xsd", kXSDNamespace);

    // This step must precede WriteMessages, which in document style appends an element to schema_
    // for each message. In rpc style schema_ can stay null, as the rpc branch of
    // WriteServiceMessages doesn't touch it.
    if (document_)
      schema_ = AppendSchema();
    else
      WriteRpcTypes();
    WriteMessages();

    const IXMLCursor::Ref portType = definitions_->AppendChild("portType", "");
    portType->SetAttribute("name", instance + "PortType");
    // The port type and the binding are both created before either is filled, so that
    // WriteOperations can add each service to the two in one pass. Their names share the instance
    // prefix because the tns: references below have to match them: for Shop, the port ShopPort
    // names ShopBinding, which names ShopPortType.
    const IXMLCursor::Ref binding = definitions_->AppendChild("binding", "");
    binding->SetAttribute("name", instance + "Binding");
    binding->SetAttribute("type", "tns:" + instance + "PortType");
    const IXMLCursor::Ref soapBinding = binding->AppendChild("soap:binding", "");
    soapBinding->SetAttribute("style", document_ ? "document" : "rpc");
    soapBinding->SetAttribute("transport", kSoapHttpTransport);
    WriteOperations(*portType, *binding);

    const IXMLCursor::Ref service = definitions_->AppendChild("service", "");
    service->SetAttribute("name", instance + "Service");
    // Free text, so it shows the instance name as configured and not its NCName form.
    service->AppendChild("documentation",
                         "Provides access to all XMLServices defined in " + request_.Instance);
    const IXMLCursor::Ref port = service->AppendChild("port", "");
    port->SetAttribute("name", instance + "Port");
    port->SetAttribute("binding", "tns:" + instance + "Binding");
    port->AppendChild("soap:address", "")->SetAttribute("location", base_);

    // The default namespace goes in after serialising, as a change to the text; the cursor tree
    // never holds it.
    return AddDefaultNamespace(doc_->XML());
  }

 private:
  using TVisit = std::function<void(const IXMLCursor& description)>;

  // Each call adds a types element of its own. Write reaches this at most once per document,
  // either directly or through WriteRpcTypes.
  IXMLCursor::Ref AppendSchema() {
    const IXMLCursor::Ref schema =
        definitions_->AppendChild("types", "")->AppendChild("xsd:schema", "");
    schema->SetAttribute("targetNamespace", tns_);
    return schema;
  }

  // The named service's component and its owner module, with the selection's errors.
  const TXMLModule& ServiceModule(const TCustomXMLComponent** action = nullptr) const {
    const std::string& name = request_.XMLService;
    // The component is looked up in the collection by name, and its owner must be a TXMLModule; a
    // null owner or one of another class ends in the second error.
    TComponent* component = collection_->GetComponent(name);
    if (component == nullptr) throw Exception("Cannot found XMLService " + name);
    const auto* module = dynamic_cast<const TXMLModule*>(component->Owner());
    if (module == nullptr) throw Exception("XMLModule is nil for " + name);
    // Stays null when the component is not a TCustomXMLComponent; WriteRpcTypes then takes the
    // module's folder instead of the action's.
    if (action != nullptr) *action = dynamic_cast<const TCustomXMLComponent*>(component);
    return *module;
  }

  // The named service's description: the first of its module's whose Name matches without
  // regard to case; null when the module describes no such service.
  IXMLCursor::Ref ServiceDescription(const TXMLModule& module) const {
    const IXMLCursor::Ref descriptions = DescriptionsOf(module);
    if (!descriptions) return nullptr;
    const std::string wanted = WideUpperCase(request_.XMLService);
    for (descriptions->First(); !descriptions->Eof(); descriptions->Next())
      if (WideUpperCase(descriptions->GetValue("Name")) == wanted) {
        // A selection holding just the matching element, so the caller's cursor doesn't run on
        // into the module's other services. First puts it on that element before it is returned.
        const IXMLCursor::Ref found = descriptions->Select(".");
        found->First();
        return found;
      }
    return nullptr;
  }

  // Calls visit for every described service, in the order of the selection.
  void ForEachDescribed(const TVisit& visit) const {
    // Without a collection nothing is visited, but Write still produces the frame of port type,
    // binding and service. A service name takes precedence over a module name when the request has
    // both.
    if (collection_ == nullptr) return;
    if (!request_.XMLService.empty()) {
      // The Scope is not looked at here. A service that exists but has no description is passed
      // over without an error, unlike an unknown name, for which ServiceModule throws.
      if (const IXMLCursor::Ref found = ServiceDescription(ServiceModule())) visit(*found);
    } else if (!request_.XMLModule.empty()) {
      const TXMLModule* module = collection_->GetModule(request_.XMLModule);
      if (module == nullptr) throw Exception("Cannot found XMLModule " + request_.XMLModule);
      ForEachPublished(*module, visit);
    } else {
      // Entries that are not a TXMLModule are skipped, since only that class has descriptions to
      // read.
      for (int i = 0; i < collection_->GetModuleCount(); ++i)
        if (const auto* module = dynamic_cast<const TXMLModule*>(collection_->GetModuleNo(i)))
          ForEachPublished(*module, visit);
    }
  }

  static void ForEachPublished(const TXMLModule& module, const TVisit& visit) {
    // The visitor gets the loop's own cursor, which stands on the element only until the next
    // step; it must copy what it needs and not keep the reference.
    const IXMLCursor::Ref descriptions = DescriptionsOf(module);
    if (!descriptions) return;
    for (descriptions->First(); !descriptions->Eof(); descriptions->Next())
      if (WideUpperCase(descriptions->GetValue("Scope")) == "PUBLISHED") visit(*descriptions);
  }

  // Rpc style: a schema only for a named service whose description names an XSD file.
  void WriteRpcTypes() {
    // The null test is needed because ServiceModule uses the collection unchecked.
    if (request_.XMLService.empty() || collection_ == nullptr) return;
    const TCustomXMLComponent* action = nullptr;
    const TXMLModule& module = ServiceModule(&action);
    const IXMLCursor::Ref description = ServiceDescription(module);
    if (!description || description->GetValue("XSD").empty()) return;
    schema_ = AppendSchema();
    // The file name in XSD is relative to the action's folder, or to the module's when the
    // component gave no action.
    WriteResponseSchema(*description, action != nullptr ? action->XMLPath() : module.XMLPath());
  }

  // The schema file of description, with the response element of the named service inserted
  // before its first element declaration, merged into the schema.
  void WriteResponseSchema(const IXMLCursor& description, const std::string& folder) {
    // The file is loaded into a document of its own, so inserting the response element changes
    // neither the file nor the module's descriptions.
    const IXMLCursor::Ref xsd = MakeRef<TXMLCursor>();
    xsd->Load(XMLUtils::CombinePath(folder, description.GetValue("XSD")));
    // Children are compared by their written name, so the prefix need not be known to XPath.
    const IXMLCursor::Ref children = xsd->Select("*");
    // Stops on the first element declaration or at the end. At the end there is nothing to insert
    // before, so the response element is appended as the last child.
    for (children->First(); !children->Eof() && children->NodeName() != "xsd:element";)
      children->Next();
    const IXMLCursor::Ref response = children->Eof() ? xsd->AppendChild("xsd:element", "")
                                                     : children->InsertBefore("xsd:element", "");
    // Named after the described service, as the response message's part refers to it, not
    // after the request's spelling of the name.
    response->SetAttribute("name", description.GetValue("Name") + "Response");
    response->AppendChild("xsd:complexType", "");
    // node() also takes comments and text between the declarations, where * would take elements
    // only.
    schema_->AppendXMLCursor(xsd->Select("node()"));
  }

  void WriteMessages() {
    ForEachDescribed([this](const IXMLCursor& description) { WriteServiceMessages(description); });
  }

  // Writes the request and response messages, which are both present even without parameters
  // because the operation refers to both. For a service GetOrder with the inputs Id and Lang, rpc
  // style gives the message GetOrder two parts, Id and Lang, each an xsd:string. Document style
  // gives it one part, Request, that points to the schema element tns:GetOrder, whose sequence
  // holds Id and Lang.
  void WriteServiceMessages(const IXMLCursor& description) {
    const std::string name = description.GetValue("Name");
    const std::vector<std::string> inputs = ParamNames(description, "InputParams/Param");
    const std::vector<std::string> outputs = ParamNames(description, "OutputParams/Param");
    const IXMLCursor::Ref request = Message(name);
    const IXMLCursor::Ref response = Message(name + "Response");
    if (document_) {
      Part(*request, "Request", "element", "tns:" + name);
      WriteElementType(name, inputs);
      Part(*response, "Response", "element", "tns:" + name + "Response");
      WriteElementType(name + "Response", outputs);
      return;
    }
    // The Response part further down is for a named service without output parameters but with an
    // XSD file. WriteRpcTypes has by then written the element it refers to, as it tests the same
    // service name and XSD value.
    for (const std::string& param : inputs) Part(*request, param, "type", "xsd:string");
    for (const std::string& param : outputs) Part(*response, param, "type", "xsd:string");
    if (outputs.empty() && !request_.XMLService.empty() && !description.GetValue("XSD").empty())
      Part(*response, "Response", "element", "tns:" + name + "Response");
  }

  IXMLCursor::Ref Message(const std::string& name) {
    const IXMLCursor::Ref message = definitions_->AppendChild("message", "");
    message->SetAttribute("name", name);
    return message;
  }

  // The kind is the attribute that carries the value: "element" refers to a schema element, "type"
  // to a schema type.
  static void Part(IXMLCursor& message, const std::string& name, const char* kind,
                   const std::string& value) {
    const IXMLCursor::Ref part = message.AppendChild("part", "");
    part->SetAttribute("name", name);
    part->SetAttribute(kind, value);
  }

  // Needs schema_, so it is called in document style only. Without parameters the sequence is
  // written empty, which still gives the message part an element to refer to.
  void WriteElementType(const std::string& name, const std::vector<std::string>& params) {
    const IXMLCursor::Ref element = schema_->AppendChild("xsd:element", "");
    element->SetAttribute("name", name);
    const IXMLCursor::Ref sequence =
        element->AppendChild("xsd:complexType", "")->AppendChild("xsd:sequence", "");
    for (const std::string& param : params) {
      const IXMLCursor::Ref child = sequence->AppendChild("xsd:element", "");
      child->SetAttribute("name", param);
      child->SetAttribute("type", "xsd:string");
    }
  }

  void WriteOperations(IXMLCursor& portType, IXMLCursor& binding) {
    ForEachDescribed([&](const IXMLCursor& description) {
      WriteServiceOperations(portType, binding, description.GetValue("Name"));
    });
  }

  // The same operation name goes into the port type and the binding, since WSDL matches the two by
  // name. The messages are referred to by the names that WriteServiceMessages gave them.
  void WriteServiceOperations(IXMLCursor& portType, IXMLCursor& binding, const std::string& name) {
    const IXMLCursor::Ref operation = portType.AppendChild("operation", "");
    operation->SetAttribute("name", name);
    operation->AppendChild("input", "")->SetAttribute("message", "tns:" + name);
    operation->AppendChild("output", "")->SetAttribute("message", "tns:" + name + "Response");

    const IXMLCursor::Ref bound = binding.AppendChild("operation", "");
    bound->SetAttribute("name", name);
    bound->AppendChild("soap:operation", "")->SetAttribute("soapAction", name);
    // Requests and responses are encoded alike, so both directions get the same body.
    for (const char* direction : {"input", "output"}) {
      const IXMLCursor::Ref body = bound->AppendChild(direction, "")->AppendChild("soap:body", "");
      body->SetAttribute("use", document_ ? "literal" : "encoded");
      body->SetAttribute("namespace", tns_);
      body->SetAttribute("encodingStyle", kSoapEncoding);
    }
  }

  IXMLCollection2* collection_;
  const TWSDLRequest& request_;
  bool document_;
  // Must stay declared before tns_: members are initialised in declaration order, and tns_ is
  // computed from this one.
  std::string base_;
  std::string tns_;
  IXMLCursor::Ref doc_;
  IXMLCursor::Ref definitions_;
  IXMLCursor::Ref schema_;
};

}  // namespace

// The instance name comes from the caller because it is an init parameter of the application and
// not a context value.
TWSDLRequest TWSDLRequest::FromContext(const IXMLContext& context, std::string instance) {
  TWSDLRequest request;
  request.Instance = std::move(instance);
  request.Host = context.GetValue("ZOLT_Host");
  request.ScriptName = context.GetValue("ZOLT_ScriptName");
  request.XMLService = context.GetValue("XMLService");
  request.XMLModule = context.GetValue("XMLModule");
  request.BindingStyle = context.GetValue("BindingStyle");
  return request;
}

std::string BuildWSDL(IXMLCollection2* collection, const TWSDLRequest& request) {
  // The writer lives only for this expression, so its reference to request can't outlast the
  // caller's object.
  return TWSDLWriter(collection, request).Write();
}

std::string AddDefaultNamespace(const std::string& text) {
  const std::string declaration = std::string("xmlns:xsd=\"") + kXSDNamespace + "\"";
  const std::string replacement = declaration + " xmlns=\"" + kWSDLNamespace + "\"";
  std::string result;
  size_t from = 0;
  // The search goes on in the source text behind the declaration just found, never in the
  // replacement, which contains the declaration itself and would match again without end. With two
  // declarations the loop runs twice, and the rest after the second is appended below; with none,
  // the text comes back unchanged.
  for (size_t at = text.find(declaration); at != std::string::npos;
       at = text.find(declaration, from)) {
    result.append(text, from, at - from).append(replacement);
    from = at + declaration.size();
  }
  return result.append(text, from, std::string::npos);
}

}  // namespace zolt::XMLAdmWSDL

// --- The console's action

namespace zolt {

void TdmdXMLAdm::WSDLBeforeXMLService(IXMLService*, bool& Handled) {
  const platform::automation::Ref<IXMLRequest2> request = GetXMLRequest();
  IXMLContext& context = *GetContext();
  TXMLCollectionPool& pool =
      XMLAdm::RequirePool(context.GetValue("ZOLT_Pool"), "TdmdXMLAdm.WSDLBeforeXMLService");
  // This reference keeps the collection held while BuildWSDL works with the bare pointer. It is
  // null for a pool without collections.
  const platform::automation::Ref<IXMLCollection2> collection = XMLAdm::FirstCollection(pool);
  const std::string instance = XMLAdm::Application().GetInitParams()->GetValue("ZOLT_InstanceName");
  const std::string text = XMLAdmWSDL::BuildWSDL(
      collection.get(), XMLAdmWSDL::TWSDLRequest::FromContext(context, instance));
  // The response is touched only after the text is complete, so an exception from the pool lookup
  // or the writer leaves the content type, the content and Handled as they were.
  request->SetContentType("text/xml");
  request->SetContent(text);
  Handled = true;
}

}  // namespace zolt
