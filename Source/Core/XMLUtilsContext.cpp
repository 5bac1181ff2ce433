#include "Source/Core/XMLUtilsContext.h"

#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLHashMap.h"

namespace zolt::XMLUtils {

void StringsToContext(IXMLContext& context, const TWideStrings& list) {
  for (int i = 0; i < list.Count(); ++i) {
    const std::string name = list.Names(i);
    if (name.empty())
      context.SetValues(list.Strings(i), "");
    else
      context.SetValues(name, list.ValueFromIndex(i));
  }
}

void ContextToStrings(TWideStrings& list, IXMLContext& context) {
  list.Clear();
  // By index: a name too long to be looked up still shows its own value.
  for (int i = 0; i < context.Count(); ++i)
    list.Add(context.GetName(i) + "=" + context.GetValueFromIndex(i));
}

std::string TraceUser(IXMLContext& context) {
  for (const char* name : {"ZOLT_UserID", "USER_PSN", "Request.RemoteAddr"}) {
    std::string user = context.GetValues(name);
    if (!user.empty()) return user;
  }
  return "0";
}

bool IsPasswordName(std::string_view name) {
  return WideUpperCase(name).find("PASSWORD") != std::string::npos;
}

std::string LoggedValue(std::string_view name, std::string_view value) {
  return IsPasswordName(name) ? std::string("...") : std::string(value);
}

}  // namespace zolt::XMLUtils
