/*
 * Runs a proxy script in an embedded JavaScript engine and returns the text of its answer for a
 * URL and host. The constructor registers native functions that forward to the caller's helper
 * table, evaluates the helpers written in JavaScript, then the script itself, and checks for the
 * entry function. GetProxyInfo then calls that entry function in the same engine, so global
 * variables the script sets persist from one query to the next. Native results return as script
 * values: text, a boolean, or an empty state for a failed look-up.
 */
#include "platform/inet/AutoProxy.h"

#include <arpa/inet.h>

#include <vector>

namespace platform::inet {

namespace {

using platform::script::EScriptError;
using platform::script::TScriptValue;

// The helpers that proxy scripts expect beside the four native routines.
constexpr const char* kHelpers = R"js(
function isPlainHostName(host) { return String(host).indexOf('.') < 0; }
function dnsDomainIs(host, domain) {
  host = String(host); domain = String(domain);
  return host.length >= domain.length &&
         host.substring(host.length - domain.length) === domain;
}
function localHostOrDomainIs(host, hostdom) {
  host = String(host); hostdom = String(hostdom);
  return host === hostdom || hostdom.lastIndexOf(host + '.', 0) === 0;
}
function dnsDomainLevels(host) { return String(host).split('.').length - 1; }
function shExpMatch(text, pattern) {
  var source = String(pattern).replace(/[.+^${}()|[\]\\\/]/g, '\\$&')
                              .replace(/\*/g, '.*').replace(/\?/g, '.');
  return new RegExp('^' + source + '$').test(String(text));
}
function __zoltArgs(args) {
  var list = Array.prototype.slice.call(args);
  var gmt = list.length > 0 && list[list.length - 1] === 'GMT';
  if (gmt) list.pop();
  return { list: list, now: new Date(), gmt: gmt };
}
function __zoltInRange(value, low, high) {
  return low <= high ? value >= low && value <= high : value >= low || value <= high;
}
var __zoltDays = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'];
var __zoltMonths = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];
function weekdayRange() {
  var a = __zoltArgs(arguments);
  var today = a.gmt ? a.now.getUTCDay() : a.now.getDay();
  var first = __zoltDays.indexOf(a.list[0]);
  var last = a.list.length > 1 ? __zoltDays.indexOf(a.list[1]) : first;
  return first >= 0 && last >= 0 && __zoltInRange(today, first, last);
}
function timeRange() {
  var a = __zoltArgs(arguments), l = a.list, d = a.now;
  var h = a.gmt ? d.getUTCHours() : d.getHours();
  var m = a.gmt ? d.getUTCMinutes() : d.getMinutes();
  var s = a.gmt ? d.getUTCSeconds() : d.getSeconds();
  var now = h * 3600 + m * 60 + s;
  if (l.length === 1) return h === l[0];
  if (l.length === 2) return __zoltInRange(now, l[0] * 3600, l[1] * 3600 - 1);
  if (l.length === 4) return __zoltInRange(now, l[0] * 3600 + l[1] * 60, l[2] * 3600 + l[3] * 60 - 1);
  if (l.length === 6)
    return __zoltInRange(now, l[0] * 3600 + l[1] * 60 + l[2], l[3] * 3600 + l[4] * 60 + l[5]);
  return false;
}
function dateRange() {
  var a = __zoltArgs(arguments), d = a.now;
  var today = { day: a.gmt ? d.getUTCDate() : d.getDate(),
                month: a.gmt ? d.getUTCMonth() : d.getMonth(),
                year: a.gmt ? d.getUTCFullYear() : d.getFullYear() };
  function field(v) {
    if (typeof v === 'string') return { kind: 'month', value: __zoltMonths.indexOf(v) };
    return v > 31 ? { kind: 'year', value: v } : { kind: 'day', value: v };
  }
  function key(fields, date) {
    var k = 0;
    for (var i = 0; i < fields.length; i++) {
      var scale = fields[i].kind === 'year' ? 1e4 : fields[i].kind === 'month' ? 1e2 : 1;
      k += (date ? date[fields[i].kind] : fields[i].value) * scale;
    }
    return k;
  }
  var all = a.list.map(field), half = all.length === 1 ? 1 : all.length / 2;
  if ([1, 2, 4, 6].indexOf(all.length) < 0) return false;
  var from = all.slice(0, half), to = all.length === 1 ? from : all.slice(half);
  return __zoltInRange(key(from, today), key(from), key(to));
}
)js";

// Gives native functions a string whatever the script passed: a missing argument or one of another
// type, such as the number 5, becomes empty text and is not converted or raised as an error.
std::string Text(const std::vector<TScriptValue>& args, size_t index) {
  if (index >= args.size()) return {};
  if (const auto* text = std::get_if<std::string>(&args[index])) return *text;
  return {};
}

bool IsDottedAddress(const std::string& text) {
  in_addr address{};
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// dnsResolve through the caller's routine: the address text, or null when it does not resolve.
TScriptValue Resolve(const TAutoProxyHelperFunctions& helpers, const std::string& host) {
  // length goes in as the buffer's capacity and is read back as the size of the result.
  char buffer[256] = {};
  uint32_t length = sizeof buffer;
  if (helpers.ResolveHostName(host.c_str(), buffer, &length) != 0) return std::monostate{};
  // The reported length is capped at the 256 bytes of the buffer, so a larger value cannot make
  // the string read past its end.
  return std::string(buffer, std::min<uint32_t>(length, sizeof buffer));
}

}  // namespace

// The order matters: the native functions and JavaScript helpers must exist before the script
// runs, because its top-level code may already call them. Each lambda copies the table of function
// pointers, so the caller's struct may go away afterwards, but the functions it points to must
// stay callable as long as this object is used.
TAutoProxyScript::TAutoProxyScript(const TAutoProxyHelperFunctions& helpers,
                                   std::string_view script, platform::script::TScriptLimits limits)
    : engine_(limits) {
  engine_.RemoveGlobal("Duktape");
  engine_.AddFunction("isResolvable", 1, [helpers](const std::vector<TScriptValue>& args) {
    return TScriptValue(helpers.IsResolvable(Text(args, 0).c_str()));
  });
  engine_.AddFunction("dnsResolve", 1, [helpers](const std::vector<TScriptValue>& args) {
    return Resolve(helpers, Text(args, 0));
  });
  engine_.AddFunction("myIpAddress", 0, [helpers](const std::vector<TScriptValue>&) {
    char buffer[256] = {};
    uint32_t length = sizeof buffer;
    // A failure yields the loopback address, not null as in dnsResolve, so the script gets text
    // either way.
    if (helpers.GetIPAddress(buffer, &length) != 0) return TScriptValue(std::string("127.0.0.1"));
    return TScriptValue(std::string(buffer, std::min<uint32_t>(length, sizeof buffer)));
  });
  engine_.AddFunction("isInNet", 3, [helpers](const std::vector<TScriptValue>& args) {
    std::string address = Text(args, 0);
    // A dotted address skips the look-up. A host name is resolved first, and one that does not
    // resolve is in no network, so the answer is false without asking the caller's IsInNet.
    if (!IsDottedAddress(address)) {
      const TScriptValue resolved = Resolve(helpers, address);
      if (!std::holds_alternative<std::string>(resolved)) return TScriptValue(false);
      address = std::get<std::string>(resolved);
    }
    return TScriptValue(
        helpers.IsInNet(address.c_str(), Text(args, 1).c_str(), Text(args, 2).c_str()));
  });
  engine_.Eval(kHelpers, "pac-helpers.js");
  engine_.Eval(script, "proxy.pac");
  // Checked here so that a script without the entry function fails at construction and not at the
  // first query.
  if (!engine_.HasFunction("FindProxyForURL"))
    throw EScriptError("The proxy script defines no FindProxyForURL function");
}

TAutoProxyScript::~TAutoProxyScript() = default;

std::string TAutoProxyScript::GetProxyInfo(const std::string& url, const std::string& host) {
  const TScriptValue answer = engine_.Call("FindProxyForURL", {url, host});
  // A script that returns null, undefined or a number ends in the exception below; nothing is
  // converted to text.
  if (const auto* text = std::get_if<std::string>(&answer)) return *text;
  throw EScriptError("FindProxyForURL answered no text");
}

}  // namespace platform::inet
