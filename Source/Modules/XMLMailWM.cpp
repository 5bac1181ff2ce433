/*
 * Renders a page of the application inside the current request and leaves its HTML and the sender
 * in the context for the mailing component's gram. StaticClass declares two public components and
 * ties their BeforeXMLGram events to the published handlers. The mailing handler checks its input,
 * saves the context, resolves PageURL to a component, fills the context from the URL's query,
 * renders, and restores the context. Its results are written after the restore, because values set
 * between save and restore belong to the rendered page alone.
 */
#include "Source/Modules/XMLMailWM.h"

#include <set>

#include "Source/Core/TraceLog.h"
#include "Source/Core/TraceSwitches.h"
#include "Source/Core/XMLRequest.h"
#include "Source/Core/XMLUtilsText.h"
#include "Source/Modules/XMLModuleUsers.h"
#include "Source/Server/App/XMLApp.h"
#include "Source/Server/App/XMLAppReservedNames.h"
#include "Source/Server/Service/XMLService.h"
#include "platform/automation/Exceptions.h"

namespace zolt {

using ModuleTables::Publish;

// The handler names in the component events must match the names given to Publish, so rename both
// together.
const TXMLModuleClass& TXMLMailWM::StaticClass() {
  static const TXMLModuleClass moduleClass(
      "TXMLMailWM", &TXMLModule::StaticClass(),
      [](TComponent* owner) { return new TXMLMailWM(owner); },
      TComponentTree{{},
                     {},
                     {
                         {&TXMLComponent::StaticClass(),
                          "ZOLT_FormEmailPage",
                          {{"Scope", "scPublic"},
                           {"XSL", "ZOLT_FormEmailPage.xsl"},
                           {"XMLGram", "ZOLT_FormEmailPage.xmlgram"}},
                          {{"BeforeXMLGram", "ZOLT_FormEmailPageBeforeXMLGram"}}},
                         {&TXMLComponent::StaticClass(),
                          "ZOLT_EmailPage",
                          {{"Scope", "scPublic"},
                           {"XMLGram", "ZOLT_EmailPage.xmlgram"},
                           {"NextAction", "ZOLT_InnerRedirect"}},
                          {{"BeforeXMLGram", "ZOLT_EmailPageBeforeXMLGram"}}},
                     }},
      {Publish<&TXMLMailWM::ZOLT_FormEmailPageBeforeXMLGram>("ZOLT_FormEmailPageBeforeXMLGram"),
       Publish<&TXMLMailWM::ZOLT_EmailPageBeforeXMLGram>("ZOLT_EmailPageBeforeXMLGram")});
  return moduleClass;
}

namespace {

constexpr std::string_view kCategory = "TXMLMailWM";

// Example: "a<b", CR LF, "c" becomes "a&lt;b<br>", CR LF, "c". A lone CR or a lone LF is copied
// unchanged.
std::string EscapeComments(const std::string& comments) {
  std::string escaped;
  for (size_t i = 0; i < comments.size(); ++i) {
    const char c = comments[i];
    if (c == '<') {
      escaped += "&lt;";
    } else if (c == '>') {
      escaped += "&gt;";
    } else if (c == '\r' && i + 1 < comments.size() && comments[i + 1] == '\n') {
      escaped += "<br>\r\n";
      // Steps over the LF already written with the "<br>"; without this it would be copied a
      // second time.
      ++i;
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// Puts each name=value piece of query into context as it stands, but never a name that would
// change who the caller is or what the host decides for the request (ZOLT_ByPass would skip the
// page's authorization).
void QueryToContext(IXMLContext& context, std::string_view query) {
  const std::set<std::string> switches =
      XMLApplication != nullptr ? XMLApplication->DataSourceSwitches() : std::set<std::string>();
  size_t position = 0;
  // For "a=1&b" the first piece ends at index 3 and the next starts at 4. The "<=" admits one more
  // pass after a trailing '&' or for an empty query; that piece is empty and sets nothing.
  while (position <= query.size()) {
    const size_t end = query.find('&', position);
    const std::string_view piece =
        query.substr(position, end == std::string_view::npos ? query.npos : end - position);
    const size_t equals = piece.find('=');
    const std::string_view name = piece.substr(0, equals);
    // Only the first '=' splits, so "q=a=b" sets q to "a=b", and a piece without '=' sets its name
    // to an empty value.
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
    if (!piece.empty()) {
      if (XMLModuleUsers::IsIdentityName(name) || XMLApp::IsReservedName(name, switches)) {
        if (TraceWarningOn)
          TraceWarning(TraceLog.load(), nullptr, kCategory,
                       "ZOLT_EmailPage - PageURL value dropped: " + std::string(name));
      } else {
        context.SetValue(name, value);
      }
    }
    if (end == std::string_view::npos) break;
    position = end + 1;
  }
}

}  // namespace

std::string InsertComments(const std::string& page, const std::string& comments) {
  if (XMLModuleUsers::Trim(comments).empty()) return page;
  size_t position = page.find("<!--ZOLT_INSERT_COMMENTS-->");
  // The search is case-sensitive, so a page whose only body tag is written "<BODY" comes back
  // unchanged.
  if (position == std::string::npos) position = page.find("<body");
  if (position == std::string::npos) return page;
  // For the marker this finds its own closing "-->", for "<body" the end of the start tag with its
  // attributes, so the block never lands inside either.
  const size_t close = page.find('>', position);
  if (close == std::string::npos) return page;
  const std::string block =
      "\r\n\r\n<div style=\"background-color: white; color: black; font-family: Verdana, Arial, "
      "Times; font-size: 10pt; width: 100%; padding: 3px; border-style: solid; border-width: "
      "1px; border-color: black\">\r\n" +
      EscapeComments(comments) + "\r\n</div>\r\n<br>\r\n";
  std::string result = page;
  result.insert(close + 1, block);
  return result;
}

std::string TXMLMailWM::InsertComments(const std::string& page) {
  // The qualification is needed: inside the class the plain name finds this one-argument member
  // and hides the namespace function.
  return zolt::InsertComments(page, GetContext()->GetValue("Comments"));
}

void TXMLMailWM::ZOLT_FormEmailPageBeforeXMLGram(IXMLGram*, TDocument, TDocument OutputDoc, bool&) {
  XMLModuleUsers::AppendUsers(*OutputDoc);
}

// The cross-site check, the two required values and the recipient check come before SaveContext,
// so a refusal there has changed nothing and needs no restore.
void TXMLMailWM::ZOLT_EmailPageBeforeXMLGram(IXMLGram*, TDocument, TDocument, bool&) {
  RefuseCrossSiteRequest("TXMLMailWM.ZOLT_EmailPage");
  const auto request = GetXMLRequest();
  const auto context = GetContext();
  const std::string pageURL = context->GetValue("PageURL");
  if (pageURL.empty()) throw Exception("ZOLT_MISSING_PAGEURL");
  const std::string toList = context->GetValue("ToList");
  if (toList.empty()) throw Exception("ZOLT_MISSING_RECIPIENT");
  XMLModuleUsers::CheckRecipients(toList);

  std::string page;
  request->SaveContext();
  try {
    std::string rest = pageURL;
    const std::string scriptName = context->GetValue("ZOLT_ScriptName");
    const size_t found = XMLUtils::ScriptPosition(rest, scriptName);
    // Drops everything through the script name and the one character after it. With script name
    // "/bin/app.dll" (12 characters) found at 0, 13 characters go and "/bin/app.dll/Page?x=1"
    // leaves "Page?x=1". A URL that ends with the script name leaves nothing and fails as a
    // missing action.
    if (found != std::string::npos)
      rest.erase(0, std::min(rest.size(), found + scriptName.size() + 1));
    const size_t question = rest.find('?');
    const std::string action = rest.substr(0, question);
    if (action.empty()) throw Exception("ZOLT_MISSING_ACTION");
    // The cast gives null for an unknown name as well as for a component of another kind, so both
    // end in the same error.
    auto* component = dynamic_cast<TCustomXMLComponent*>(XMLCollection()->GetComponent(action));
    if (component == nullptr) throw Exception("ZOLT_COMPONENT_NOT_FOUND");
    context->SetValue("Action", action);
    context->SetValue("NextAction", action);
    if (question != std::string::npos)
      QueryToContext(*context, std::string_view(rest).substr(question + 1));
    // The page is rendered for this caller only when this caller may see it.
    if (XMLApplication != nullptr)
      XMLApplication->CheckAuthorization(XMLCollection(), component, action, request.get());
    // The HTML goes into a local string, which is why it outlives the restore of the context.
    component->Service().CreateContent(context.get(), page);
  } catch (...) {
    request->RestoreContext();
    throw;
  }
  request->RestoreContext();

  // Must follow the restore: InsertComments reads Comments from the context, and the page's query
  // may have set a value of that name while the page was rendered.
  context->SetValue("ZOLT_Document", InsertComments(page));
  const XMLModuleUsers::TSender sender = XMLModuleUsers::SenderOf(*context);
  context->SetValue("FromEmail", sender.Address);
  context->SetValue("FromName", sender.Name);
  if (context->GetValue("ZOLT_BaseHREF").empty()) context->SetValue("ZOLT_BaseHREF", pageURL);
}

void RegisterXMLMailWM() { TXMLApplication::AddModuleClass(TXMLMailWM::StaticClass()); }

}  // namespace zolt
