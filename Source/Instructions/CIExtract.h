#pragma once
// CIExtract: searches the application's full-text catalogue (TXMLSearch) with the words of the
// request's context value CIRestriction and writes the hits into the output document.
//
// The words are cleaned (accents removed, upper-cased, items of two characters or fewer and the
// first of each stop word AND OR NOT ET OU NON dropped, at most eleven kept; a quoted phrase
// stays one word). The first try requires every word but Depth of them; each further try lets
// IncDepth more be missing (1 unless the context says otherwise), up to seven tries, until one
// finds hits or the depth leaves 0..words-1. CIRestrictionPassThru "1" sends CIRestriction as
// written and tries once. CIRestrictionX, when set, is required on top of every try. Each word
// reaches the searched restriction as a quoted phrase (the trace and the debugger show it
// unquoted), and a pass-through restriction must stand as a whole on its own, so that no search
// text can loosen CIRestrictionX.
//
// Properties (child element, else attribute): MaxRows (100), Sort, ScopeAlias, ScopeDir (with
// macros), Fields/Field/Name; the context values of the same names override them per run. The
// scope is "/" + alias + "/" + folder ("/" + folder without alias); one holding ".." or a
// control character selects nothing. Field names map to catalogue columns (Author DocAuthor,
// Description Characterization, Keywords DocKeywords, LastUpdate write, Path path, Rank rank,
// Subject DocSubject, Title DocTitle, VPath vpath; others by their own name).
//
// Output: a container Name + "S" under the output node with one element Name per hit:
// PictureNb (rank div 100; 0 without a Rank field), RECORDNO, then each field (LastUpdate
// preceded by ShortDate, ShortDateShortTime, LongDate and LongDateShortTime in the request's
// culture); the container's attributes MaxRows, Sort, RecordName, Depth, BlockDecDepth,
// BlockIncDepth, RowCount, EOF and the echoed context values. Each field's value also goes into
// the context under its name; child instructions run once per hit with it as their output.
//
// Errors: each nested operation adds its line to the request's error trace
// ("TCIExtract.DoProcess.BuildRestriction", ... "TCIExtract.DoProcess.AddDataSetAttributes");
// catalogue failures read "Index Server Error : " + message. One request at a time.

#include <string>
#include <string_view>

#include "Source/Core/WideStrings.h"
#include "Source/Instructions/XMLSearch.h"
#include "Source/Server/Gram/XMLInstruction.h"

namespace zolt {

class TCIExtract : public TXMLInstruction {
 public:
  TCIExtract();

  void PrepareFromDOMElement(const IXMLCursor::Ref& node) override;
  void DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                 const IXMLCursor::Ref& output) override;

  // The search words of text (see above), in order.
  static void SplitWords(std::string_view text, TWideStrings& words);
  // How a restriction writes its words: as the trace and the debugger show it, (@CONTENTS WORD),
  // or as it is searched, each word a quoted phrase (@CONTENTS "WORD") that no word can leave.
  enum class TTerms { Shown, Searched };
  // One group per subset of words that leaves out exactly depth of them, in the order of the
  // subsets' bit patterns: the kept words, written as terms says, joined by " & ".
  static void BuildGroups(const TWideStrings& words, int depth, TTerms terms, TWideStrings& groups);

  IXMLCursor::Ref Fields;
  TWideStrings FieldNames;
  int MaxRows = 100;
  std::string Sort;
  std::string ScopeAlias;
  std::string ScopeDir;
  TWideStrings ColumnMap;  // field name=column
  TXMLSearch Search;

 protected:
  ~TCIExtract() override;

 private:
  // The state of one run.
  struct TRun {
    IXMLContext* Context = nullptr;
    IXMLCursor::Ref Input;
    IXMLCursor::Ref Container;
    TWideStrings Words;
    TWideStrings Excluded;
    int Depth = 0;
    int IncDepth = 0;
    int Maximum = 0;
    int RowCount = 0;
    bool PassThru = false;
  };

  void ReadFieldsFromDOMElement(const IXMLCursor::Ref& node);
  // The nested operations of a run.
  void MainLoop(TRun& run);
  bool InternalSearch(TRun& run);
  std::string BuildRestriction(TRun& run, TTerms terms);
  std::string BuildColumns();
  void ProcessRecords(TRun& run);
  void AddDataSetAttributes(TRun& run);
  int Maximum(IXMLContext& context) const;
  std::string ColumnOf(const std::string& fieldName) const;
};

}  // namespace zolt
