// The bench application's page GET /page (BarePageDocument.c, rendered as the bare floor renders
// it) served by XMLServer's own front end, platform::host::THttpServer: its threads wait on one
// epoll set, and the one a ready connection goes to reads the request, builds and renders the
// page and writes the answer; the framework is left out, so what differs from the bare floor is
// the front end itself.
//
//   ServerFrontPage <port> <style sheet> [workers] [I/O threads]
//                (workers: default 8; I/O threads: default 1, as XMLServer's page application)
//
// Runs until SIGINT or SIGTERM.
#include <cstdlib>
#include <iostream>
#include <string>

#include "BarePageDocument.h"
#include "PageRender.h"
#include "StopSignals.h"
#include "platform/host/HttpServer.h"

namespace {

using platform::automation::Ref;
using platform::host::THttpWebRequest;
using platform::host::THttpWebResponse;

void Answer(const Ref<THttpWebRequest>& request, const Ref<THttpWebResponse>& response) {
  response->SetContentType("text/html; charset=UTF-8");
  if (request->Method() != "GET") return response->SetStatusCode(405);
  if (request->Path() != page.path) return response->SetStatusCode(404);
  int length = 0;
  xmlChar* body = RenderPage(request->QueryString().c_str(), &length);
  if (!body) return response->SetStatusCode(500);
  response->SetContent(std::string(reinterpret_cast<const char*>(body), length));
  xmlFree(body);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: " << argv[0] << " <port> <style sheet> [workers] [I/O threads]\n";
    return 2;
  }
  if (LoadPage("ServerFrontPage", argv[2], "/page", BuildBarePage) != 0) return 1;
  platform::host::THttpServerOptions options;
  options.Port = static_cast<unsigned>(std::atoi(argv[1]));
  options.Workers = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 8;
  options.IOThreads = argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 1;
  // Every connection of the load comes from wrk's one address, as from a proxy.
  options.ConnectionsPerAddress = 0;
  options.ConnectionLimit = 4096;
  options.OnError = [](std::string_view message) { std::cerr << message << '\n'; };
  BlockStopSignals();
  platform::host::THttpServer server(options, Answer);
  try {
    server.Start();
  } catch (const std::exception& e) {
    std::cerr << "ServerFrontPage: " << e.what() << '\n';
    return 1;
  }
  WaitForStop();
  server.Stop();
  UnloadPage();
  return 0;
}
