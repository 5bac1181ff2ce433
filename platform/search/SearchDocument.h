#pragma once
// Internal to platform/search: the properties and text that the catalogue keeps of one file.

#include <string>
#include <string_view>

namespace platform::search::detail {

struct TDocument {
  std::string DocTitle, DocSubject, DocAuthor, DocKeywords, Characterization, Contents;
};

// Whether a file name is one the catalogue indexes (.htm, .html, .txt in any case).
bool IsIndexedFile(std::string_view fileName);

// The properties of a file's bytes: HTML for .htm and .html, text otherwise (see
// SearchCatalog.h). All text is UTF-8.
TDocument ReadDocument(std::string_view fileName, std::string_view bytes);

}  // namespace platform::search::detail
