/*
 * Builds the text of an instant message that carries a link to a page, and leaves it with the
 * sender in the context for the sending component's gram. The form handler adds the possible
 * recipients to its output. The sending handler refuses cross-site posts, checks recipients and
 * link, takes the sender from SenderOf, and joins sender line, comment and link into
 * ZOLT_Document.
 */
#include "Source/Modules/XMLMessengerWM.h"

#include "Source/Core/XMLUtilsText.h"
#include "Source/Modules/XMLModuleUsers.h"
#include "Source/Modules/XMLSecurityWM.h"
#include "Source/Server/App/XMLApp.h"
#include "platform/automation/Exceptions.h"
#include "platform/os/RegionalSettings.h"

namespace zolt {

using ModuleTables::Publish;

// The event entries refer to the handlers by the names passed to Publish below, so the two must
// stay the same.
const TXMLModuleClass& TXMLMessengerWM::StaticClass() {
  static const TXMLModuleClass moduleClass(
      "TXMLMessengerWM", &TXMLModule::StaticClass(),
      [](TComponent* owner) { return new TXMLMessengerWM(owner); },
      TComponentTree{{},
                     {},
                     {
                         {&TXMLComponent::StaticClass(),
                          "ZOLT_FormIMPage",
                          {{"Scope", "scPublic"},
                           {"XSL", "ZOLT_FormIMPage.xsl"},
                           {"XMLGram", "ZOLT_FormIMPage.xmlgram"}},
                          {{"AfterXMLGram", "ZOLT_FormIMPageAfterXMLGram"}}},
                         {&TXMLComponent::StaticClass(),
                          "ZOLT_IMPage",
                          {{"Scope", "scPublic"},
                           {"XMLGram", "ZOLT_IMPage.xmlgram"},
                           {"NextAction", "ZOLT_InnerRedirect"}},
                          {{"BeforeXMLGram", "ZOLT_IMPageBeforeXMLGram"}}},
                     }},
      {Publish<&TXMLMessengerWM::ZOLT_FormIMPageAfterXMLGram>("ZOLT_FormIMPageAfterXMLGram"),
       Publish<&TXMLMessengerWM::ZOLT_IMPageBeforeXMLGram>("ZOLT_IMPageBeforeXMLGram")});
  return moduleClass;
}

void TXMLMessengerWM::ZOLT_FormIMPageAfterXMLGram(IXMLGram*, TDocument, TDocument OutputDoc) {
  XMLModuleUsers::AppendUsers(*OutputDoc);
}

namespace {

// The link sent for pageURL: a path of this site gets "http://" + host and one leading '/';
// an absolute http(s) URL must name this site.
std::string LinkOf(const std::string& pageURL, const std::string& host) {
  const bool absolute = pageURL.rfind("http://", 0) == 0 || pageURL.rfind("https://", 0) == 0 ||
                        pageURL.rfind("HTTP://", 0) == 0 || pageURL.rfind("HTTPS://", 0) == 0;
  if (absolute) {
    if (!XMLUtils::IsSameSiteURL(pageURL, host)) throw Exception("ZOLT_INVALID_PAGEURL");
    return pageURL;
  }
  return "http://" + host + (pageURL.front() == '/' ? "" : "/") + pageURL;
}

}  // namespace

// The checks for missing values, recipients and link all come before the first SetValue, so a
// request they refuse leaves the context as it was.
void TXMLMessengerWM::ZOLT_IMPageBeforeXMLGram(IXMLGram*, TDocument, TDocument, bool&) {
  RefuseCrossSiteRequest("TXMLMessengerWM.ZOLT_IMPage");
  const auto context = GetContext();
  const std::string toList = context->GetValue("ToList");
  if (toList.empty()) throw Exception("ZOLT_MISSING_RECIPIENT");
  const std::string pageURL = context->GetValue("PageURL");
  if (pageURL.empty()) throw Exception("ZOLT_MISSING_PAGEURL");
  XMLModuleUsers::CheckRecipients(toList);
  const std::string link = LinkOf(pageURL, context->GetValue("ZOLT_Host"));

  XMLModuleUsers::TSender sender = XMLModuleUsers::SenderOf(*context);
  // The address stands in for a missing name. When both are empty, the message has no sender line.
  if (sender.Name.empty()) sender.Name = sender.Address;
  context->SetValue("FromAddress", sender.Address);
  context->SetValue("FromName", sender.Name);
  if (context->GetValue("ZOLT_BaseHREF").empty()) context->SetValue("ZOLT_BaseHREF", pageURL);

  // The sender line, the comment and the link, one CR LF between those present.
  std::string message;
  // The line break goes in front of each line but the first, so the message neither starts nor
  // ends with an added one.
  const auto addLine = [&message](const std::string& line) {
    if (!message.empty()) message += "\r\n";
    message += line;
  };
  if (!sender.Name.empty()) {
    const auto& clock =
        XMLApplication != nullptr ? *XMLApplication->WallClock : platform::os::SystemClock();
    addLine("From " + sender.Name + " at " +
            platform::os::SystemRegionalSettings().FormatLongTime(clock.Now()));
  }
  const std::string comments = context->GetValue("Comments");
  // Trim only decides whether there is a comment; the text itself is added as posted, outer blanks
  // included.
  if (!XMLModuleUsers::Trim(comments).empty()) addLine(comments);
  addLine(link);
  context->SetValue("ZOLT_Document", message);
}

void RegisterXMLMessengerWM() { TXMLApplication::AddModuleClass(TXMLMessengerWM::StaticClass()); }

}  // namespace zolt
