#pragma once
// IXMLContext / IXMLContext2 and TXMLHashMap: the framework's name/value store. Names are
// compared without regard to case; each entry holds a text value, integer flags and an object
// reference, and the map remembers the order in which names were first stored. It is the body
// of every context: InitParams, GlobalParams, a user's Profile, a request's local values, the
// parameters of services and grams, the debug file store.
//
// Entries are never removed one by one (only Clear removes them, all at once), so an index stays
// valid for the life of its entry. A map has no lock: one thread uses it at a time, except that
// any number of threads may read a map that nobody writes any more (InitParams, GlobalParams).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Source/Core/XMLDispatch.h"
#include "platform/automation/Exceptions.h"
#include "platform/automation/Ref.h"

namespace zolt {

class IXMLCursor;
class TWideStrings;
class TXMLHashMap;

// Flags of an entry; wide enough to carry a pointer. A map that keeps object pointers in its
// flags never owns them: its holder frees them.
using TContextFlags = intptr_t;

// The name/value context as scripts and the framework see it. Index is 0-based in insertion
// order; an index outside 0..Count-1 raises EListError "List index out of bounds (%d)".
// Scripts call these methods by name (XMLDispatch.h).
class IXMLContext : public platform::automation::IDispatch {
 public:
  ZOLT_DISPATCH_FROM_TABLE

  // Clear, then Merge(source).
  virtual void Assign(IXMLContext* source) = 0;
  // Copies each of source's entries in its insertion order: value, flags and object (also
  // none). Nothing for no source; a source that does not offer IXMLContext2 raises
  // EIntfCastError. A failure keeps what was already copied.
  virtual void Merge(IXMLContext* source) = 0;
  // Releases every entry with its object; the table keeps its size.
  virtual void Clear() = 0;
  // A new map with the values (not the flags or objects) of every entry, taken bucket by
  // bucket.
  virtual platform::automation::Ref<IXMLContext> Clone() = 0;
  virtual std::string GetName(int index) const = 0;
  // The map object behind the interface.
  virtual TXMLHashMap* HashMap() = 0;
  // The value of name; empty when absent.
  virtual std::string GetValue(std::string_view name) const = 0;
  // Appends GetValue(name) to out without an intermediate copy where the context can; true
  // when that appended anything (the value is not empty). Text expanders call it per macro.
  virtual bool AppendValue(std::string_view name, std::string& out) const {
    const std::string value = GetValue(name);
    out += value;
    return !value.empty();
  }
  virtual std::string GetValueFromIndex(int index) const = 0;
  // Every named entry as an element whose text is a CDATA section, inside a root element when
  // root is not empty. No declaration, no line breaks.
  virtual std::string AsXML(std::string_view root) const = 0;
  // The index of name; -1 when absent.
  virtual int IndexOf(std::string_view name) const = 0;
  // Sets the value, creating the entry when absent.
  virtual void SetValue(std::string_view name, std::string_view value) = 0;
  // The entries as name=value items in comma text.
  virtual std::string CommaText() const = 0;
  // Clear, then every name=value item of a comma text.
  virtual void SetCommaText(std::string_view text) = 0;
  virtual int Count() const = 0;
  // The entries as name=value lines, each followed by CR LF.
  virtual std::string Text() const = 0;
  // Clear, then every name=value line of a text.
  virtual void SetText(std::string_view text) = 0;
  // The property Values[name]: as GetValue and SetValue.
  virtual std::string GetValues(std::string_view name) const = 0;
  virtual void SetValues(std::string_view name, std::string_view value) = 0;
  // The object held under name as a cursor; none when absent or without object. An object that
  // is no cursor raises EIntfCastError.
  virtual platform::automation::Ref<IXMLCursor> GetCursor(std::string_view name) const = 0;
  // As IXMLContext2::SetObject.
  virtual void SetCursor(std::string_view name, IXMLCursor* cursor) = 0;
};

// The framework's extension for flags and objects. Objects are counted references held by the
// entry and released with it.
class IXMLContext2 : public IXMLContext {
 public:
  // The flags of name; 0 when absent.
  virtual TContextFlags GetFlags(std::string_view name) const = 0;
  virtual TContextFlags GetFlagsFromIndex(int index) const = 0;
  // The object of name; none when absent.
  virtual platform::automation::Ref<platform::automation::IInterface> GetObject(
      std::string_view name) const = 0;
  virtual platform::automation::Ref<platform::automation::IInterface> GetObjectFromIndex(
      int index) const = 0;
  // Sets the flags, creating the entry when absent.
  virtual void SetFlags(std::string_view name, TContextFlags flags) = 0;
  // Sets the object of name. An absent name gets an entry only for an object that is not none.
  virtual void SetObject(std::string_view name, platform::automation::IInterface* object) = 0;
  virtual void SetFlagsFromIndex(int index, TContextFlags flags) = 0;
  virtual void SetValueFromIndex(int index, std::string_view value) = 0;
  // Set value and object (also none), or value and flags, creating the entry when absent.
  virtual void SetValueAndObject(std::string_view name, std::string_view value,
                                 platform::automation::IInterface* object) = 0;
  virtual void SetValueAndFlags(std::string_view name, std::string_view value,
                                TContextFlags flags) = 0;
};

// The hash map behind IXMLContext2: Layers x 256 slots, where a name's bucket (a hash of its
// upper-cased form) picks one slot per layer; entries fill their bucket's slots layer by layer,
// and the table grows by a quarter of its layers as soon as a bucket's last layer is taken, so
// a lookup scans at most Layers slots.
//
// Names are kept to their first 256 UTF-16 code units. A lookup of a name of 256 units or more
// finds nothing; storing such a name again updates the entry it made the first time.
class TXMLHashMap : public platform::automation::TInterfacedObject<IXMLContext2> {
 public:
  static constexpr int kBuckets = 256;
  static constexpr int kInitialLayers = 4;
  static constexpr size_t kMaxNameLength = 256;  // UTF-16 code units

  TXMLHashMap();

  // The bucket (0..255) of an upper-cased key: a golden-ratio hash over the key's UTF-16 code
  // units.
  static int Hash(std::string_view key);

  // A name made ready for look-ups once: its key (the upper-cased name) and bucket. A context
  // reads its layers with one key instead of upper-casing and hashing the name in each; an
  // ASCII name, nearly every name, is upper-cased and hashed in one pass without allocating.
  class TKey {
   public:
    // The key that reads find: none for a name of kMaxNameLength units or more.
    explicit TKey(std::string_view name) : TKey(name, false) {}

   private:
    friend class TXMLHashMap;
    static constexpr size_t kAsciiLength = 64;
    // With cut, the key of the name cut to the units a map keeps, as stores use it.
    TKey(std::string_view name, bool cut);

    std::string_view text_;
    int bucket_ = 0;
    bool printable_ = false;  // plain printable ASCII: compared byte by byte
    bool findable_ = true;
    char ascii_[kAsciiLength];
    std::string wide_;
  };

  // The value held under the key; null when absent. Valid until the entry changes.
  const std::string* Value(const TKey& key) const;

  // The number of layers of the table (4 at creation).
  int Layers() const noexcept { return layers_; }

  void Assign(IXMLContext* source) override;
  void Merge(IXMLContext* source) override;
  void Clear() override;
  platform::automation::Ref<IXMLContext> Clone() override;
  std::string GetName(int index) const override;
  TXMLHashMap* HashMap() override { return this; }
  std::string GetValue(std::string_view name) const override;
  // Appends the stored value itself.
  bool AppendValue(std::string_view name, std::string& out) const override;
  std::string GetValueFromIndex(int index) const override;
  std::string AsXML(std::string_view root) const override;
  int IndexOf(std::string_view name) const override;
  void SetValue(std::string_view name, std::string_view value) override;
  std::string CommaText() const override;
  void SetCommaText(std::string_view text) override;
  int Count() const override { return static_cast<int>(list_.size()); }
  std::string Text() const override;
  void SetText(std::string_view text) override;
  std::string GetValues(std::string_view name) const override { return GetValue(name); }
  void SetValues(std::string_view name, std::string_view value) override { SetValue(name, value); }
  platform::automation::Ref<IXMLCursor> GetCursor(std::string_view name) const override;
  void SetCursor(std::string_view name, IXMLCursor* cursor) override;

  TContextFlags GetFlags(std::string_view name) const override;
  TContextFlags GetFlagsFromIndex(int index) const override;
  platform::automation::Ref<platform::automation::IInterface> GetObject(
      std::string_view name) const override;
  platform::automation::Ref<platform::automation::IInterface> GetObjectFromIndex(
      int index) const override;
  void SetFlags(std::string_view name, TContextFlags flags) override;
  void SetObject(std::string_view name, platform::automation::IInterface* object) override;
  void SetFlagsFromIndex(int index, TContextFlags flags) override;
  void SetValueFromIndex(int index, std::string_view value) override;
  void SetValueAndObject(std::string_view name, std::string_view value,
                         platform::automation::IInterface* object) override;
  void SetValueAndFlags(std::string_view name, std::string_view value,
                        TContextFlags flags) override;

 protected:
  struct TContextItem {
    int Index = 0;     // position in insertion order, fixed at creation
    std::string Name;  // as first stored, cut to kMaxNameLength units
    std::string Key;   // WideUpperCase(Name): the lookup key
    bool PrintableKey = false;
    std::string Value;
    TContextFlags Flags = 0;
    platform::automation::Ref<platform::automation::IInterface> Obj;
  };

  ~TXMLHashMap() override = default;

  // Creates a new entry for name, whose stored key is key, places it in the first free slot of
  // its bucket (growing the table when that slot is in the last layer) and appends it to the
  // insertion order.
  virtual TContextItem* NewItem(std::string_view name, const TKey& key);

 private:
  // The entry of name for a lookup; null when absent or when name is too long to be looked up.
  TContextItem* Find(std::string_view name) const;
  // The entry that stores under name write to: the one of its cut name; null when absent.
  TContextItem* FindStored(std::string_view name) const;
  // FindStored, or a new entry.
  TContextItem* Store(std::string_view name);
  // The entry of key, scanning its bucket layer by layer; null when absent.
  TContextItem* FindKey(const TKey& key) const;
  TContextItem& Item(int index) const;
  // The entries as name=value items of a list, in the list's text form.
  std::string ListText(std::string (TWideStrings::*form)() const) const;
  // Clear, then SetValue of each name=value item that parse reads from text.
  void LoadListText(std::string_view text, void (TWideStrings::*parse)(std::string_view));

  int layers_ = kInitialLayers;
  std::vector<TContextItem*> table_;  // slot = layer * kBuckets + bucket
  std::vector<std::unique_ptr<TContextItem>> list_;
};

}  // namespace zolt
