#pragma once
// The output cache of the XMLGram language.
//
// Cache keeps the XML its children write, keyed by the gram's Name and "." (left out when
// Shared is "1", so that every gram shares the entry), the instruction's Name and, for each
// Params/Param with a name (its child Name, else its own text), "." + name + "=" + value (the
// Input node's value at that name, else the context value). A later run copies the kept nodes
// under the Output node instead of running the children; the first copied node carries
// ZOLT_Cache="1", the kept document never does. An entry expires Expires milliseconds after it
// was stored (none or not a number: never), the expiry kept as the entry's text in the DOS
// date-time layout; the context value ZOLT_ResetCache "1" rebuilds every entry a request meets.
// ResetCache drops the kept document of CacheName + "." + name + "=" + value for each Param
// (its child Name; the Input node's value, without Input the context value), then runs its
// children.
//
// Entries live in IXMLCollection::GetXMLCache. When the application shares one cache among its
// collections, every look-up, copy, store and drop on it holds XMLApplication->XMLCacheLock;
// the children run outside the lock, so two requests may build one entry at once and the last
// store wins. A collection's own cache is used by its one current request and takes no lock.
//
// Errors: a run's failure is logged on the request as "TCache.DoProcess - <name>"
// ("TResetCache.DoProcess - <name>") and raised again; preparation failures as
// "TCache.PrepareFromDOMElement - Name=<name>" (TResetCache alike). A Cache without Output node
// fails with "TCache.DoProcess - Output is nil".

#include <cstdint>
#include <string>

#include "Source/Core/WideStrings.h"
#include "Source/Server/Gram/XMLInstruction.h"
#include "platform/os/DateTime.h"

namespace zolt {

namespace XMLGram {
// value packed as a DOS file date and time: year - 1980 (7 bits), month (4), day (5) in the high
// 16 bits, hour (5), minute (6), seconds / 2 (5) in the low ones, read as a signed 32-bit
// number. 0 for a date before 1980 or after 2107.
int32_t DosDateTime(platform::os::TDateTime value);
}  // namespace XMLGram

class TCache : public TXMLInstruction {
 public:
  TCache() : TXMLInstruction("TCache") {}

  void PrepareFromDOMElement(const IXMLCursor::Ref& node) override;
  void DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                 const IXMLCursor::Ref& output) override;

  // The keys this instruction stored, each once; their documents go with the gram unless the
  // cache is the application's shared one.
  TWideStrings CacheKeys;
  double Expires = -1;  // days; -1: never
  IXMLCursor::Ref Params;
  bool Shared = false;

 protected:
  // Drops the documents of CacheKeys from a collection's own cache; raised again under
  // "TCache.Destroy - Name=<name>".
  ~TCache() override;

 private:
  std::string Key(IXMLContext* context, const IXMLCursor::Ref& input) const;
  void Run(IXMLContext* context, const IXMLCursor::Ref& input, const IXMLCursor::Ref& output);

  // The collection's own cache this instruction stored in; none while it used only the shared one.
  platform::automation::Ref<IXMLContext2> ownCache_;
};

class TResetCache : public TXMLInstruction {
 public:
  TResetCache() : TXMLInstruction("TResetCache") {}

  void PrepareFromDOMElement(const IXMLCursor::Ref& node) override;
  void DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                 const IXMLCursor::Ref& output) override;

  std::string CacheName;
  IXMLCursor::Ref Params;

 protected:
  ~TResetCache() override = default;
};

}  // namespace zolt
