#pragma once
// TDataInstruction: the base of the XMLGram instructions that run SQL (DBBatch, DBExtract and the
// object-store instructions), and TDBParam, one declared parameter.
//
// The base only offers operations. While it prepares, a subclass reads the "Params/Param"
// declarations (ReadParams), sets its statement (SetStatement) and gets its query
// (CreateQuery): a shared query of the collection when the gram shares queries and the
// statement holds no macro, else the query component named by "Query", else a query of its
// own named after the instruction. Before every execution it calls FillParams, which tests the
// declared parameters (pattern first, then constraint) and binds every parameter of the query
// by position: the literal parameters of the statement's macro expansion (SQLMacros.h) first,
// then XML, FRAGMENTS and XMLCURSOR values built from the request, then values from the Input
// node or the context. DATE values are read in the request's culture and FLOAT values as
// numbers, and passed on in the process's own format; an empty DATE stays empty (the drivers
// send NULL) and an empty FLOAT is 0, while one that cannot be read fails with "Param[<name>]
// value [<value>] is not a valid date" (or "float").
//
// Errors: a parameter that fails a test raises EConstraint with its own message or the standard
// one; values of parameters whose name holds "password" show as "..." in every message, trace
// and error line. Every operation that catches a failure adds its line to the request's error
// trace ("TDataInstruction.FillParams - ParamName=<n> ParamValue=<v>", ...) and raises it again
// unchanged. An instruction belongs to one gram of one collection, which serves one request at
// a time: no locks.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLContext.h"
#include "Source/Core/XMLCursor.h"
#include "Source/Instructions/InstructionErrors.h"
#include "Source/Instructions/SQLMacros.h"
#include "Source/Server/Gram/XMLExpr.h"
#include "Source/Server/Gram/XMLInstruction.h"
#include "platform/regex/RegExpr.h"

namespace zolt {

class TDacDatabase;
class TDacQuery;

// One declared parameter ("Params/Param", read from child elements only).
class TDBParam : public TObject {
 public:
  bool CheckConstraint = false;
  // The Constraint parsed at preparation; none when empty or holding macros.
  TBoolExpressionRef Constraint;
  // The Constraint as written, kept only when it holds macros (parsed on every run).
  std::string ConstraintText;
  // The macro names of the Constraint; only while CheckConstraint is on.
  std::unique_ptr<TWideStrings> ConstraintVariables;
  std::string ConstraintException;
  bool CheckPattern = false;
  // The compiled Pattern; only while CheckPattern is on.
  std::unique_ptr<platform::regex::TRegExpr> Pattern;
  std::string PatternException;
  // "Fields/Field" of an XML parameter; "Fragments" of a FRAGMENTS parameter.
  IXMLCursor::Ref Fields;
  IXMLCursor::Ref Fragments;
  std::string ParamType;
  // The SQL of the sub-query of an XML or FRAGMENTS parameter.
  std::string Statement;
  // XML parameters: "UPDATE" reads the stored document first.
  std::string UpdateMode;
};

class TDataInstruction : public TXMLInstruction {
 public:
  // The globals of a parameter's Constraint; a bare name is a parameter ("Params").
  static constexpr const char* kConstraintGlobals =
      "Context,Cookies,InitParams,GlobalParams,HTTPFields,HTTPParams,OutputDoc,Session,Params";

  explicit TDataInstruction(std::string_view className);

  // The declared parameter of that name (the first declaration, any case); none when absent.
  TDBParam* FindParam(std::string_view name) const;
  // Declares a parameter of type word type (kept as given) with both tests off.
  TDBParam* AddParam(std::string_view name, std::string_view type);
  // Reads every element of a cursor over "Params/Param" elements, in document order. A Pattern
  // that does not compile or a Constraint that does not parse fails.
  void ReadParams(const IXMLCursor::Ref& paramElements);
  // Stores the statement and its macro names; a query already made takes the new SQL.
  void SetStatement(std::string_view text);
  // Gets Query once (see above); nothing when it is set.
  void CreateQuery();
  // Tests the declared parameters and binds every parameter of query (see above). macros: the
  // literal parameters of the statement's expansion, bound first.
  void FillParams(TDacQuery& query, const IXMLCursor::Ref& input, IXMLContext* context,
                  const SQLMacros::TExpansion* macros = nullptr);
  // The two tests; EConstraint when the value fails.
  void CheckPattern(TDBParam& param, const std::string& value, const std::string& name);
  void CheckConstraint(TDBParam& param, const IXMLCursor::Ref& input, const std::string& value,
                       const std::string& name);
  // The value of a name of the "Params" namespace: the Input node's child element while a
  // constraint is evaluated, else the context's value. Raises "TDataInstruction.EvalParams -
  // Unknown Parameter: <name>" for a name no parameter declares.
  std::string EvalParams(const std::string& name);
  // The sub-query of parameter name, made on first use (named after the parameter, on database,
  // with a copy of paramTypes and statement as its SQL); later calls return it unchanged.
  TDacQuery* GetParamQuery(const std::string& name, TDacDatabase* database,
                           const TWideStrings& paramTypes, const std::string& statement);
  // The values of XML and FRAGMENTS parameters.
  void UnpivotParam(TDBParam& param, const std::string& name, std::string& value,
                    IXMLContext* context, const IXMLCursor::Ref& input);
  void Fragments2XML(TDBParam& param, const std::string& name, std::string& value,
                     IXMLContext* context);

  // Expands statement's macros (names: its macro names) for the run and gives query the result
  // when it differs from the SQL it holds, so that a statement whose macros sit only in
  // literals keeps its prepared query. Returns the literal parameters to bind; nothing without
  // macros.
  static SQLMacros::TExpansion ExpandStatement(TDacQuery& query, std::string_view statement,
                                               const TWideStrings& names, IXMLContext* context);
  // The run's error line: "<operation> - Name=<name>" CR LF and the query's SQL text, or
  // " Query not assigned" without a query.
  static std::string RunLine(std::string_view operation, std::string_view name,
                             const TDacQuery* query);

  // The parameter types of the declarations: one "name=type" line each, in order.
  std::string ParamTypesText() const;

  std::string DataSource;
  std::string QueryName;
  // name -> TDBParam, owned, in declaration order.
  TWideStrings Params;
  std::string Statement;
  TWideStrings StatementMacros;
  TDacQuery* Query = nullptr;
  // Query belongs to the collection or a module.
  bool QueryBorrowed = false;
  // parameter name -> TDacQuery, owned.
  TWideStrings ParamQueries;
  // The Input node while a parameter's constraint is evaluated.
  IXMLCursor::Ref ConstraintInput;

 protected:
  ~TDataInstruction() override;

  // Runs body; a failure adds line() to the request's error trace and passes on unchanged.
  template <class Line, class Body>
  decltype(auto) WithErrorLine(Line&& line, Body&& body) {
    return InstructionErrors::WithErrorLine(*this, std::forward<Line>(line),
                                            std::forward<Body>(body));
  }

  // DataSource from the child element (with attributeToo also from the attribute),
  // upper-cased; registered with the gram when not empty.
  void ReadDataSource(const IXMLCursor& node, bool attributeToo);
  // One run of a fixed statement: counts one fetch, prepares Query when needed ("Query not
  // assigned" without one) and runs body, under RunLine(operation) in the error trace.
  void RunPrepared(std::string_view operation, const std::function<void()>& body);

  // The value of name: Input's child element or attribute, else (when empty) the context's.
  static std::string InputOrContextValue(const IXMLCursor::Ref& input, IXMLContext* context,
                                         const std::string& name);

 private:
  // The resolver of the Constraint's globals.
  void ResolveConstraintVariable(TGlobalExpression& reference, const std::string& name);
  // Whether value passes the test of its type.
  static bool PassesTypeTest(const std::string& type, const std::string& value);
  // DATE and FLOAT values in the process's own formats.
  std::string NormalisedValue(const std::string& type, const std::string& name,
                              const std::string& value);
  // The sub-query of an XML or FRAGMENTS parameter, on the database and types of Query.
  TDacQuery* SubQuery(TDBParam& param, const std::string& name);
  // The document an XML or FRAGMENTS parameter starts from.
  IXMLCursor::Ref ParamDocument(IXMLContext* context, const std::string& name,
                                const std::string& operation);
};

}  // namespace zolt
