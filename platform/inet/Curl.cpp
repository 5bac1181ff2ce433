/*
 * Fills a table of function pointers from the libcurl shared library at run time and runs its
 * global set-up, with Get passing the loader to LoadOnce.
 */
#include "platform/inet/Curl.h"

#include "platform/os/LoadedLibrary.h"

namespace platform::inet {

namespace {

constexpr const char* kLibraryName = "libcurl.so.4";

LibCurl Load() {
  void* library = os::LoadedLibrary::Open(kLibraryName);
  LibCurl curl{};
// The member's name also forms the symbol's: easy_init is looked up as "curl_easy_init", so both
// must match.
#define ZOLT_BIND(name) os::LoadedLibrary::Bind(library, kLibraryName, curl.name, "curl_" #name)
  ZOLT_BIND(global_init);
  ZOLT_BIND(free);
  ZOLT_BIND(easy_init);
  ZOLT_BIND(easy_cleanup);
  ZOLT_BIND(easy_reset);
  ZOLT_BIND(easy_setopt);
  ZOLT_BIND(easy_getinfo);
  ZOLT_BIND(easy_perform);
  ZOLT_BIND(easy_pause);
  ZOLT_BIND(easy_strerror);
  ZOLT_BIND(easy_escape);
  ZOLT_BIND(url);
  ZOLT_BIND(url_cleanup);
  ZOLT_BIND(url_set);
  ZOLT_BIND(url_get);
  ZOLT_BIND(slist_append);
  ZOLT_BIND(slist_free_all);
  ZOLT_BIND(share_init);
  ZOLT_BIND(share_cleanup);
  ZOLT_BIND(share_setopt);
  ZOLT_BIND(multi_init);
  ZOLT_BIND(multi_cleanup);
  ZOLT_BIND(multi_add_handle);
  ZOLT_BIND(multi_remove_handle);
  ZOLT_BIND(multi_perform);
  ZOLT_BIND(multi_poll);
  ZOLT_BIND(multi_info_read);
#undef ZOLT_BIND
  // Called through the table itself, so it must follow the bindings, and libcurl needs it before
  // its other functions are used.
  curl.global_init(CURL_GLOBAL_DEFAULT);
  return curl;
}

}  // namespace

const LibCurl& LibCurl::Get() { return os::LoadedLibrary::LoadOnce(&Load); }

}  // namespace platform::inet
