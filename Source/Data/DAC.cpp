/*
 * Binds a query's parameters from a name/value context, runs it and copies result rows back into
 * the same context. Batch, Extract and DBForEach share one path: InTransaction opens a level,
 * BindParams fills the parameters, the statement runs, and the level is committed or rolled back.
 * Each layer that catches an error to report it adds its own context line, so the message names
 * the outermost routine first.
 */
#include "Source/Data/DAC.h"

#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Data/DacDatabase.h"
#include "Source/Data/DacQuery.h"

namespace zolt::DAC {
namespace {

// Every parameter is written on each run, so a value from an earlier run can't remain. The count
// is read after Prepare, which may build the parameter list.
void BindParams(TDacQuery& query, IXMLContext& context) {
  if (!query.GetPrepared()) query.Prepare();
  const int count = query.GetParamCount();
  for (int i = 0; i < count; ++i)
    query.SetParamNoAsString(i, context.GetValue(query.GetParamName(i)));
}

// Runs work inside one transaction level of the query's database.
template <class Work>
void InTransaction(const char* routine, TDacQuery& query, Work work) {
  TDacDatabase* database = query.Database();
  try {
    // A failing StartTransaction or Commit goes straight to the outer handler, without a Rollback
    // here; a query without a database just runs the work.
    if (database) database->StartTransaction();
    try {
      work();
    } catch (const Exception&) {
      if (database) {
        try {
          database->Rollback();
        } catch (const Exception&) {
          // The work's failure is the one to report; the rollback probed the connection.
        }
      }
      // The inner handler has ended by now, so this rethrows the work's exception, not the
      // rollback's.
      throw;
    }
    if (database) database->Commit();
  } catch (const Exception& e) {
    DacReraise(e, std::string(routine) + " - " + query.Name() + "\r\n" + query.SQL().Text());
  }
}

}  // namespace

void DacReraise(const Exception& e, const std::string& context) { XMLUtils::Reraise(e, context); }

void Batch(IXMLContext& context, TDacQuery& query) {
  InTransaction("DAC.Batch", query, [&] {
    BindParams(query, context);
    query.ExecSQL();
  });
}

void Extract(TDacQuery& query, IXMLContext& context) {
  InTransaction("DAC.Extract", query, [&] {
    BindParams(query, context);
    query.Open();
    query.ReadAndClose([&] { Fetch(query, context); });
  });
}

void DBForEach(TDacQuery& query, IXMLContext& context, const TRowCallback& callback) {
  InTransaction("DAC.DBForEach", query, [&] {
    BindParams(query, context);
    query.Open();
    query.ReadAndClose([&] {
      // A 1 left by an earlier loop would otherwise stop this one after its first row.
      context.SetValue("ZOLT_Break", "");
      while (!query.GetEOF()) {
        FetchQuery(*query.DriverQuery(), context);
        if (callback) callback(query, context);
        if (context.GetValue("ZOLT_Break") == "1") break;
        query.Next();
      }
    });
  });
}

void FetchQuery(IDacQuery& query, IXMLContext& context) {
  try {
    const int count = query.GetFieldCount();
    const bool eof = query.GetEOF();
    for (int i = 0; i < count; ++i)
      context.SetValue(query.GetFieldName(i), eof ? std::string() : query.GetFieldNoAsString(i));
  } catch (const Exception& e) {
    DacReraise(e, "DAC.FetchQuery - ");
  }
}

namespace {

void FetchRow(IDacQuery& query, IXMLContext& context, TRowTexts& row) {
  try {
    const size_t count = static_cast<size_t>(query.GetFieldCount());
    const bool eof = query.GetEOF();
    // Names are reused while the column count matches, so a caller needs a fresh row for another
    // statement: two results of 3 columns each would share the first one's names.
    if (row.Names.size() != count) {
      row.Names.clear();
      for (size_t i = 0; i < count; ++i) row.Names.push_back(query.GetFieldName(int(i)));
    }
    row.Values.resize(count);
    for (size_t i = 0; i < count; ++i) {
      if (eof)
        row.Values[i].clear();
      else
        row.Values[i] = query.GetFieldNoAsString(int(i));
      context.SetValue(row.Names[i], row.Values[i]);
    }
  } catch (const Exception& e) {
    DacReraise(e, "DAC.FetchQuery - ");
  }
}

}  // namespace

void Fetch(TDacQuery& query, IXMLContext& context) {
  try {
    query.CheckQuery();
    FetchQuery(*query.DriverQuery(), context);
  } catch (const Exception& e) {
    DacReraise(e, "DAC.Fetch - " + query.Name() + "\r\n" + query.SQL().Text());
  }
}

void Fetch(TDacQuery& query, IXMLContext& context, TRowTexts& row) {
  try {
    query.CheckQuery();
    FetchRow(*query.DriverQuery(), context, row);
  } catch (const Exception& e) {
    DacReraise(e, "DAC.Fetch - " + query.Name() + "\r\n" + query.SQL().Text());
  }
}

}  // namespace zolt::DAC
