#pragma once
// The documents of the console's statistics pages: the application, a pool, a module, the
// performance counters, a service with its instructions, one query and all queries of a pool.
// Each page appends its elements to the output document of its action; the action's style
// sheet renders them, and the snapshot action saves them. Figures are sums over the
// collections of one pool (XMLAdmStatsMerge.h). The request parameters are context values:
// ZOLT_Pool (empty: the first pool; a name of no pool raises "TdmdXMLAdm.<action> - Pool <name>
// not found" through XMLAdm::RequirePool),
// XMLModule, XMLService and Query.
//
// Errors: a routine that writes one row adds its context line to the request's error trace
// and raises the same exception again, so the page fails through the normal error path.

#include <string>
#include <string_view>

#include "Source/Core/XMLContext.h"
#include "Source/Core/XMLCursor.h"
#include "Source/Core/XMLRequest.h"

namespace zolt {

class TXMLApplication;
class TXMLCollectionPool;

namespace XMLAdmStatsPages {

// The application page: XMLApplicationStats and PoolsStats.
void WriteStats(TXMLApplication& app, IXMLRequest* request, const IXMLCursor::Ref& output);
// One pool: ZOLT_Pool, XMLApplicationStats, PoolStats, Modules and XMLModulesStats.
void WritePoolStats(TXMLApplication& app, IXMLRequest* request, IXMLContext& context,
                    const IXMLCursor::Ref& output);
// One module (context XMLModule): its services and queries. "Cannot find XMLModule: " + name.
void WriteStatsXMLModule(IXMLRequest* request, IXMLContext& context, const IXMLCursor::Ref& output);
// The named performance counters of a pool, summed by name and sorted.
void WriteListPerformanceCounter(IXMLContext& context, const IXMLCursor::Ref& output);
// One service (context XMLService) broken down into stages and instructions; sets the context
// value XMLModule to the service's module when it is empty.
void WriteStatsXMLService(IXMLRequest* request, IXMLContext& context,
                          const IXMLCursor::Ref& output);
// One query (context Query, optionally XMLModule or "module.query"). "Cannot find XMLModule: "
// and "Cannot find Query: " when a module is named.
void WriteStatsQuery(IXMLContext& context, const IXMLCursor::Ref& output);
// Every query of the pool's first collection, summed over the pool, sorted by module.query.
void WriteStatsQueries(IXMLContext& context, const IXMLCursor::Ref& output);

}  // namespace XMLAdmStatsPages
}  // namespace zolt
