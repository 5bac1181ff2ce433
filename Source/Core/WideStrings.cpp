/*
 * Implements a list of strings in which each item also carries an object pointer and a number.
 * Additions go through InsertItem, and AddObject first asks Find for the place when the list is
 * sorted. Changes are bracketed by Changing and Changed, which stay silent while an update is
 * open, so bulk operations such as SetText and Assign notify once. Name and value access treats an
 * item as text split at its first separator. Sorting, searching and comparing share the case
 * setting, and a sorted list refuses edits that could break the order Find depends on.
 */
#include "Source/Core/WideStrings.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <ostream>

#include "Source/Core/StringBuilder.h"
#include "platform/automation/HandlePtr.h"
#include "platform/os/CodePage.h"
#include "platform/os/SystemError.h"
#include "platform/os/Unicode.h"

namespace zolt {
namespace {

constexpr const char* kDuplicateString = "String list does not allow duplicates";
constexpr const char* kSortedListError = "Operation not allowed on sorted list";
constexpr char kDelimiter = ',';
constexpr char kQuote = '"';

// The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be negative
// and pass as blanks. Control characters, including NUL and line breaks, do count as blank.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// A parsed item keeps only what the system code page can hold.
std::string ThroughSystemCodePage(std::string_view item) {
  if (platform::os::IsAsciiText(item)) return std::string(item);
  return platform::os::AnsiToUtf8(platform::os::Utf8ToAnsi(item));
}

std::string Utf8Of(char16_t c) { return platform::os::Utf16ToUtf8(std::u16string_view(&c, 1)); }

// Holds an update open for a bulk operation. The closing notification may throw unless the
// operation is already failing.
class UpdateScope {
 public:
  // If BeginUpdate throws, the destructor does not run, which fits because the update count was
  // not raised.
  explicit UpdateScope(TWideStrings& list) : list_(list) { list_.BeginUpdate(); }
  ~UpdateScope() noexcept(false) {
    // Comparing with the count taken at construction detects a failure that began inside this
    // scope. A scope opened while another exception was already unwinding sees an equal count and
    // closes normally.
    if (std::uncaught_exceptions() > failures_) {
      try {
        list_.EndUpdate();
      } catch (...) {
      }
    } else {
      list_.EndUpdate();
    }
  }

 private:
  TWideStrings& list_;
  const int failures_ = std::uncaught_exceptions();
};

}  // namespace

int WideCompareStr(std::string_view a, std::string_view b) {
  return platform::os::CompareLocale(a, b, false);
}

int WideCompareText(std::string_view a, std::string_view b) {
  return platform::os::CompareLocale(a, b, true);
}

std::string WideLowerCase(std::string_view text) { return platform::os::LowerCase(text); }
std::string WideUpperCase(std::string_view text) { return platform::os::UpperCase(text); }

void RaiseListIndexError(int index) {
  throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
}

// The item objects are not deleted; they belong to whoever added them.
TWideStrings::~TWideStrings() {
  onChanging_ = nullptr;
  onChange_ = nullptr;
}

void TWideStrings::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
}

void TWideStrings::CheckUnsorted() const {
  if (sorted_) throw EStringListError(kSortedListError);
}

void TWideStrings::Changing() {
  if (updateCount_ == 0 && onChanging_) onChanging_(*this);
}

void TWideStrings::Changed() {
  if (updateCount_ == 0 && onChange_) onChange_(*this);
}

void TWideStrings::BeginUpdate() {
  // The handler must be called before the count rises, since Changing is silent once the count is
  // above 0. A handler that throws leaves the count as it was.
  if (updateCount_ == 0) Changing();
  ++updateCount_;
}

void TWideStrings::EndUpdate() {
  // An unmatched call is ignored, so the count cannot become negative.
  if (updateCount_ == 0) return;
  if (--updateCount_ == 0) Changed();
}

// The reference points into the list's storage, so a later insertion or deletion can invalidate
// it.
const std::string& TWideStrings::Strings(int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].FString;
}

void TWideStrings::SetStrings(int index, std::string_view text) {
  // Replacing a text in place could put it out of order, so sorted lists refuse it. Objects and
  // data play no part in the order and may be set at any time.
  CheckUnsorted();
  CheckIndex(index);
  Changing();
  items_[static_cast<size_t>(index)].FString.assign(text);
  Changed();
}

TObject* TWideStrings::Objects(int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].FObject;
}

void TWideStrings::SetObjects(int index, TObject* object) {
  CheckIndex(index);
  Changing();
  items_[static_cast<size_t>(index)].FObject = object;
  Changed();
}

int64_t TWideStrings::Data(int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].FData;
}

void TWideStrings::SetData(int index, int64_t data) {
  CheckIndex(index);
  Changing();
  items_[static_cast<size_t>(index)].FData = data;
  Changed();
}

// The caller has checked index, which may equal Count(). The text must not view an item of this
// list, because growing moves the items before text is copied.
void TWideStrings::InsertItem(int index, std::string_view text, TObject* object) {
  Changing();
  if (items_.size() == items_.capacity()) {
    const size_t capacity = items_.capacity();
    // Starting from 0, the requested capacities run 4, 8, 12, 28, 44, 60, 76, 95.
    const size_t delta = capacity > 64 ? capacity / 4 : capacity > 8 ? 16 : 4;
    items_.reserve(capacity + delta);
  }
  items_.insert(items_.begin() + index, TWideStringItem{std::string(text), object, 0});
  Changed();
}

int TWideStrings::AddObject(std::string_view text, TObject* object) {
  int index = Count();
  // In a sorted list Find replaces index with the place where text belongs, found or not;
  // otherwise the item goes to the end.
  if (sorted_ && Find(text, index)) {
    // The existing item keeps its own object; the one passed in is not stored.
    if (duplicates_ == TDuplicates::dupIgnore) return index;
    if (duplicates_ == TDuplicates::dupError) throw EStringListError(kDuplicateString);
  }
  InsertItem(index, text, object);
  return index;
}

int TWideStrings::AddData(std::string_view text, int64_t data) {
  const int count = Count();
  const int index = Add(text);
  // An unchanged count means that Add returned an existing duplicate, whose data is left alone.
  if (Count() != count) items_[static_cast<size_t>(index)].FData = data;
  return index;
}

void TWideStrings::AddOrSetData(std::string_view text, int64_t data) {
  const int index = IndexOf(text);
  if (index >= 0)
    SetData(index, data);
  else
    AddData(text, data);
}

int64_t TWideStrings::DataOf(std::string_view text) const {
  const int index = IndexOf(text);
  // A result of 0 can mean a missing text or a stored 0.
  return index >= 0 ? items_[static_cast<size_t>(index)].FData : 0;
}

// Each item passes through AddObject, so this list's own order and duplicate rule apply. Text and
// object are carried over, while the data of a new item starts at 0.
void TWideStrings::AddStrings(const TWideStrings& other) {
  UpdateScope update(*this);
  // Indexed, so that adding a list to itself copies each original item once; the string is
  // copied first then, since inserting may move the items.
  const int count = other.Count();
  for (int i = 0; i < count; ++i) {
    const TWideStringItem& item = other.items_[static_cast<size_t>(i)];
    if (&other == this)
      AddObject(std::string(item.FString), item.FObject);
    else
      AddObject(item.FString, item.FObject);
  }
}

void TWideStrings::InsertObject(int index, std::string_view text, TObject* object) {
  CheckUnsorted();
  // An index equal to Count() is allowed here and appends.
  if (index < 0 || index > Count()) RaiseListIndexError(index);
  InsertItem(index, text, object);
}

void TWideStrings::Delete(int index) {
  CheckIndex(index);
  Changing();
  items_.erase(items_.begin() + index);
  Changed();
}

void TWideStrings::Clear() {
  if (items_.empty()) return;
  Changing();
  // Swapping with an empty vector gives the memory back, which clear() would not do.
  std::vector<TWideStringItem>().swap(items_);
  Changed();
}

void TWideStrings::Exchange(int indexA, int indexB) {
  // Both indexes are checked before Changing, so a bad one raises without a notification.
  CheckIndex(indexA);
  CheckIndex(indexB);
  Changing();
  std::swap(items_[static_cast<size_t>(indexA)], items_[static_cast<size_t>(indexB)]);
  Changed();
}

int TWideStrings::CompareStrings(std::string_view a, std::string_view b) const {
  return caseSensitive_ ? WideCompareStr(a, b) : WideCompareText(a, b);
}

bool TWideStrings::Same(std::string_view a, std::string_view b) const {
  return platform::os::SameLocale(a, b, !caseSensitive_);
}

// Binary search that leaves index at the match or at the insertion place. With dupAccept it goes
// on to the first of several equal items: in b, b, b it hits 1, then 0, and ends with index 0. In
// the other modes it stops at the first hit by setting low to middle, which is then above high.
bool TWideStrings::Find(std::string_view text, int& index) const {
  bool found = false;
  int low = 0, high = Count() - 1;
  while (low <= high) {
    const int middle = (low + high) / 2;
    const int c = CompareStrings(items_[static_cast<size_t>(middle)].FString, text);
    if (c < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
      if (c == 0) {
        found = true;
        if (duplicates_ != TDuplicates::dupAccept) low = middle;
      }
    }
  }
  index = low;
  return found;
}

int TWideStrings::IndexOf(std::string_view text) const {
  // A sorted list is searched by halving, an unsorted one from the front, giving the first match.
  if (sorted_) {
    int index;
    return Find(text, index) ? index : -1;
  }
  for (size_t i = 0; i < items_.size(); ++i)
    if (Same(items_[i].FString, text)) return static_cast<int>(i);
  return -1;
}

int TWideStrings::IndexOfName(std::string_view name) const {
  // The scan is linear even in a sorted list, because the order covers whole items and not names.
  // Items without a separator are skipped, and with '=' as separator "a=b=c" has the name "a".
  for (size_t i = 0; i < items_.size(); ++i) {
    const std::string_view item = items_[i].FString;
    const size_t separator = item.find(separatorText_);
    if (separator != std::string_view::npos && Same(item.substr(0, separator), name))
      return static_cast<int>(i);
  }
  return -1;
}

int TWideStrings::IndexOfObject(const TObject* object) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].FObject == object) return static_cast<int>(i);
  return -1;
}

std::string TWideStrings::Names(int index) const {
  const std::string& item = Strings(index);
  const size_t separator = item.find(separatorText_);
  return separator == std::string::npos ? std::string() : item.substr(0, separator);
}

std::string TWideStrings::Values(std::string_view name) const {
  const int index = IndexOfName(name);
  // A missing name and an item with nothing after the separator both give an empty text.
  return index < 0 ? std::string() : ValueFromIndex(index);
}

void TWideStrings::SetValues(std::string_view name, std::string_view value) {
  const int index = IndexOfName(name);
  // Setting an empty value removes the item, which a sorted list permits too; storing a value in a
  // sorted list raises.
  if (value.empty()) {
    if (index >= 0) Delete(index);
    return;
  }
  StoreValue(index, name, value);
}

void TWideStrings::StoreValue(int index, std::string_view name, std::string_view value) {
  CheckUnsorted();
  std::string item;
  item.reserve(name.size() + separatorText_.size() + value.size());
  item.append(name).append(separatorText_).append(value);
  // A negative index appends a new item. Replacing goes through SetStrings and so keeps the item's
  // object and data.
  if (index < 0)
    InsertItem(Count(), item, nullptr);
  else
    SetStrings(index, item);
}

std::string TWideStrings::ValueFromIndex(int index) const {
  if (index < 0) return {};
  const std::string& item = Strings(index);
  const size_t separator = item.find(separatorText_);
  // The separator can take more than one byte in UTF-8, so its stored length is skipped instead of
  // a single character.
  return separator == std::string::npos ? std::string()
                                        : item.substr(separator + separatorText_.size());
}

void TWideStrings::SetValueFromIndex(int index, std::string_view value) {
  if (value.empty()) {
    if (index >= 0) Delete(index);
    return;
  }
  CheckUnsorted();
  // Without an item to take the name from, the new one starts with the separator.
  StoreValue(index, index >= 0 ? Names(index) : std::string(), value);
}

std::string TWideStrings::Text() const {
  TStringBuilder builder;
  // The 128 bytes per item are a first guess; the builder grows beyond it, and GetString cuts off
  // the rest.
  builder.SetCapacity(128 * items_.size());
  for (const TWideStringItem& item : items_) {
    builder.Append(item.FString);
    builder.Append("\r\n");
  }
  return builder.GetString();
}

void TWideStrings::SetText(std::string_view text) {
  UpdateScope update(*this);
  // Clear frees the old items before text is scanned, so text must not view one of them.
  Clear();
  size_t i = 0;
  // CR LF, a lone CR and a lone LF each end one item: "a\r\nb\n\nc" gives a, b, an empty item and
  // c. A break at the very end adds no empty item, so the output of Text() reads back with the
  // same number of items.
  while (i < text.size()) {
    // A plain scan: find_first_of tries the three breaks at every character.
    size_t stop = i;
    while (stop < text.size() && text[stop] != '\r' && text[stop] != '\n' && text[stop] != '\0')
      ++stop;
    Add(text.substr(i, stop - i));
    i = stop;
    // A NUL ends an item by itself; a line break right after it ends another, empty item.
    if (i < text.size() && text[i] == '\0') {
      ++i;
      continue;
    }
    if (i < text.size() && text[i] == '\r') ++i;
    if (i < text.size() && text[i] == '\n') ++i;
  }
}

std::string TWideStrings::CommaText() const {
  // Without this case a list of one empty item would give the same empty text as an empty list.
  if (items_.size() == 1 && items_[0].FString.empty()) return std::string(2, kQuote);
  TStringBuilder builder;
  builder.SetCapacity(128 * items_.size());
  for (const TWideStringItem& item : items_) {
    const std::string_view s = item.FString;
    bool quote = false;
    for (const char c : s)
      if (IsBlank(c) || c == kQuote || c == kDelimiter) {
        quote = true;
        break;
      }
    if (quote) {
      TStringBuilder quoted;
      // The worst case is an item made of quotes alone: every character doubled, plus the
      // enclosing pair.
      quoted.SetCapacity(2 * s.size() + 2);
      quoted.Append(std::string_view(&kQuote, 1));
      size_t from = 0;
      // Each piece is copied up to and including its quote, and the quote is then added again, so
      // a"b becomes "a""b".
      for (size_t q = s.find(kQuote); q != std::string_view::npos; q = s.find(kQuote, from)) {
        quoted.Append(s.substr(from, q + 1 - from));
        quoted.Append(std::string_view(&kQuote, 1));
        from = q + 1;
      }
      quoted.Append(s.substr(from));
      quoted.Append(std::string_view(&kQuote, 1));
      builder.Append(quoted.GetString());
    } else {
      builder.Append(s);
    }
    builder.Append(std::string_view(&kDelimiter, 1));
  }
  std::string result = builder.GetString();
  // The loop puts a comma after every item, so one too many is removed here.
  if (!result.empty()) result.pop_back();
  return result;
}

void TWideStrings::SetCommaText(std::string_view text) {
  // Parsing uses the fixed comma and double quote, and the list's own delimiter settings are reset
  // to match.
  delimiter_ = kDelimiter;
  quoteChar_ = kQuote;
  UpdateScope update(*this);
  Clear();
  const size_t n = text.size();
  size_t i = 0;
  const auto skipBlanks = [&] {
    while (i < n && IsBlank(text[i])) ++i;
  };
  skipBlanks();
  while (i < n) {
    std::string item;
    if (text[i] == kQuote) {
      ++i;
      bool closed = false;
      size_t untilLastPair = std::string::npos;  // item length up to the last doubled quote
      while (!closed) {
        const size_t q = text.find(kQuote, i);
        if (q == std::string_view::npos) break;
        item.append(text.substr(i, q - i));
        // Two quotes in a row stand for one inside the item. The length is noted here for input
        // without a closing quote: "a""b yields the item a" and the b is dropped.
        if (q + 1 < n && text[q + 1] == kQuote) {
          item.push_back(kQuote);
          untilLastPair = item.size();
          i = q + 2;
        } else {
          i = q + 1;
          closed = true;
        }
      }
      if (!closed) {
        // An unterminated quote ends the parse with what its doubled quotes vouch for.
        item.resize(untilLastPair == std::string::npos ? 0 : untilLastPair);
        Add(ThroughSystemCodePage(item));
        return;
      }
    } else {
      // Blanks separate unquoted items just as commas do, so "a b,c" gives three items. Two commas
      // in a row leave start at the second one and produce an empty item.
      const size_t start = i;
      while (i < n && !IsBlank(text[i]) && text[i] != kDelimiter) ++i;
      item.assign(text.substr(start, i - start));
    }
    Add(ThroughSystemCodePage(item));
    skipBlanks();
    if (i < n && text[i] == kDelimiter) {
      // The loop would end before seeing an item after a final comma, so "x," gets its empty
      // second item here.
      if (i + 1 == n) Add("");
      ++i;
      skipBlanks();
    }
  }
}

void TWideStrings::SetNameValueSeparator(char16_t c) {
  // Half of a surrogate pair is not a character and has no UTF-8 form to search for.
  if (c >= 0xD800 && c <= 0xDFFF)
    throw EStringListError("A surrogate half cannot separate names and values");
  separator_ = c;
  separatorText_ = Utf8Of(c);
}

void TWideStrings::SetSorted(bool sorted) {
  if (sorted == sorted_) return;
  // Sorting comes before the flag, so a handler that throws leaves the list marked unsorted.
  // Duplicates already present are kept.
  if (sorted) SortItems();
  sorted_ = sorted;
}

void TWideStrings::SetCaseSensitive(bool caseSensitive) {
  if (caseSensitive == caseSensitive_) return;
  // CompareStrings reads this flag, so it has to change before the items are sorted again.
  caseSensitive_ = caseSensitive;
  if (sorted_) SortItems();
}

void TWideStrings::Sort() {
  if (!sorted_) SortItems();
}

void TWideStrings::CustomSort(const TCompare& compare) {
  // A caller's order on a sorted list would mislead the binary search in Find, so the call does
  // nothing there.
  if (sorted_ || Count() < 2) return;
  Changing();
  QuickSort(compare, 0, Count() - 1);
  Changed();
}

void TWideStrings::SortItems() {
  if (Count() < 2) return;
  Changing();
  QuickSort(
      [](const TWideStrings& list, int a, int b) {
        return list.CompareStrings(list.items_[static_cast<size_t>(a)].FString,
                                   list.items_[static_cast<size_t>(b)].FString);
      },
      0, Count() - 1);
  Changed();
}

// Sorts the items from left to right, both inclusive, recursing into the left part and looping
// over the right one. Callers ensure at least two items. Equal items may change their relative
// order.
void TWideStrings::QuickSort(const TCompare& compare, int left, int right) {
  do {
    int i = left, j = right, pivot = (left + right) / 2;
    do {
      // The bounds only matter for a compare function that is not a consistent order.
      while (i < right && compare(*this, i, pivot) < 0) ++i;
      while (j > left && compare(*this, j, pivot) > 0) --j;
      if (i <= j) {
        if (i != j) std::swap(items_[static_cast<size_t>(i)], items_[static_cast<size_t>(j)]);
        // The pivot is known by index, so it must follow its item through a swap. For 3, 1, 2 the
        // pivot is index 1; swapping 0 and 1 moves the value 1 to the front, and pivot becomes 0.
        if (pivot == i)
          pivot = j;
        else if (pivot == j)
          pivot = i;
        ++i;
        --j;
      }
    } while (i <= j);
    if (left < j) QuickSort(compare, left, j);
    left = i;
  } while (left < right);
}

// Texts are compared byte by byte whatever the case setting; objects and data are not looked at.
bool TWideStrings::Equals(const TWideStrings& other) const {
  if (Count() != other.Count()) return false;
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].FString != other.items_[i].FString) return false;
  return true;
}

void TWideStrings::Assign(const TWideStrings& source) {
  if (&source == this) return;
  UpdateScope update(*this);
  Clear();
  delimiter_ = source.delimiter_;
  quoteChar_ = source.quoteChar_;
  separator_ = source.separator_;
  separatorText_ = source.separatorText_;
  // Sorting, duplicate handling and case sensitivity stay this list's own, and AddStrings applies
  // them. Its nested update adds no notification.
  AddStrings(source);
}

void TWideStrings::SaveToFile(const std::string& fileName) const {
  // The text is converted before the file is opened, because opening with "wb" empties an existing
  // file.
  const std::string bytes = platform::os::Utf8ToAnsi(Text());
  platform::automation::HandlePtr<std::FILE, std::fclose> file(std::fopen(fileName.c_str(), "wb"));
  if (!file)
    throw EInOutError("Cannot create file " + fileName + " " +
                      platform::os::SystemErrorMessage(errno));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
  // Buffered bytes may not reach the disk until fclose, so its result counts as part of the write.
  // After a short write fclose is not called here, and the handle still owns the file.
  if (!written || std::fclose(file.release()) != 0)
    throw EInOutError("Cannot write file " + fileName);
}

void TWideStrings::SaveToStream(std::ostream& stream) const {
  const std::string bytes = platform::os::Utf8ToAnsi(Text());
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // This also raises when the stream had already failed before the call.
  if (!stream) throw EInOutError("Stream write error");
}

}  // namespace zolt
