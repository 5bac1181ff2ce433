// CIExtract: preparation, the widening search loop and the hit elements.

#include "Source/Instructions/CIExtract.h"

#include <bit>

#include "Source/Core/TraceSwitches.h"
#include "Source/Core/WideText.h"
#include "Source/Core/XMLUtilsCulture.h"
#include "Source/Core/XMLUtilsText.h"
#include "Source/Data/DacValueText.h"
#include "Source/Instructions/InstructionErrors.h"
#include "platform/os/RegionalSettings.h"
#include "platform/search/Restriction.h"

namespace zolt {

namespace {

using InstructionErrors::WithErrorLine;

// Upper limit on the searches of one call, however many words could still be dropped.
constexpr int kMaxTries = 7;
// BuildGroups walks 2 to the power of the word count masks, so 11 words mean at most 2048 turns;
// raising this doubles the work with each word.
constexpr int kMaxWords = 11;
// Held in capitals because SplitWords upper-cases the words before looking for these.
constexpr const char* kStopWords[] = {"AND", "OR", "NOT", "ET", "OU", "NON"};
// Asked for when the instruction declares no fields.
constexpr const char* kDefaultColumns =
    "filename,write,rank,path,vpath,characterization,DocTitle,DocSubject,DocAuthor,DocKeywords";
// Field name on the left, search column on the right; ColumnOf looks names up here.
constexpr const char* kColumnMap[] = {"Author=DocAuthor",
                                      "Description=Characterization",
                                      "Keywords=DocKeywords",
                                      "LastUpdate=write",
                                      "Path=path",
                                      "Rank=rank",
                                      "Subject=DocSubject",
                                      "Title=DocTitle",
                                      "VPath=vpath"};
// The culture forms written before a LastUpdate field, each named after its format.
constexpr const char* kDateForms[] = {"ShortDate", "ShortDateShortTime", "LongDate",
                                      "LongDateShortTime"};

// A decimal integer, or fallback for an empty text or one that is no number.
int IntegerOr(std::string_view text, int fallback) {
  // Read as a 32-bit number, so the narrowing cast below loses nothing.
  const auto value = DacValueText::ReadInteger(text, 32);
  return value ? static_cast<int>(*value) : fallback;
}

bool IsBlankText(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

TCIExtract::TCIExtract() : TXMLInstruction("TCIExtract") {
  for (const char* item : kColumnMap) ColumnMap.Add(item);
}

TCIExtract::~TCIExtract() = default;

// The base class reads its part first; the properties read here are defaults that a context value
// of the same name can override at each run.
void TCIExtract::PrepareFromDOMElement(const IXMLCursor::Ref& node) {
  WithErrorLine(
      *this, [&] { return "TCIExtract.PrepareFromDOMElement - Name=" + Name; },
      [&] {
        TXMLInstruction::PrepareFromDOMElement(node);
        const auto read = [&](const char* name) {
          return XMLInstruction::GetElementValue(*node, name);
        };
        MaxRows = IntegerOr(read("MaxRows"), 100);
        Sort = read("Sort");
        ScopeAlias = read("ScopeAlias");
        ScopeDir = read("ScopeDir");
        ReadFieldsFromDOMElement(node);
      });
}

void TCIExtract::ReadFieldsFromDOMElement(const IXMLCursor::Ref& node) {
  WithErrorLine(
      *this, [&] { return "TCIExtract.ReadFieldsFromDOMElement - Name=" + Name; },
      [&] {
        // Cleared first, so that preparing the instruction again does not pile up the names of the
        // earlier time.
        FieldNames.Clear();
        Fields = node->Select("Fields/Field");
        for (Fields->First(); !Fields->Eof(); Fields->Next())
          FieldNames.Add(Fields->GetValue("Name"));
      });
}

// Turns search text into at most kMaxWords upper-case words. Blanks become commas so that the
// comma-text reader does the splitting, and it keeps a quoted phrase as one item.
void TCIExtract::SplitWords(std::string_view text, TWideStrings& words) {
  std::string commas(text);
  for (char& c : commas)
    if (c == ' ') c = ',';
  words.SetCommaText(WideUpperCase(commas));
  // Runs backwards, since a deletion shifts only the items already seen.
  for (int i = words.Count() - 1; i >= 0; --i) {
    std::string word = words.Strings(i);
    // A comma still inside an item was within a quoted phrase, so it is put back to a blank: "red
    // wine" ends as RED WINE, one word.
    for (char& c : word)
      if (c == ',') c = ' ';
    if (WideLength(word) <= 2)
      words.Delete(i);
    else
      words.SetStrings(i, word);
  }
  // Stop words go before the cut to kMaxWords, so they take no place from real words.
  for (const char* stopWord : kStopWords)
    if (const int index = words.IndexOf(stopWord); index >= 0) words.Delete(index);
  while (words.Count() > kMaxWords) words.Delete(kMaxWords);
}

// Lists every way to leave out depth of the words; each group requires all the words it keeps.
// Words A, B, C at depth 1 keep two, so masks 3, 5 and 6 give the groups AB, AC and BC. At depth 0
// the one group holds them all.
void TCIExtract::BuildGroups(const TWideStrings& words, int depth, TTerms terms,
                             TWideStrings& groups) {
  groups.Clear();
  const int count = words.Count();
  const int keep = count - depth;
  // A depth above the word count, or below zero, leaves groups empty.
  if (keep < 0 || depth < 0) return;
  for (unsigned mask = 0; mask < (1u << count); ++mask) {
    if (std::popcount(mask) != keep) continue;
    std::string group;
    for (int i = 0; i < count; ++i) {
      if (!(mask & (1u << i))) continue;
      std::string word = words.Strings(i);
      if (terms == TTerms::Searched) {
        // Inner quotes are dropped before the word is wrapped, else one of them would end the
        // quoted term early. The Shown form keeps the word as it is.
        std::erase(word, '"');
        word = '"' + word + '"';
      }
      if (!group.empty()) group += " & ";
      group += "(@CONTENTS " + word + ")";
    }
    groups.Add(group);
  }
}

// Runs one extraction: reads the request from the context into a TRun, searches with ever fewer
// required words until something is found, and describes the result on the container. Without
// search text it adds nothing to the output.
void TCIExtract::DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                           const IXMLCursor::Ref& output) {
  const std::string text = XMLUtils::RemoveAccents(context->GetValue("CIRestriction"));
  if (text.empty()) return;
  const std::string excluded = XMLUtils::RemoveAccents(context->GetValue("CIRestrictionNOT"));
  TRun run;
  run.Context = context;
  run.Input = input;
  run.IncDepth = IntegerOr(context->GetValue("IncDepth"), 0);
  run.Depth = IntegerOr(context->GetValue("Depth"), 0) + run.IncDepth;
  // Set only after Depth was computed: a request without IncDepth starts at Depth itself, yet
  // still widens by one word per try.
  if (run.IncDepth == 0) run.IncDepth = 1;
  run.PassThru = context->GetValue("CIRestrictionPassThru") == "1";
  // Set here as well as in InternalSearch, so the attributes have a value even when that returns
  // before its own reading.
  run.Maximum = Maximum(*context);
  SplitWords(text, run.Words);
  // Excluded words are read as the search words are; no term is built from them.
  SplitWords(excluded, run.Excluded);
  // Added before the search, so a run without hits still yields the container and its attributes.
  run.Container = output->AppendChild(Name + "S", "");
  MainLoop(run);
  AddDataSetAttributes(run);
}

// An empty or unreadable context value falls back to the property; a zero is kept and yields no
// hits.
int TCIExtract::Maximum(IXMLContext& context) const {
  const std::string value = context.GetValue("MaxRows");
  return value.empty() ? MaxRows : IntegerOr(value, MaxRows);
}

// Each try without a record drops IncDepth more words. With four words, Depth 0 and step 1, it
// requires all four, then any three, two and one; the next depth, 4, would leave no word and ends
// the loop.
void TCIExtract::MainLoop(TRun& run) {
  WithErrorLine(
      *this, [] { return std::string("TCIExtract.DoProcess.MainLoop"); },
      [&] {
        for (int tries = 0; tries < kMaxTries; ++tries) {
          // A passed-through restriction does not depend on the depth, so trying again would
          // repeat the same search.
          if (InternalSearch(run) || run.PassThru) return;
          const int next = run.Depth + run.IncDepth;
          if (next < 0 || next >= run.Words.Count()) return;
          // Changed only once the next depth is known to be usable, so run.Depth stays the depth
          // last searched, which the attributes report.
          run.Depth = next;
        }
      });
}

// Joins the groups with "|" inside one outer pair of brackets, so that the extra restriction
// applies to all of them and not just the last. With pass-through, terms has no effect and the
// caller's text is used with its accents.
std::string TCIExtract::BuildRestriction(TRun& run, TTerms terms) {
  return WithErrorLine(
      *this, [] { return std::string("TCIExtract.DoProcess.BuildRestriction"); },
      [&] {
        const std::string extra = run.Context->GetValue("CIRestrictionX");
        std::string restriction;
        if (run.PassThru) {
          restriction = run.Context->GetValue("CIRestriction");
          if (extra.empty()) return restriction;
          // The search text must be a whole restriction by itself before it is bracketed, so
          // that it cannot close the brackets and escape the extra restriction.
          platform::search::TranslateRestriction(restriction);
          return "(" + restriction + ") & " + extra;
        }
        TWideStrings groups;
        BuildGroups(run.Words, run.Depth, terms, groups);
        for (int i = 0; i < groups.Count(); ++i) {
          if (i > 0) restriction += " |";
          restriction += " (" + groups.Strings(i) + ")";
        }
        restriction = "( " + restriction + " ) ";
        if (!extra.empty()) restriction += " & " + extra;
        return restriction;
      });
}

// Author gives DocAuthor; a name without an entry, such as filename, is its own column.
std::string TCIExtract::ColumnOf(const std::string& fieldName) const {
  const int index = ColumnMap.IndexOfName(fieldName);
  return index < 0 ? fieldName : ColumnMap.ValueFromIndex(index);
}

std::string TCIExtract::BuildColumns() {
  return WithErrorLine(
      *this, [] { return std::string("TCIExtract.DoProcess.BuildColumns"); },
      [&] {
        if (FieldNames.Count() == 0) return std::string(kDefaultColumns);
        TWideStrings columns;
        for (int i = 0; i < FieldNames.Count(); ++i) columns.Add(ColumnOf(FieldNames.Strings(i)));
        return columns.CommaText();
      });
}

// Runs one search at the current depth and writes its hits. The result tells whether the search
// returned a record, not whether a hit was written: records that were all skipped still stop the
// widening.
bool TCIExtract::InternalSearch(TRun& run) {
  return WithErrorLine(
      *this, [] { return std::string("TCIExtract.DoProcess.InternalSearch"); },
      [&] {
        // Two forms of one restriction: this one goes to the trace and the debug values, the next
        // one to the search.
        const std::string restriction = BuildRestriction(run, TTerms::Shown);
        const std::string searched = BuildRestriction(run, TTerms::Searched);
        if (IsBlankText(searched)) return false;
        IXMLContext& context = *run.Context;
        const auto collection = Gram->GetXMLCollection();
        // A context value wins over the prepared property; an empty one counts as not given.
        const auto valueOr = [&](const char* name, const std::string& property) {
          const std::string value = context.GetValue(name);
          return value.empty() ? property : value;
        };
        const std::string alias = collection->ExpandParams(valueOr("ScopeAlias", ScopeAlias));
        const std::string folder = collection->ExpandParams(valueOr("ScopeDir", ScopeDir));
        // Alias "docs" and folder "plans" give /docs/plans; without an alias the scope is /plans.
        const std::string scope = alias.empty() ? "/" + folder : "/" + alias + "/" + folder;
        const std::string sort = valueOr("Sort", Sort);
        run.Maximum = Maximum(context);
        const std::string columns = BuildColumns();
        const std::string maxRecords = std::to_string(2 * run.Maximum);

        Search.Query = searched;
        Search.Columns.SetCommaText(columns);
        Search.CiScope = scope;
        Search.SortBy = sort;
        // Twice the rows wanted, which leaves room for records skipped in ProcessRecords: for 100
        // rows, 200 are asked for.
        Search.MaxRecords = 2 * run.Maximum;
        const auto request = GetXMLRequest();
        if (TraceDetailOn)
          TraceDetail(TraceLog.load(), XMLInstruction::Traced(request.get()), Operation,
                      "Will execute search Scope[" + scope + "] Restriction[" + restriction +
                          "] Columns[" + columns + "] Sort[" + sort + "] MaxRecords[" +
                          std::to_string(run.Maximum) + "]");
        if (request && request->GetDebug()) {
          context.SetValue("CIExtract.ScopeDir", scope);
          context.SetValue("CIExtract.Scope", scope);
          context.SetValue("CIExtract.ScopeAlias", alias);
          context.SetValue("CIExtract.Columns", columns);
          context.SetValue("CIExtract.Sort", sort);
          context.SetValue("CIExtract.Restriction", restriction);
          context.SetValue("CIExtract.MaxRecords", maxRecords);
        }
        // Closes the search on every way out from here on, an exception in Execute or in a hit's
        // processing included.
        struct TClose {
          TXMLSearch& search;
          ~TClose() { search.Close(); }
        } close{Search};
        Search.Execute();
        // Must be read before ProcessRecords, which moves the cursor on and may leave it at the
        // end.
        const bool found = !Search.Eof();
        ProcessRecords(run);
        return found;
      });
}

// Writes one element per record until the records or the maximum run out. RowCount is kept in the
// run, but a further try follows only a search without records, so it still starts from zero
// there.
void TCIExtract::ProcessRecords(TRun& run) {
  const bool hasRank = Search.Columns.IndexOf("rank") >= 0;
  const auto request = GetXMLRequest();
  IXMLCursor::Ref previous;
  for (; !Search.Eof() && run.RowCount < run.Maximum; Search.Next()) {
    Stats.CountFetches(1);
    for (int i = 0; i < FieldNames.Count(); ++i) {
      const std::string name = FieldNames.Strings(i);
      // The fields go through the context: they are set before the hook below runs and read back
      // when the hit is written, so a value changed there in between is the one that appears.
      run.Context->SetValue(name, Search.FieldValue(ColumnOf(name)));
    }
    bool skip = false;
    DoBeforeInternalInstruction(run.Input, previous, skip);
    // A skipped record uses up no row number and does not become previous; the loop header still
    // moves to the next record.
    if (skip) continue;
    const IXMLCursor::Ref hit = run.Container->AppendChild(Name, "");
    ++run.RowCount;
    const int rank = hasRank ? IntegerOr(Search.FieldValue("rank"), 1) : 0;
    // Integer division: rank 850 gives 8, and a missing or unreadable rank gives 0.
    hit->SetValue("PictureNb", std::to_string(rank / 100));
    hit->SetValue("RECORDNO", std::to_string(run.RowCount));
    for (int i = 0; i < FieldNames.Count(); ++i) {
      const std::string name = FieldNames.Strings(i);
      const std::string value = run.Context->GetValue(name);
      // The date is parsed once by the system's short date format and written in four forms beside
      // the raw value.
      if (WideCompareText(name, "LastUpdate") == 0) {
        const auto settings = platform::os::CurrentRegionalSettings();
        const TDateTime date =
            XMLUtils::ParseDateTime(value, settings->ShortDateFormat, settings->DateSeparatorText,
                                    settings->TimeSeparatorText, 0);
        for (const char* form : kDateForms)
          hit->SetValue(form, XMLUtils::FormatCultureDateTime(request.get(), form, date));
      }
      hit->SetValue(name, value);
    }
    DoAfterInternalInstruction(run.Input, hit);
    // The qualified call runs the base class's processing with the hit as output; an unqualified
    // one would be virtual and could start this search again.
    TXMLInstruction::DoProcess(run.Context, run.Input, hit);
    previous = hit;
  }
}

// Describes the finished run on the container, so it must follow MainLoop, which settles Depth and
// RowCount.
void TCIExtract::AddDataSetAttributes(TRun& run) {
  WithErrorLine(
      *this, [] { return std::string("TCIExtract.DoProcess.AddDataSetAttributes"); },
      [&] {
        IXMLCursor& container = *run.Container;
        IXMLContext& context = *run.Context;
        const int words = run.Words.Count();
        container.SetAttribute("MaxRows", std::to_string(run.Maximum));
        // The context's own value, empty when the search used the property instead; the scope
        // attributes below follow the same rule.
        container.SetAttribute("Sort", context.GetValue("Sort"));
        container.SetAttribute("RecordName", Name);
        container.SetAttribute("Depth", std::to_string(run.Depth));
        // These tell whether one word less or one more could be dropped. With three words, depth 0
        // gives 0 and 1, depth 1 gives 1 and 1, depth 2 gives 1 and 0; a single word gives 0 for
        // both.
        container.SetAttribute("BlockDecDepth", run.Depth > 0 && words >= 2 ? "1" : "0");
        container.SetAttribute("BlockIncDepth", run.Depth < words - 1 && words >= 2 ? "1" : "0");
        container.SetAttribute("RowCount", std::to_string(run.RowCount));
        // Reads 1 only when fewer rows than the maximum were written; exactly the maximum gives 0.
        container.SetAttribute("EOF", run.RowCount < run.Maximum ? "1" : "0");
        for (const char* name : {"CiRestriction", "CiRestrictionX", "CiRestrictionNOT",
                                 "CiRestriction_DocType", "ScopeAlias", "ScopeDir"})
          container.SetAttribute(name, context.GetValue(name));
      });
}

}  // namespace zolt
