#pragma once
// What the platform's libcurl users (the HTTP transport and the FTP client) share: the
// library's one-time global set-up and the RAII guards of an easy handle and a string list.
// Thread-safe.

#include <curl/curl.h>

#include <memory>

namespace platform::inet {

// Sets libcurl up, once per process; call before making the first handle.
void InitCurlOnce();

struct TCurlEasyDeleter {
  void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
// An easy handle, cleaned up when the guard goes.
using PCurlEasy = std::unique_ptr<CURL, TCurlEasyDeleter>;

struct TSlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
// A string list (headers, FTP commands), freed when the guard goes.
using PSlist = std::unique_ptr<curl_slist, TSlistDeleter>;

}  // namespace platform::inet
