#pragma once
// The example application with progress pages: the page's two templates in the application's
// XML folder, where the error page finds them too (ProgressTemplates), and the dealer module's
// actions "Etapes" (a step, a wait at the test's gate, a step, a wait, a step) and
// "EtapesEnPanne" (two steps, then a query that fails). The header's functions list every step,
// so that a browser shows what arrived; the templates are 8-bit files, as the server reads them.

#include <semaphore>
#include <string>

#include "platform/os/CodePage.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/xmlserver/ExampleServer.h"

namespace zolt::xmlservertest {

inline constexpr const char* kProgressHeader =
    "<!DOCTYPE html><html><head><meta charset=\"windows-1252\"><title>Import des véhicules"
    "</title><script>\n"
    "function SPC(c,m){var li=document.createElement('li');li.textContent='étape '+c+' sur '+m;"
    "document.getElementById('steps').appendChild(li);}\n"
    "function SPBW(p){document.getElementById('bar').textContent=p+' %';}\n"
    "function SPL(l){document.getElementById('label').textContent=l;}\n"
    "function STI(t){document.getElementById('time').textContent=t;}\n"
    "function STE(l){document.getElementById('end').textContent=l;}\n"
    "function SEL(m){document.getElementById('error').textContent=m;}\n"
    "</script></head><body class=\"{$ZOLT_ProgressBodyClass}\"><h1>Import — stock à 12 500 €"
    "</h1><ol id=\"steps\"></ol><p id=\"bar\"></p><p id=\"label\"></p><p id=\"time\"></p>"
    "<p id=\"end\"></p><p id=\"error\"></p><!--fin de l'en-tête-->\n";
inline constexpr const char* kProgressFooter = "<p id=\"footer\">Page terminée</p></body></html>\n";

// The page's templates, in the application's XML folder.
inline void ProgressTemplates(ExampleServer& s) {
  WriteFile(s.Root() / "XML/ZOLT_Progress.Header.html", platform::os::Utf8ToAnsi(kProgressHeader));
  WriteFile(s.Root() / "XML/ZOLT_Progress.Footer.html", platform::os::Utf8ToAnsi(kProgressFooter));
}

// One Progress step of the page (three steps of a maximum in the context value Max).
inline std::string ProgressStep(int n) {
  return "<Progress Name=\"Etape" + std::to_string(n) +
         "\" MaxField=\"Max\" UpdateMode=\"VALUE\" EndLabel=\"Import terminé\""
         " ProgressLabel=\"Véhicule {$ZOLT_Progress.Current} importé — 9 990 €\"/>";
}

// gateUrl: where the steps of "Etapes" wait for the test between them.
inline void ProgressApplication(ExampleServer& s, const std::string& gateUrl) {
  const std::string gate = "<HTTPInvoke Name=\"Porte\" Method=\"GET\" URL=\"" + gateUrl +
                           "\" AppendResponse=\"FALSE\"/>";
  WriteFile(s.Root() / "dealer/Etapes.xmlgram", "<XMLGram>" + ProgressStep(1) + gate +
                                                    ProgressStep(2) + gate + ProgressStep(3) +
                                                    "</XMLGram>");
  WriteFile(s.Root() / "dealer/EtapesEnPanne.xmlgram",
            "<XMLGram>" + ProgressStep(1) + ProgressStep(2) +
                "<DBExtract Name=\"Panne\" DataSource=\"Dealer\" Kind=\"SINGLE\">"
                "<Statement>SELECT prix FROM pas_de_table</Statement></DBExtract>" +
                ProgressStep(3) + "</XMLGram>");
  ReplaceInFile(s.Root() / "dealer/Dealer.XMLServices.xml", "</XMLServices>",
                "<XMLService><Name>Etapes</Name><XMLGram>Etapes.xmlgram</XMLGram></XMLService>"
                "<XMLService><Name>EtapesEnPanne</Name><DataSource>Dealer</DataSource>"
                "<XMLGram>EtapesEnPanne.xmlgram</XMLGram></XMLService></XMLServices>");
  ProgressTemplates(s);
}

// A server of the test's own whose every request waits until the test lets one through (or
// a minute has passed), so that a gram calling it cannot go on before the test allows it.
class TGateServer {
 public:
  TGateServer()
      : server_([this](const testsupport::TTestRequest&) {
          (void)passes_.try_acquire_for(std::chrono::seconds(60));
          return testsupport::TTestResponse{200, "ok", {}};
        }) {}
  ~TGateServer() { passes_.release(100); }  // nothing waits past the test

  std::string Url() const { return server_.Url("/porte"); }
  // How many calls have reached the gate so far.
  size_t Calls() const { return server_.Requests().size(); }
  void Let(int calls) { passes_.release(calls); }

 private:
  std::counting_semaphore<1000> passes_{0};
  testsupport::TLoopbackHttpServer server_;
};

}  // namespace zolt::xmlservertest
