// TXMLSearch over the search catalogue.

#include "Source/Instructions/XMLSearch.h"

#include "Source/Core/XMLUtilsPaths.h"
#include "Source/Data/DacValueText.h"
#include "Source/Server/App/XMLApp.h"
#include "platform/os/RegionalSettings.h"

namespace zolt {

namespace {

constexpr int kDefaultRescanSeconds = 60;

// Compares the roots pairwise by position, so the same roots in another order count as changed
// settings and make Execute reopen the catalogue. The sizes are compared first, which keeps the
// index valid for both lists.
bool SameSettings(const platform::search::TSearchSettings& a,
                  const platform::search::TSearchSettings& b) {
  if (a.CatalogFile != b.CatalogFile || a.RescanSeconds != b.RescanSeconds ||
      a.Roots.size() != b.Roots.size())
    return false;
  for (size_t i = 0; i < a.Roots.size(); ++i)
    if (a.Roots[i].Alias != b.Roots[i].Alias || a.Roots[i].Folder != b.Roots[i].Folder)
      return false;
  return true;
}

}  // namespace

TXMLSearch::TXMLSearch() = default;
// Members are destroyed in reverse order of declaration, so hits_ goes before catalog_, the order
// Execute keeps too.
TXMLSearch::~TXMLSearch() = default;

// Without an application the strings stay empty, so the result has the default catalogue name, no
// roots and the default rescan time.
platform::search::TSearchSettings TXMLSearch::ApplicationSettings() {
  platform::search::TSearchSettings settings;
  std::string rootPath;
  std::string catalog, roots, rescan;
  if (XMLApplication != nullptr) {
    rootPath = XMLApplication->GetRootPath();
    if (IXMLContext2* params = XMLApplication->GetInitParams()) {
      catalog = params->GetValue("ZOLT_SearchCatalog");
      roots = params->GetValue("ZOLT_SearchRoots");
      rescan = params->GetValue("ZOLT_SearchRescan");
    }
  }
  settings.CatalogFile =
      XMLUtils::ExpandPath(catalog.empty() ? std::string("Search/catalog.db") : catalog, rootPath);
  TWideStrings items;
  items.SetCommaText(roots);
  for (int i = 0; i < items.Count(); ++i) {
    const std::string item = items.Strings(i);
    // Only the first equals sign splits: "/docs=a=b" gives the alias "/docs" and the folder "a=b".
    // An item without one is skipped silently.
    const size_t equals = item.find('=');
    if (equals == std::string::npos) continue;
    settings.Roots.push_back(
        {item.substr(0, equals), XMLUtils::ExpandPath(item.substr(equals + 1), rootPath)});
  }
  const auto seconds = DacValueText::ReadInteger(rescan, 32);
  // The default replaces only text that yields no number; a 0 that was read is kept as 0.
  settings.RescanSeconds = seconds ? static_cast<int>(*seconds) : kDefaultRescanSeconds;
  return settings;
}

void TXMLSearch::Execute() {
  try {
    // Dropped before anything can throw, so after a failed Execute the previous hits are gone and
    // Eof is true.
    hits_.reset();
    platform::search::TSearchSettings settings = ApplicationSettings();
    if (!catalog_ || !SameSettings(catalog_->Settings(), settings)) {
      // The old catalogue is released before the new one is constructed, so this object never
      // holds two. If construction throws, catalog_ stays empty and the next Execute tries again.
      catalog_.reset();
      catalog_ = std::make_unique<platform::search::TSearchCatalog>(std::move(settings));
    }
    platform::search::TSearchQuery query;
    query.Restriction = Query;
    for (int i = 0; i < Columns.Count(); ++i) query.Columns.push_back(Columns.Strings(i));
    query.Scope = CiScope;
    query.SortBy = SortBy;
    query.MaxRecords = MaxRecords;
    hits_ = catalog_->Search(query);
  } catch (const std::exception& e) {
    throw Exception(std::string("Index Server Error : ") + e.what());
  }
}

bool TXMLSearch::Eof() const { return !hits_ || hits_->Eof(); }

std::string TXMLSearch::FieldValue(std::string_view name) const {
  // Guards the access to the empty optional below; callers test Eof first.
  if (!hits_) throw Exception("TXMLSearch.FieldValue - no search is open");
  const platform::search::TSearchValue& value = hits_->Value(name);
  switch (value.Type) {
    case platform::search::TSearchValue::TType::Null:
      return {};
    case platform::search::TSearchValue::TType::Text:
      return value.Text;
    case platform::search::TSearchValue::TType::Integer:
      return std::to_string(value.Integer);
    case platform::search::TSearchValue::TType::Date:
      return platform::os::FormatDateTime("c", value.Date,
                                          *platform::os::CurrentRegionalSettings());
  }
  return {};
}

void TXMLSearch::Next() {
  if (hits_) hits_->Next();
}

// Keeps catalog_, so the next Execute with unchanged settings can search without reopening it.
void TXMLSearch::Close() { hits_.reset(); }

}  // namespace zolt
