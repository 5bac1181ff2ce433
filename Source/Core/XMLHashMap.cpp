#include "Source/Core/XMLHashMap.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "Source/Core/StringBuilder.h"
#include "Source/Core/WideStrings.h"
#include "Source/Core/WideText.h"
#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLUtilsText.h"
#include "platform/os/AsciiCase.h"
#include "platform/os/Unicode.h"

namespace zolt {
namespace {

using platform::automation::IInterface;
using platform::automation::Ref;

// The XML form reserves its whole buffer at once.
constexpr size_t kXMLCapacity = 1048576;

[[noreturn]] void RaiseIndexError(int index) {
  char message[64];
  std::snprintf(message, sizeof message, "List index out of bounds (%d)", index);
  throw EListError(message);
}

// Calls visit(unit) for each UTF-16 code unit of text; an ill-formed byte counts as the unit of
// its own value.
template <class Visit>
void ForEachUnit(std::string_view text, Visit visit) {
  size_t ascii = 0;  // an ASCII byte is its own unit: names are mostly ASCII
  while (ascii < text.size() && static_cast<unsigned char>(text[ascii]) < 0x80)
    visit(static_cast<uint32_t>(text[ascii++]));
  text.remove_prefix(ascii);
  if (text.empty()) return;
  platform::os::ForEachCodePoint(text, [&](size_t offset, size_t, int32_t c) {
    if (c < 0) {
      visit(static_cast<uint32_t>(static_cast<unsigned char>(text[offset])));
    } else if (c > 0xFFFF) {
      visit(static_cast<uint32_t>(0xD800 + ((c - 0x10000) >> 10)));
      visit(static_cast<uint32_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      visit(static_cast<uint32_t>(c));
    }
    return true;
  });
}

// The name cut to the units a map keeps.
std::string CutName(std::string_view name) {
  if (WideLength(name) < TXMLHashMap::kMaxNameLength) return std::string(name);
  return WideCopy(name, 1, TXMLHashMap::kMaxNameLength);
}

bool IsNameStartChar(int32_t c) {
  // XML 1.0 NameStartChar without ':', which a namespace-aware reader takes for a prefix.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) ||
         (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(int32_t c) {
  return IsNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// The entry's name as an element name: every character that cannot stand at its place in an
// XML name becomes '_'.
void AppendElementName(std::string_view name, TWideStringBuilder& out) {
  bool first = true;
  platform::os::ForEachCodePoint(name, [&](size_t offset, size_t length, int32_t c) {
    if (first ? IsNameStartChar(c) : IsNameChar(c))
      out.Append(name.substr(offset, length));
    else
      out.Append("_");
    first = false;
    return true;
  });
}

// The first 8 bits of the fraction of a * 0.6180339887L as the x87 extended multiplication gives
// it (the product rounded to 64 significant bits, to nearest, ties to even), computed exactly in
// integers: the floating-point unit's control-word changes cost more than the whole look-up. For
// every a up to 2^31 it equals (int)((p - trunc(p)) * 256) with that p.
int GoldenFractionByte(uint64_t a) {
  // The constant's 64-bit mantissa: 0.6180339887L == kGolden * 2^-64 exactly.
  constexpr uint64_t kGolden = static_cast<uint64_t>(0.6180339887L * 18446744073709551616.0L);
  unsigned __int128 product = static_cast<unsigned __int128>(a) * kGolden;
  const auto high = static_cast<uint64_t>(product >> 64);
  // Significant bits; a product of 64 bits or fewer is exact as it is.
  const int bits = high != 0 ? 128 - std::countl_zero(high) : 0;
  if (bits > 64) {
    const int shift = bits - 64;
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    const unsigned __int128 rest = product & ((half << 1) - 1);
    product >>= shift;
    if (rest > half || (rest == half && (product & 1) != 0)) ++product;
    product <<= shift;
  }
  return static_cast<int>(static_cast<uint64_t>(product) >> 56);
}

// The bucket of a key's position-weighted sum of units. Keys with characters above U+00FF can
// wrap the sum to a negative value; its magnitude keeps the bucket inside the table.
int BucketOfSum(uint32_t sum) {
  const int64_t s = static_cast<int32_t>(sum);
  const auto bucket = GoldenFractionByte(static_cast<uint64_t>(s < 0 ? -s : s));
  return bucket < 0 ? 0 : (bucket >= TXMLHashMap::kBuckets ? TXMLHashMap::kBuckets - 1 : bucket);
}

bool IsPrintableAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

}  // namespace

TXMLHashMap::TXMLHashMap() : table_(static_cast<size_t>(layers_) * kBuckets, nullptr) {}

int TXMLHashMap::Hash(std::string_view key) {
  uint32_t sum = 0;
  uint32_t position = 0;
  ForEachUnit(key, [&](uint32_t unit) { sum += ++position * unit * 256u; });
  return BucketOfSum(sum);
}

TXMLHashMap::TKey::TKey(std::string_view name, bool cut) {
  // A short ASCII name is never cut; its simple upper case is the ASCII one, each byte a unit.
  if (name.size() <= kAsciiLength) {
    uint32_t sum = 0;
    bool printable = true;
    size_t i = 0;
    for (; i < name.size() && static_cast<unsigned char>(name[i]) < 0x80; ++i) {
      const char upper = platform::os::AsciiUpper(name[i]);
      ascii_[i] = upper;
      sum += static_cast<uint32_t>(i + 1) * static_cast<uint32_t>(upper) * 256u;
      printable = printable && upper >= 0x20 && upper <= 0x7E;
    }
    if (i == name.size()) {
      text_ = std::string_view(ascii_, name.size());
      bucket_ = BucketOfSum(sum);
      printable_ = printable;
      return;
    }
  }
  // A name has at least as many bytes as UTF-16 units, so a short one needs no count.
  if (!cut && name.size() >= kMaxNameLength && WideLength(name) >= kMaxNameLength) {
    findable_ = false;
    return;
  }
  wide_ = cut ? WideUpperCase(CutName(name)) : WideUpperCase(name);
  text_ = wide_;
  bucket_ = Hash(wide_);
  printable_ = IsPrintableAscii(wide_);
}

TXMLHashMap::TContextItem* TXMLHashMap::FindKey(const TKey& key) const {
  if (!key.findable_) return nullptr;
  for (int layer = 0; layer < layers_; ++layer) {
    TContextItem* item = table_[static_cast<size_t>(layer) * kBuckets + key.bucket_];
    if (item == nullptr) return nullptr;
    if (item->Key == key.text_) return item;
    // Distinct printable ASCII keys never collate equal; others ask the collator.
    if (!(item->PrintableKey && key.printable_) &&
        platform::os::SameLocale(item->Key, key.text_, false))
      return item;
  }
  return nullptr;
}

TXMLHashMap::TContextItem* TXMLHashMap::Find(std::string_view name) const {
  return FindKey(TKey(name));
}

TXMLHashMap::TContextItem* TXMLHashMap::FindStored(std::string_view name) const {
  return FindKey(TKey(name, true));
}

const std::string* TXMLHashMap::Value(const TKey& key) const {
  const TContextItem* item = FindKey(key);
  return item ? &item->Value : nullptr;
}

TXMLHashMap::TContextItem* TXMLHashMap::Store(std::string_view name) {
  const TKey key(name, true);
  if (TContextItem* item = FindKey(key)) return item;
  return NewItem(name, key);
}

TXMLHashMap::TContextItem* TXMLHashMap::NewItem(std::string_view name, const TKey& key) {
  auto item = std::make_unique<TContextItem>();
  item->Name = CutName(name);
  item->Key = key.text_;
  item->PrintableKey = key.printable_;
  const int bucket = key.bucket_;
  int layer = 0;
  while (table_[static_cast<size_t>(layer) * kBuckets + bucket] != nullptr) ++layer;
  table_[static_cast<size_t>(layer) * kBuckets + bucket] = item.get();
  if (layer == layers_ - 1) {
    // Every bucket keeps a free slot, so the scan above always ends inside the table.
    layers_ += layers_ / 4;
    table_.resize(static_cast<size_t>(layers_) * kBuckets, nullptr);
  }
  item->Index = Count();
  list_.push_back(std::move(item));
  return list_.back().get();
}

TXMLHashMap::TContextItem& TXMLHashMap::Item(int index) const {
  if (index < 0 || index >= Count()) RaiseIndexError(index);
  return *list_[static_cast<size_t>(index)];
}

void TXMLHashMap::Assign(IXMLContext* source) {
  Clear();
  Merge(source);
}

void TXMLHashMap::Merge(IXMLContext* source) {
  if (source == nullptr) return;
  auto* other = dynamic_cast<IXMLContext2*>(source);
  if (other == nullptr) throw EIntfCastError("Interface not supported");
  // Count is read on every turn: merging a map into itself finds every name already there.
  for (int i = 0; i < other->Count(); ++i) {
    TContextItem* item = Store(other->GetName(i));
    item->Value = other->GetValueFromIndex(i);
    item->Flags = other->GetFlagsFromIndex(i);
    item->Obj = other->GetObjectFromIndex(i);
  }
}

void TXMLHashMap::Clear() {
  std::fill(table_.begin(), table_.end(), nullptr);
  list_.clear();
}

Ref<IXMLContext> TXMLHashMap::Clone() {
  Ref<TXMLHashMap> clone = platform::automation::MakeRef<TXMLHashMap>();
  for (int bucket = 0; bucket < kBuckets; ++bucket) {
    for (int layer = 0; layer < layers_; ++layer) {
      const TContextItem* item = table_[static_cast<size_t>(layer) * kBuckets + bucket];
      if (item == nullptr) break;
      clone->SetValue(item->Name, item->Value);
    }
  }
  return clone;
}

std::string TXMLHashMap::GetName(int index) const { return Item(index).Name; }

std::string TXMLHashMap::GetValue(std::string_view name) const {
  const TContextItem* item = Find(name);
  return item ? item->Value : std::string();
}

bool TXMLHashMap::AppendValue(std::string_view name, std::string& out) const {
  const TContextItem* item = Find(name);
  if (item == nullptr) return false;
  out += item->Value;
  return !item->Value.empty();
}

std::string TXMLHashMap::GetValueFromIndex(int index) const { return Item(index).Value; }

std::string TXMLHashMap::AsXML(std::string_view root) const {
  TWideStringBuilder out;
  out.SetCapacity(kXMLCapacity);
  if (!root.empty()) {
    out.Append("<");
    out.Append(root);
    out.Append(">");
  }
  for (const auto& item : list_) {
    if (item->Name.empty()) continue;
    out.Append("<");
    AppendElementName(item->Name, out);
    out.Append("><![CDATA[");
    // A "]]>" inside the value closes one section and opens the next, so it reads back whole.
    out.Append(XMLUtils::EscapeCDATA(item->Value));
    out.Append("]]></");
    AppendElementName(item->Name, out);
    out.Append(">");
  }
  if (!root.empty()) {
    out.Append("</");
    out.Append(root);
    out.Append(">");
  }
  return out.GetString();
}

int TXMLHashMap::IndexOf(std::string_view name) const {
  const TContextItem* item = Find(name);
  return item ? item->Index : -1;
}

void TXMLHashMap::SetValue(std::string_view name, std::string_view value) {
  Store(name)->Value = value;
}

std::string TXMLHashMap::ListText(std::string (TWideStrings::*form)() const) const {
  TWideStrings list;
  for (const auto& item : list_) list.Add(item->Name + "=" + item->Value);
  return (list.*form)();
}

void TXMLHashMap::LoadListText(std::string_view text,
                               void (TWideStrings::*parse)(std::string_view)) {
  Clear();
  TWideStrings list;
  (list.*parse)(text);
  for (int i = 0; i < list.Count(); ++i) SetValue(list.Names(i), list.ValueFromIndex(i));
}

std::string TXMLHashMap::CommaText() const { return ListText(&TWideStrings::CommaText); }

void TXMLHashMap::SetCommaText(std::string_view text) {
  LoadListText(text, &TWideStrings::SetCommaText);
}

std::string TXMLHashMap::Text() const { return ListText(&TWideStrings::Text); }

void TXMLHashMap::SetText(std::string_view text) { LoadListText(text, &TWideStrings::SetText); }

TContextFlags TXMLHashMap::GetFlags(std::string_view name) const {
  const TContextItem* item = Find(name);
  return item ? item->Flags : 0;
}

TContextFlags TXMLHashMap::GetFlagsFromIndex(int index) const { return Item(index).Flags; }

Ref<IInterface> TXMLHashMap::GetObject(std::string_view name) const {
  const TContextItem* item = Find(name);
  return item ? item->Obj : nullptr;
}

Ref<IInterface> TXMLHashMap::GetObjectFromIndex(int index) const { return Item(index).Obj; }

Ref<IXMLCursor> TXMLHashMap::GetCursor(std::string_view name) const {
  const Ref<IInterface> object = GetObject(name);
  if (!object) return nullptr;
  Ref<IXMLCursor> cursor = platform::automation::QueryInterface<IXMLCursor>(object);
  if (!cursor) throw EIntfCastError("Interface not supported");
  return cursor;
}

void TXMLHashMap::SetCursor(std::string_view name, IXMLCursor* cursor) { SetObject(name, cursor); }

void TXMLHashMap::SetFlags(std::string_view name, TContextFlags flags) {
  Store(name)->Flags = flags;
}

void TXMLHashMap::SetObject(std::string_view name, IInterface* object) {
  if (object == nullptr) {
    // Dropping an object never creates an entry.
    if (TContextItem* item = FindStored(name)) item->Obj = nullptr;
    return;
  }
  Store(name)->Obj = object;
}

void TXMLHashMap::SetFlagsFromIndex(int index, TContextFlags flags) { Item(index).Flags = flags; }

void TXMLHashMap::SetValueFromIndex(int index, std::string_view value) {
  Item(index).Value = value;
}

void TXMLHashMap::SetValueAndObject(std::string_view name, std::string_view value,
                                    IInterface* object) {
  TContextItem* item = Store(name);
  item->Value = value;
  item->Obj = object;
}

void TXMLHashMap::SetValueAndFlags(std::string_view name, std::string_view value,
                                   TContextFlags flags) {
  TContextItem* item = Store(name);
  item->Value = value;
  item->Flags = flags;
}

}  // namespace zolt
