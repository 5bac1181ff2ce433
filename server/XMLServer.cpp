// XMLServer: serves the application of a main configuration file over HTTP.
//
//   XMLServer [--config <file>]
//
// Without --config the configuration is the first of XMLServer.xml-style names found beside
// the program. Prints the URL it answers on once it listens, and stops cleanly on SIGINT or
// SIGTERM (the requests in progress finish, the collections are freed). Exit status 1 when the
// start-up fails, with its message on standard error.

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <iostream>
#include <string>

#include "Source/Core/XMLUtilsPaths.h"
#include "server/XMLServerStartUp.h"

namespace {

int Usage() {
  std::cerr << "usage: XMLServer [--config <file>]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string config;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--config") == 0 && i + 1 < argc)
      config = argv[++i];
    else
      return Usage();
  }

  // The signals are taken by sigwait below; every thread started from here inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A client that leaves mid-answer must not end the process.
  signal(SIGPIPE, SIG_IGN);
  // Every connection holds a descriptor: ConnectionLimit must not meet a lower soft limit.
  if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  zolt::XMLServer::TXMLServerHost host(zolt::XMLUtils::ModuleFileName(), config);
  try {
    host.Start();
  } catch (const std::exception& e) {
    std::cerr << "XMLServer: " << e.what() << '\n';
    host.Stop();
    return 1;
  }
  const std::string& address = host.Settings().Address;
  const bool ipv6 = address.find(':') != std::string::npos;
  std::cout << "XMLServer: serving " << host.Application().RootPath << " at http://"
            << (ipv6 ? "[" + address + "]" : address) << ":" << host.Port() << "/" << std::endl;

  int signalNumber = 0;
  sigwait(&stopSignals, &signalNumber);
  std::cout << "XMLServer: stopping (" << strsignal(signalNumber) << ")" << std::endl;
  host.Stop();
  return 0;
}
