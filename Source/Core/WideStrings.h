#pragma once
// The framework's list of strings, each carrying an object reference and a 64-bit Data value,
// with name=value access, sorted lookup and the line and comma-separated text forms.
//
// Text is UTF-8. Positions and lengths that the list exposes are item indexes (0-based); the
// separator characters are single characters. A list is used by one thread at a time; an owner
// that shares one across threads locks around it.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "Source/Core/Objects.h"
#include "platform/automation/Exceptions.h"

namespace zolt {

// Every failure of a list: a bad index, a refused duplicate, a change refused on a sorted list.
ZOLT_EXCEPTION_CLASS(EStringListError, Exception);

// Raises the bad-index failure: EStringListError "List index out of bounds (<index>)".
[[noreturn]] void RaiseListIndexError(int index);

// Locale-aware comparison of the user's locale: negative, 0 or positive. WideCompareText
// ignores case. Both may throw when the platform's comparison fails.
int WideCompareStr(std::string_view a, std::string_view b);
int WideCompareText(std::string_view a, std::string_view b);
// The text with every character lower-cased (upper-cased), one character for one.
std::string WideLowerCase(std::string_view text);
std::string WideUpperCase(std::string_view text);

// What adding a string equal to one already in a sorted list does.
enum class TDuplicates { dupIgnore, dupAccept, dupError };

// One entry of a list. The object is never owned by the list.
struct TWideStringItem {
  std::string FString;
  TObject* FObject = nullptr;
  int64_t FData = 0;
};

class TWideStrings {
 public:
  // Fired before (OnChanging) and after (OnChange) every change made outside an update.
  using TNotifyEvent = std::function<void(TWideStrings& sender)>;
  // Orders the items at two indexes: negative, 0 or positive.
  using TCompare = std::function<int(const TWideStrings& list, int indexA, int indexB)>;

  TWideStrings() = default;
  // Copying would drop Data and the sort settings silently; Assign says what it copies.
  TWideStrings(const TWideStrings&) = delete;
  TWideStrings& operator=(const TWideStrings&) = delete;
  // Nothing is fired while the list is destroyed; objects held by items are not freed.
  virtual ~TWideStrings();

  int Count() const noexcept { return static_cast<int>(items_.size()); }
  int Capacity() const noexcept { return static_cast<int>(items_.capacity()); }

  // Item access; an index outside 0..Count-1 raises "List index out of bounds (%d)".
  const std::string& Strings(int index) const;
  // Replaces the string, keeping object and Data; refused on a sorted list.
  void SetStrings(int index, std::string_view text);
  TObject* Objects(int index) const;
  void SetObjects(int index, TObject* object);
  int64_t Data(int index) const;
  void SetData(int index, int64_t data);
  const std::vector<TWideStringItem>& Items() const noexcept { return items_; }

  // Appends (unsorted) or inserts in order (sorted; Duplicates decides for an equal string) and
  // returns the item's index. Under dupIgnore an equal string's index is returned and nothing
  // changes, under dupError "String list does not allow duplicates" is raised, under dupAccept
  // the new item goes before all equal ones.
  int Add(std::string_view text) { return AddObject(text, nullptr); }
  int AddObject(std::string_view text, TObject* object);
  // Add, then sets Data on the added item (an ignored duplicate keeps its Data).
  int AddData(std::string_view text, int64_t data);
  // Sets Data of IndexOf(text), or adds text with that Data.
  void AddOrSetData(std::string_view text, int64_t data);
  // Data of IndexOf(text); 0 when absent.
  int64_t DataOf(std::string_view text) const;
  // Adds every string of other with its object (not its Data), inside one update.
  void AddStrings(const TWideStrings& other);
  // Inserts at 0..Count (Count appends); refused on a sorted list.
  void Insert(int index, std::string_view text) { InsertObject(index, text, nullptr); }
  void InsertObject(int index, std::string_view text, TObject* object);
  void Delete(int index);
  // Removes every item and releases the storage; fires nothing on an empty list.
  void Clear();
  void Exchange(int indexA, int indexB);

  // Lookups by the list's compare rule; -1 when absent.
  int IndexOf(std::string_view text) const;
  // The first item holding a separator whose name part equals name (always a linear scan).
  int IndexOfName(std::string_view name) const;
  int IndexOfObject(const TObject* object) const;
  // Binary search of a sorted list: true when found; index is the item found or the place
  // where text belongs (under dupAccept: before all equal items).
  bool Find(std::string_view text, int& index) const;

  // Name=value access through NameValueSeparator.
  // The text before the first separator; empty when the item has none.
  std::string Names(int index) const;
  // The text after the separator of IndexOfName(name); empty when absent.
  std::string Values(std::string_view name) const;
  // A non-empty value replaces (or adds) name + separator + value; an empty one deletes the item.
  void SetValues(std::string_view name, std::string_view value);
  // The text after the item's first separator; empty for an item without one or a negative
  // index.
  std::string ValueFromIndex(int index) const;
  // As SetValues, addressed by index; a negative index with a non-empty value adds an item.
  void SetValueFromIndex(int index, std::string_view value);

  // Every item followed by CR LF.
  std::string Text() const;
  // Clears, then adds one item per line (lines end at CR, LF, CR LF or NUL).
  void SetText(std::string_view text);
  // Items separated by commas, quoted with double quotes where needed.
  std::string CommaText() const;
  // Parses comma- and space-separated items; sets Delimiter and QuoteChar to ',' and '"'.
  void SetCommaText(std::string_view text);

  bool Sorted() const noexcept { return sorted_; }
  // Switching sorting on sorts the items first.
  void SetSorted(bool sorted);
  TDuplicates Duplicates() const noexcept { return duplicates_; }
  void SetDuplicates(TDuplicates duplicates) noexcept { duplicates_ = duplicates; }
  bool CaseSensitive() const noexcept { return caseSensitive_; }
  // Changes the compare rule; a sorted list is sorted again by the new rule.
  void SetCaseSensitive(bool caseSensitive);

  char16_t Delimiter() const noexcept { return delimiter_; }
  void SetDelimiter(char16_t c) noexcept { delimiter_ = c; }
  char16_t QuoteChar() const noexcept { return quoteChar_; }
  void SetQuoteChar(char16_t c) noexcept { quoteChar_ = c; }
  char16_t NameValueSeparator() const noexcept { return separator_; }
  // Raises EStringListError for a surrogate half, which is no character on its own.
  void SetNameValueSeparator(char16_t c);

  // Sorts an unsorted list by the compare rule (not stable); nothing on a sorted list.
  void Sort();
  void CustomSort(const TCompare& compare);
  // The compare rule: WideCompareStr when CaseSensitive, else WideCompareText.
  int CompareStrings(std::string_view a, std::string_view b) const;

  void BeginUpdate();
  void EndUpdate();
  void SetOnChanging(TNotifyEvent handler) { onChanging_ = std::move(handler); }
  void SetOnChange(TNotifyEvent handler) { onChange_ = std::move(handler); }

  // Same count and every string equal, case-sensitively (byte for byte).
  bool Equals(const TWideStrings& other) const;
  // Inside one update: clears, copies the separator characters, then AddStrings.
  void Assign(const TWideStrings& source);

  // Writes Text as 8-bit text in the system code page, without a byte-order mark. SaveToFile
  // creates or truncates the file; a failure raises EInOutError "Cannot create file " FileName.
  void SaveToFile(const std::string& fileName) const;
  void SaveToStream(std::ostream& stream) const;

 protected:
  virtual void Changing();
  virtual void Changed();

 private:
  void CheckIndex(int index) const;
  void CheckUnsorted() const;
  void InsertItem(int index, std::string_view text, TObject* object);
  // Writes name + separator + value into item index, or appends it for a negative index.
  void StoreValue(int index, std::string_view name, std::string_view value);
  void QuickSort(const TCompare& compare, int left, int right);
  void SortItems();
  bool Same(std::string_view a, std::string_view b) const;

  std::vector<TWideStringItem> items_;
  char16_t delimiter_ = u',';
  char16_t quoteChar_ = u'"';
  char16_t separator_ = u'=';
  std::string separatorText_ = "=";
  int updateCount_ = 0;
  bool sorted_ = false;
  TDuplicates duplicates_ = TDuplicates::dupIgnore;
  bool caseSensitive_ = false;
  TNotifyEvent onChanging_, onChange_;
};

}  // namespace zolt
