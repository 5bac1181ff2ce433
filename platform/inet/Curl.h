#pragma once
// What the platform's libcurl users (the HTTP transport and the FTP client) share: the library,
// loaded at run time by the first call of LibCurl::Get, with its one-time global set-up, and the
// guards of its handles and strings. A program that never makes a transfer never maps libcurl
// and the dozens of libraries it needs (TLS, Kerberos, LDAP, ...), whose pages would otherwise be
// resident for the whole run. Thread-safe: the first call loads, every later one returns the
// same table. A failure to load raises "Error loading library libcurl.so.4 " and the loader's
// message, and is tried again by the next call.

#include <curl/curl.h>

#include "platform/automation/HandlePtr.h"

namespace platform::inet {

struct LibCurl {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_free) free;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_pause) easy_pause;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_easy_escape) easy_escape;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_share_init) share_init;
  decltype(&::curl_share_cleanup) share_cleanup;
  decltype(&::curl_share_setopt) share_setopt;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_info_read) multi_info_read;

  // The loaded and set-up library's entry points.
  static const LibCurl& Get();
};

// The library's entry points, loading it on first use.
inline const LibCurl& Curl() { return LibCurl::Get(); }

// An easy handle, cleaned up when the guard goes.
using PCurlEasy = automation::HandlePtr<CURL, &LibCurl::easy_cleanup>;
// A URL handle, cleaned up when the guard goes.
using PCurlUrl = automation::HandlePtr<CURLU, &LibCurl::url_cleanup>;
// A string that libcurl allocated, freed when the guard goes.
using PCurlText = automation::HandlePtr<char, &LibCurl::free>;

// A string list (headers, FTP commands), freed when the guard goes.
using PSlist = automation::HandlePtr<curl_slist, &LibCurl::slist_free_all>;

}  // namespace platform::inet
