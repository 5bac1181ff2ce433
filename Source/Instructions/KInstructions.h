#pragma once
// The object store of the XMLGram language: KInsert, KUpdate, KDelete and K2Insert keep objects
// in table K and typed, ordered, dated links between them in table K2. Nothing is ever deleted:
// KDelete clears K_ENABLED of the object and K2_ENABLED of every link that touches it. Every new
// object id, link id and version comes from the generator GENERAL (ZOLTGenIDIntf.h); a run
// that needs one and gets none (no generator, or one without GENERAL) fails with
// "<element> <name>: the id generator gave no GENERAL value ..." and stores nothing.
//
// A K row carries two documents. K_SYSTEM is the audit record: a root K_SYSTEM with KRH_ID,
// KUSR_RIGHT_ID, KUSR_OWNER_ID, KUSR_INSERT_ID, K_INSERTED, KUSR_UPDATE_ID and K_UPDATED written
// by KInsert, KUSR_UPDATE_ID and K_UPDATED replaced by KUpdate, KUSR_DELETE_ID and K_DELETED
// added by KDelete (dates in the short date and long time format of the process); KUpdate and
// KDelete start from the stored record, so the insertion fields survive. K_DATA is the payload,
// whose root is named by K_DATA_ROOT: one child per Fields/Field (field mode), or the document
// the Fragments build (fragments mode, also without either element); the context value
// <Name>_ExtraData may name context values that join it as children when the run has no Input
// node. KInsert starts its audit record from the context value K_SYSTEM, as the gram left it,
// without the elements an earlier K instruction of the request left there unchanged (such as
// K_DELETED): those never reach a new row.
//
// The values bound come from the context, where each run stores them first: K_ID, K_SCOPE
// (USER_SCOPE), K_VERSION, K_ENABLED, the kind ids, K_STATUS and K_NAME_ / K_VALUE_ (upper-cased)
// for K; ZOLT_K2_ID, ZOLT_K_ID1, ... for K2. The texts of the properties may hold {$Name}
// macros, expanded per run; every value reaches the database as a bound parameter.
//
// Errors: a failed preparation adds "T<class>.PrepareFromDOMElement - Name=<name>", a failed run
// "T<class>.DoProcess - Name=<name>" CR LF and the statement (" Query not assigned" without a
// query) to the request's error trace and passes on unchanged; a link statement's failure also
// carries DAC.Batch's line and is rolled back. An instruction belongs to one gram of one
// collection and runs for one request at a time; the generator serialises itself.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Source/Instructions/DataInstruction.h"

namespace zolt {

class TDacQuery;

// The base of KInsert, KUpdate and KDelete: their properties and the payload's extra data.
class TKDataInstruction : public TDataInstruction {
 public:
  explicit TKDataInstruction(std::string_view className) : TDataInstruction(className) {}

  // Only without an Input node: the context values named by the comma list extraData become
  // child elements of the payload held as the context value rootName.
  void MergeExtraData(const std::string& rootName, const std::string& extraData,
                      const IXMLCursor::Ref& input, IXMLContext* context);

  // Fields/Field and Fragments of the element; fragments mode without any Field.
  IXMLCursor::Ref Fields;
  IXMLCursor::Ref Fragments;
  bool FragmentsMode = true;
  std::string K_DATA_ROOT;
  std::string K_ID;
  std::string KKND_ID1;
  std::string KKND_ID2;
  std::string KKND_ID3;
  std::string K_NAME_;
  std::string K_VALUE_;
  std::string K_STATUS;

 protected:
  ~TKDataInstruction() override = default;

  // The base preparation, DataSource (from the child element; with attributeToo also the
  // attribute), registered with the gram, the properties above, then body, under the class's
  // preparation line.
  void Prepare(const IXMLCursor::Ref& node, bool attributeToo, const std::function<void()>& body);
  // The class's own name ("TKInsert").
  std::string ClassName() const { return "T" + Operation; }

  // An XML parameter that builds from fieldNames (Fields/Field nodes named after them).
  TDBParam* AddXMLParam(const std::string& name, const std::string& updateMode,
                        const std::vector<std::string>& fieldNames,
                        const std::string& statement = std::string());
  // The payload parameter: XML with the element's fields in field mode, else XMLCURSOR.
  void AddPayloadParam(const std::string& updateMode, const std::string& statement);
  // The audit record as the K instructions left it, kept beside the context value K_SYSTEM so
  // that a later KInsert can tell it from what the gram set there: ownOnly keeps only the
  // elements named in fieldNames.
  static void NoteAuditRecord(IXMLContext* context, const std::vector<std::string>& fieldNames,
                              bool ownOnly);
  // Steps shared by KInsert and KUpdate once their values are stored: the internal events
  // around the children (a Before listener's skip ends the run), the parameters, the extra
  // data and the statement.
  void RunStatement(IXMLContext* context, const IXMLCursor::Ref& input,
                    const IXMLCursor::Ref& output, const std::vector<std::string>& auditFields,
                    bool auditOwnOnly);
  // The current date and time in the short date and long time format.
  static std::string NowText();

 private:
  void ReadProperties(const IXMLCursor& node);
};

class TKInsert : public TKDataInstruction {
 public:
  TKInsert() : TKDataInstruction("TKInsert") {}

  void PrepareFromDOMElement(const IXMLCursor::Ref& node) override;
  void DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                 const IXMLCursor::Ref& output) override;

 protected:
  ~TKInsert() override = default;

 private:
  // Removes from the context value K_SYSTEM the elements an earlier K instruction left there
  // unchanged.
  static void DropLeftAuditElements(IXMLContext* context);
};

class TKUpdate : public TKDataInstruction {
 public:
  TKUpdate() : TKDataInstruction("TKUpdate") {}

  void PrepareFromDOMElement(const IXMLCursor::Ref& node) override;
  void DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                 const IXMLCursor::Ref& output) override;

 protected:
  ~TKUpdate() override = default;

 private:
  // SELECT K_DATA AS <root> FROM K WHERE K_ID = :K_ID
  std::string PayloadStatement() const;
};

class TKDelete : public TKDataInstruction {
 public:
  TKDelete() : TKDataInstruction("TKDelete") {}

  void PrepareFromDOMElement(const IXMLCursor::Ref& node) override;
  void DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                 const IXMLCursor::Ref& output) override;

  // The statements that disable the links from (DeleteK2_1) and to (DeleteK2_2) the object.
  TDacQuery* DeleteK2_1 = nullptr;
  TDacQuery* DeleteK2_2 = nullptr;

 protected:
  ~TKDelete() override;
};

class TK2Insert : public TDataInstruction {
 public:
  TK2Insert() : TDataInstruction("TK2Insert") {}

  void PrepareFromDOMElement(const IXMLCursor::Ref& node) override;
  void DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                 const IXMLCursor::Ref& output) override;

  std::string K2_ID;
  std::string K_ID1;
  std::string K_ID2;
  std::string K2KND_ID;
  std::string K2_SORT;
  std::string K2_DATE;
  std::string K2_STARTING;
  std::string K2_ENDING;

 protected:
  ~TK2Insert() override = default;
};

}  // namespace zolt
