#pragma once
// What the platform's libcurl users (the HTTP transport and the FTP client) share: the
// library's one-time global set-up and the guards of its handles and strings. Thread-safe.

#include <curl/curl.h>

#include "platform/automation/HandlePtr.h"

namespace platform::inet {

// Sets libcurl up, once per process; call before making the first handle.
void InitCurlOnce();

// An easy handle, cleaned up when the guard goes.
using PCurlEasy = automation::HandlePtr<CURL, curl_easy_cleanup>;
// A URL handle, cleaned up when the guard goes.
using PCurlUrl = automation::HandlePtr<CURLU, curl_url_cleanup>;
// A string that libcurl allocated, freed when the guard goes.
using PCurlText = automation::HandlePtr<char, curl_free>;

// A string list (headers, FTP commands), freed when the guard goes.
using PSlist = automation::HandlePtr<curl_slist, curl_slist_free_all>;

}  // namespace platform::inet
