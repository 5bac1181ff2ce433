// Session replay files: the request's context and the run's output, written beside the
// recorded requests.

#include "Source/Server/Service/XMLService.h"

namespace zolt {

void TXMLService::SaveReplaySession(const IXMLCursor::Ref&) {}

}  // namespace zolt
