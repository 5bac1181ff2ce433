// SOAP clients of the server program: zeep, built from the WSDL that the server publishes and
// nothing else, calls a published service in both binding styles and gets its failure as a SOAP
// fault; an envelope that is no call gets a fault too; and one application calls another
// through the SoapInvoke instruction. French text and "€" go in and come back.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/host/HttpClient.h"
#include "tests/support/TestServers.h"
#include "tests/xmlserver/ExampleServer.h"

namespace zolt::xmlservertest {
namespace {

using testsupport::NeedsServer;
using testsupport::Server;

// An absolute path, so the search path of the environment has no say in which interpreter runs the
// zeep script.
constexpr const char* kPython = "/usr/bin/python3";
// The tests look for this text byte for byte in answers, and AddQuoteService puts it into a gram
// as it stands. It must therefore hold no character that XML text would need escaped, such as & or
// <.
constexpr const char* kRefusal = "Devis refusé : un prix de 0 € n'est pas un prix";

// The published service Devis (Modele, Prix -> Offre): it refuses a price of 0 with kRefusal,
// which a page request sees in its exception action Qui.
void AddQuoteService(ExampleServer& server) {
  // The closing tag is replaced by the new entry followed by the same closing tag, so the services
  // already in the file stay and Devis comes last.
  ReplaceInFile(server.Root() / "dealer/Dealer.XMLServices.xml", "</XMLServices>",
                "<XMLService><Name>Devis</Name><Scope>Published</Scope>"
                "<ExceptionAction>Qui</ExceptionAction>"
                "<XMLGram>Devis.xmlgram</XMLGram><InputParams><Param><Name>Modele</Name></Param>"
                "<Param><Name>Prix</Name></Param></InputParams><OutputParams><Param>"
                "<Name>Offre</Name></Param></OutputParams></XMLService></XMLServices>");
  // The expression compares with the text '0' and writes its operator as entities because it
  // stands inside XML. The Assign puts its own € after the price: Kangoo and 9 990 give "Kangoo :
  // 9 990 € – Œuvre livrée", and a price sent with a € comes back with two.
  WriteFile(server.Root() / "dealer/Devis.xmlgram",
            std::string("<Gram name=\"Devis\"><CheckConstraints Name=\"Prix\"><Constraints>"
                        "<Constraint><Name>Prix</Name><Expression>Prix &lt;&gt; '0'</Expression>"
                        "<Exception>") +
                kRefusal +
                "</Exception></Constraint></Constraints></CheckConstraints>"
                "<Assign Name=\"Devis\"><SkipContainer>1</SkipContainer><Fields><Field>"
                "<Name>Offre</Name><Value>{$Modele} : {$Prix} € – Œuvre livrée</Value></Field>"
                "</Fields></Assign></Gram>");
  // Who the framework takes the caller for, and one value the caller sent.
  AddService(server.Root(), "Qui",
             "<Assign Name=\"Qui\"><Fields><Field><Name>Utilisateur</Name>"
             "<SourceField>ZOLT_UserID</SourceField></Field><Field><Name>Modele</Name></Field>"
             "</Fields></Assign>");
}

// The space, the apostrophe and the accents are the point of this name: the WSDL test expects its
// parts to be called Boutique_d_ete.
constexpr const char* kInstance = "Boutique d'été";

// The quote service on an instance whose name no WSDL part name could hold as it stands.
void AddQuoteServiceOfABoutique(ExampleServer& server) {
  AddQuoteService(server);
  // The opening tag is put back in front of the new parameter, so the parameters already in the
  // configuration remain.
  ReplaceInFile(server.Config(), "<InitParams>",
                std::string("<InitParams><Param><Name>ZOLT_InstanceName</Name><Value>") +
                    kInstance + "</Value></Param>");
}

// An exitCode of -1 means that no exit code was obtained: the pipe could not be opened, or the
// process did not end by a normal exit.
struct TOutcome {
  int exitCode = -1;
  std::string output;
};

// zeep_service.py's lines for one call of the service the WSDL at wsdlUrl describes.
TOutcome Zeep(const std::string& wsdlUrl, const std::string& operation,
              const std::vector<std::pair<std::string, std::string>>& arguments) {
  // The proxy setting keeps the client from sending calls for the test's own server through a
  // proxy. The single quotes stop the shell from acting on the ? and & of a WSDL address, so
  // neither the address nor an argument may hold a single quote. The operation goes unquoted and
  // must be one plain word, or empty.
  std::string command = std::string("no_proxy='*' ") + kPython +
                        " '" ZOLT_SOURCE_DIR "/tests/wsdl/zeep_service.py' '" + wsdlUrl + "' " +
                        operation;
  for (const auto& [name, value] : arguments) command += " '" + name + "=" + value + "'";
  // Error output joins the normal output, so a failed assertion shows a Python traceback, and a
  // test that compares the whole output also fails on a stray warning.
  command += " 2>&1";
  TOutcome outcome;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return outcome;
  char buffer[4096];
  // The output is read to its end before pclose waits for the process; a process blocked on a full
  // pipe would otherwise never finish.
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.output.append(buffer, got);
  // pclose gives a wait status and not the exit code, so an exit with 3 has to be unpacked by
  // WEXITSTATUS before it can be compared with 3.
  const int status = ::pclose(pipe);
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

class SoapClients : public SharedServerTest<AddQuoteServiceOfABoutique> {
 protected:
  void SetUp() override {
    // A trial run with an empty address and no operation: the usage text shows that the
    // interpreter and the script start. It is found on either output stream, since Zeep merges the
    // two.
    ZOLT_REQUIRE_SERVER(Zeep("", "", {}).output.find("Usage") != std::string::npos,
                        "python3-zeep missing (scripts/packages/wsdl.txt)",
                        "no python3-zeep: run scripts/install-deps first");
  }
  NeedsServer needs_{Server::Wsdl};
};

struct TStyleCase {
  // Becomes the last part of the test's name, so GoogleTest needs it to be unique and free of
  // spaces and punctuation.
  const char* name;
  const char* query;  // of the WSDL's address
};

class EveryBindingStyle : public SoapClients, public ::testing::WithParamInterface<TStyleCase> {};

TEST_P(EveryBindingStyle, ZeepCallsThePublishedServiceFromTheWSDL) {
  const std::string wsdl = Server().Url() + "WSDL" + GetParam().query;
  const TOutcome answer = Zeep(wsdl, "Devis", {{"Modele", "Mégane Écrin"}, {"Prix", "12 000"}});
  EXPECT_EQ(answer.exitCode, 0) << answer.output;
  // The comparison covers the whole output, one line for the single output parameter, so an extra
  // line would fail it too.
  EXPECT_EQ(answer.output, "Offre=Mégane Écrin : 12 000 € – Œuvre livrée\n");

  // The script reports a SOAP fault with exit code 3 and a line that starts with "Fault: ", which
  // keeps a refusal by the service apart from a crash of the client.
  const TOutcome refused = Zeep(wsdl, "Devis", {{"Modele", "Zoé"}, {"Prix", "0"}});
  EXPECT_EQ(refused.exitCode, 3) << refused.output;
  EXPECT_EQ(refused.output, std::string("Fault: ") + kRefusal + "\n");
}

INSTANTIATE_TEST_SUITE_P(Styles, EveryBindingStyle,
                         ::testing::Values(TStyleCase{"RpcEncoded", ""},
                                           TStyleCase{"DocumentLiteral", "?BindingStyle=document"},
                                           TStyleCase{"OneModuleRpc", "?XMLModule=Dealer"},
                                           TStyleCase{"OneServiceDocument",
                                                      "?XMLService=Devis&BindingStyle=document"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SoapClients, APageRequestThatFailsGoesToTheServicesExceptionAction) {
  // Zo%C3%A9 is Zoé in UTF-8. The status is 200 although Devis refuses the price, because the
  // exception action Qui gives the answer in its place.
  const hosttest::TReply page =
      hosttest::Fetch(Server().Url() + "Devis?Modele=Zo%C3%A9&Prix=0&ZOLT_OutputFormat=XML");
  EXPECT_EQ(page.status, 200) << page.body;
  EXPECT_NE(page.body.find("<Modele>Zoé</Modele>"), std::string::npos) << page.body;
  // A SOAP call of the same failure gets its fault (EveryBindingStyle above), however the
  // request writes the format.
  const hosttest::TReply soap =
      hosttest::Fetch(Server().Url() + "Devis?Modele=Zo%C3%A9&Prix=0&ZOLT_OutputFormat=soap");
  EXPECT_EQ(soap.status, 500) << soap.body;
  EXPECT_NE(soap.body.find("faultstring"), std::string::npos) << soap.body;
}

// A raw envelope posted to the root, as other SOAP clients write them.
hosttest::TReply PostEnvelope(const std::string& url, const std::string& contentType,
                              const std::vector<std::string>& headers, const std::string& body) {
  // curl_slist_append copies each string, so the temporary may go at once, and it returns the head
  // of the list, which has to be kept.
  curl_slist* list = curl_slist_append(nullptr, ("Content-Type: " + contentType).c_str());
  for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
  // libcurl does not copy a header list, so it must outlive the transfer; the owner frees it only
  // after Fetch has returned.
  const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> owned(list,
                                                                          &curl_slist_free_all);
  return hosttest::Fetch(url, [&](CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    // This option turns the request into a POST. With no size set, libcurl measures the body up to
    // its first null byte, so a body must not contain one.
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
  });
}

constexpr const char* kEnvelopeStart =
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>";
constexpr const char* kEnvelopeEnd = "</s:Body></s:Envelope>";

TEST_F(SoapClients, TheWSDLNamesItsPartsAfterTheInstanceInAFormThatXMLNamesCanHold) {
  const hosttest::TReply wsdl = hosttest::Fetch(Server().Url() + "WSDL");
  ASSERT_EQ(wsdl.status, 200) << wsdl.body;
  for (const char* part :
       {"<definitions name=\"Boutique_d_ete\"", "<portType name=\"Boutique_d_etePortType\"",
        "<binding name=\"Boutique_d_eteBinding\" type=\"tns:Boutique_d_etePortType\"",
        "<service name=\"Boutique_d_eteService\"",
        "<port name=\"Boutique_d_etePort\" binding=\"tns:Boutique_d_eteBinding\""})
    EXPECT_NE(wsdl.body.find(part), std::string::npos) << part << "\n" << wsdl.body;
  // The documentation is plain text and not an XML name, so it keeps the instance's name
  // unchanged.
  EXPECT_NE(wsdl.body.find(std::string("<documentation>Provides access to all XMLServices "
                                       "defined in Boutique d'été</documentation>")),
            std::string::npos)
      << wsdl.body;
}

TEST_F(SoapClients, TheActionComesFromTheHeaderElseTheActionChildElseTheMessageName) {
  const std::string devis = "<Modele>Kangoo</Modele><Prix>9 990</Prix>";
  const std::string offer = "<Offre>Kangoo : 9 990 € – Œuvre livrée</Offre>";
  // In the first two cases the message element is named after no service the test adds (Autre,
  // Requete), so an offer in the reply shows that the header or the Action child was used. The
  // second sends an empty quoted header, which has to count as none.
  const struct {
    const char* name;
    std::vector<std::string> headers;
    std::string message;
  } cases[] = {
      {"header", {"SOAPAction: \"Devis\""}, "<m:Autre xmlns:m=\"urn:x\">" + devis + "</m:Autre>"},
      {"Action child",
       {"SOAPAction: \"\""},
       "<m:Requete xmlns:m=\"urn:x\"><m:Action>Devis</m:Action>" + devis + "</m:Requete>"},
      {"message name", {}, "<Devis>" + devis + "</Devis>"},
  };
  for (const auto& c : cases) {
    const hosttest::TReply reply =
        PostEnvelope(Server().Url(), "text/xml; charset=utf-8", c.headers,
                     kEnvelopeStart + c.message + kEnvelopeEnd);
    EXPECT_EQ(reply.status, 200) << c.name << ": " << reply.body;
    EXPECT_NE(reply.body.find(offer), std::string::npos) << c.name << ": " << reply.body;
    // The response element is named after the service that ran, even where the request's element
    // was Autre or Requete.
    EXPECT_NE(reply.body.find("<tns:DevisResponse"), std::string::npos) << c.name;
  }
}

TEST_F(SoapClients, AnEnvelopeInWindows1252IsReadAsItsCharsetSays) {
  // In windows-1252 the byte E9 is é and 80 is €, and neither is valid UTF-8 here. The offer shows
  // two € signs, one from the price and one from the gram.
  const hosttest::TReply reply = PostEnvelope(
      Server().Url(), "text/xml; charset=windows-1252", {"SOAPAction: Devis"},
      std::string(kEnvelopeStart) +
          "<Devis><Modele>Zo\xE9</Modele><Prix>8 000 \x80</Prix></Devis>" + kEnvelopeEnd);
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.body.find("<Offre>Zoé : 8 000 € € – Œuvre livrée</Offre>"), std::string::npos)
      << reply.body;
}

TEST_F(SoapClients, AReservedNameInTheMessageIsDroppedAsAFormFieldsIs) {
  // Qui copies ZOLT_UserID into Utilisateur, so a value accepted from the message would show up in
  // the reply as chef.
  const hosttest::TReply reply = PostEnvelope(
      Server().Url(), "text/xml", {"SOAPAction: \"Qui\""},
      std::string(kEnvelopeStart) +
          "<Qui><Modele>Clio</Modele><ZOLT_UserID>chef</ZOLT_UserID></Qui>" + kEnvelopeEnd);
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.body.find("<Modele>Clio</Modele>"), std::string::npos) << reply.body;
  // The tag is left open in the search text so that it matches whether the element is empty or
  // filled.
  EXPECT_NE(reply.body.find("<Utilisateur"), std::string::npos) << reply.body;
  EXPECT_EQ(reply.body.find("chef"), std::string::npos) << reply.body;
}

TEST_F(SoapClients, AnOperationNoActionServesIsAFaultWithStatus500) {
  const hosttest::TReply reply = PostEnvelope(
      Server().Url(), "text/xml; charset=utf-8", {"SOAPAction: \"Inconnue\""},
      std::string(kEnvelopeStart) + "<Inconnue><Prix>1 €</Prix></Inconnue>" + kEnvelopeEnd);
  EXPECT_EQ(reply.status, 500) << reply.body;
  EXPECT_NE(reply.body.find("<SOAP-ENV:Fault>"), std::string::npos) << reply.body;
  EXPECT_NE(reply.body.find("not found"), std::string::npos) << reply.body;
}

TEST_F(SoapClients, AnEnvelopeThatIsNoCallIsAnsweredWithAFault) {
  // Three ways to be no call: text that is not well-formed XML, an envelope with an empty body,
  // and a well-formed message without an envelope. The header names an existing service each time,
  // so the fault cannot come from an unknown action.
  for (const std::string& body :
       {std::string("<pas-du-xml"), std::string(kEnvelopeStart) + kEnvelopeEnd,
        std::string("<Devis><Modele>Clio</Modele></Devis>")}) {
    const hosttest::TReply reply =
        PostEnvelope(Server().Url(), "text/xml", {"SOAPAction: \"Devis\""}, body);
    EXPECT_EQ(reply.status, 500) << body;
    // rfind with position 0 tests for a prefix, so a charset after the type is accepted.
    EXPECT_EQ(reply.Header("Content-Type").rfind("text/xml", 0), 0u) << body;
    EXPECT_NE(reply.body.find("<faultstring>XMLServer.ReadSoapCall - "), std::string::npos)
        << reply.body;
  }
}

// The SoapInvoke of a gram of another application: named by its SOAPAction header (Relais), or,
// with an empty one, by its message element (RelaisParMessage, which also copies a value of the
// answer into its context).
class ApplicationToApplication : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The callee has to exist first, because the caller's grams are written with its address.
    callee_ = new ExampleServer(AddQuoteService);
    caller_ = new ExampleServer([](ExampleServer& server) {
      // Returns the SoapInvoke without its closing tag, so that each gram can add its own
      // OutputParams before closing it.
      const auto call = [](const std::string& message, const std::string& action) {
        return "<SoapInvoke Name=\"Appel\" SoapAction=\"" + action + "\" Location=\"" +
               callee_->Url() + "\" InputMessage=\"m:" + message +
               "\" InputMessageNameSpace=\"urn:devis\"><InputParams><Param><Name>Modele</Name>"
               "</Param><Param><Name>Prix</Name></Param></InputParams>";
      };
      AddService(server.Root(), "Relais", call("Demande", "Devis") + "</SoapInvoke>");
      // With an empty action only the message name Devis is left to select the service. The answer
      // is kept in the context as Recu, and the Assign after it writes that value into the page.
      AddService(server.Root(), "RelaisParMessage",
                 call("Devis", "") +
                     "<OutputParams><Param><Name>Recu</Name><SourceField>.</SourceField>"
                     "<Destination>CONTEXT</Destination></Param></OutputParams></SoapInvoke>"
                     "<Assign Name=\"Copie\"><Fields><Field><Name>Recu</Name></Field></Fields>"
                     "</Assign>");
    });
  }
  static void TearDownTestSuite() {
    // Both pointers are still null if the setup did not get that far, and deleting null does
    // nothing.
    delete caller_;
    delete callee_;
    caller_ = callee_ = nullptr;
  }
  static hosttest::TReply Call(const std::string& query) {
    return hosttest::Fetch(caller_->Url() + query);
  }
  static inline ExampleServer* callee_ = nullptr;
  static inline ExampleServer* caller_ = nullptr;
};

TEST_F(ApplicationToApplication, TheCallersGramReadsTheAnswerOfTheOthersService) {
  // The price carries its own €, so the offer that comes back through both applications holds two.
  const std::string modele = EscapedQuery("Modele=Mégane Écrin&Prix=12 000 €");
  const hosttest::TReply byHeader = Call("Relais?" + modele);
  EXPECT_EQ(byHeader.status, 200) << byHeader.body;
  EXPECT_NE(byHeader.body.find("<Offre>Mégane Écrin : 12 000 € € – Œuvre livrée</Offre>"),
            std::string::npos)
      << byHeader.body;

  const hosttest::TReply byMessage = Call("RelaisParMessage?" + modele);
  EXPECT_EQ(byMessage.status, 200) << byMessage.body;
  EXPECT_NE(byMessage.body.find("<Recu>Mégane Écrin : 12 000 € € – Œuvre livrée</Recu>"),
            std::string::npos)
      << byMessage.body;
}

TEST_F(ApplicationToApplication, TheOthersFaultFailsTheCallersGramWithItsMessage) {
  const hosttest::TReply refused =
      Call("Relais?ZOLT_OutputFormat=XML&" + EscapedQuery("Modele=Zoé&Prix=0"));
  EXPECT_EQ(refused.status, 500) << refused.body;
  // The text starts in the callee's constraint, crosses as a SOAP fault and has to reach the
  // caller's own error answer unchanged, accents and € included.
  EXPECT_NE(refused.body.find(kRefusal), std::string::npos) << refused.body;
}

}  // namespace
}  // namespace zolt::xmlservertest
