/*
 * Looks up the mail hosts of a domain by exchanging DNS messages over a connected UDP socket.
 * ResolveMX walks the server list, QueryMX runs one attempt, and the resolver builds a packet,
 * waits for the answer and parses it into Result, from which BuildMXList makes the sorted host
 * list. Packet, ID, Flags and Result live in the resolver and are reused between attempts, so a
 * query has to be built before its reply is parsed. The status text decides whether the next
 * server is asked.
 */
#include "Source/Net/XMLSMTPResolver.h"

#include <random>

#include "Source/Core/TraceLog.h"
#include "Source/Core/XMLUtilsErrors.h"

namespace zolt {
namespace {

constexpr const char* kCategory = "TXMLSMTP";

void Trace(int level, std::string_view text) {
  if (TTraceLog* log = TraceLog.load()) log->WriteLine(nullptr, level, kCategory, text);
}

// The number tells which check failed: 1 to 3 belong to names, 5 to a record's data length, 6 to
// words and 7 to character-strings.
[[noreturn]] void PacketSize(int where) {
  throw EDNSError("Invalid Packet Size " + std::to_string(where));
}

// The byte at 1-based pos; a position outside the message raises.
uint8_t ByteAt(const std::string& message, int pos, int where) {
  if (pos < 1 || pos > static_cast<int>(message.size())) PacketSize(where);
  return static_cast<uint8_t>(message[static_cast<size_t>(pos - 1)]);
}

// The caller must make sure that four bytes are there from at on. The casts keep a byte such as
// 0xC0 from printing as a negative number; it gives 192.
std::string Dotted(const std::string& bytes, size_t at) {
  return std::to_string(uint8_t(bytes[at])) + "." + std::to_string(uint8_t(bytes[at + 1])) + "." +
         std::to_string(uint8_t(bytes[at + 2])) + "." + std::to_string(uint8_t(bytes[at + 3]));
}

uint16_t RandomId() {
  std::random_device source;
  return static_cast<uint16_t>(std::uniform_int_distribution<int>(0, 65534)(source));
}

}  // namespace

// ---- unit routines ----------------------------------------------------------------------------

namespace XMLSMTP {

// Index 14 gives 15 (MX) and index 11 gives 12 (PTR); index 16 breaks the pattern and gives 255,
// which asks for records of any type.
uint16_t QueryTypeCode(int index) { return index == 16 ? 255 : static_cast<uint16_t>(index + 1); }

std::string WordBytes(uint16_t value) {
  return {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
}

uint16_t MakeWord(const std::string& message, int pos) {
  return static_cast<uint16_t>((ByteAt(message, pos, 6) << 8) | ByteAt(message, pos + 1, 6));
}

// The first word is widened before the shift so that a set top bit stays unsigned. The words
// 0x0001 and 0x5180 give 0x00015180, which is 86400.
uint32_t MakeDWord(const std::string& message, int pos) {
  return (uint32_t(MakeWord(message, pos)) << 16) | MakeWord(message, pos + 2);
}

// "mail.example" becomes 4, "mail", 7, "example". Empty labels are skipped, because a zero length
// byte would end the name early; a trailing dot therefore changes nothing.
std::string EncodeName(std::string_view name) {
  std::string encoded;
  size_t start = 0;
  for (;;) {
    const size_t dot = name.find('.', start);
    const std::string_view label =
        name.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // The top two bits of a length byte mark a compression pointer, which leaves six bits, at most
    // 63, for the length.
    if (label.size() > 63) throw EDNSError("Invalid Label Length " + std::to_string(label.size()));
    if (!label.empty()) {
      encoded += static_cast<char>(label.size());
      encoded += label;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return encoded;
}

std::string EncodeReverseName(std::string_view name) {
  std::vector<std::string_view> labels;
  size_t start = 0;
  for (;;) {
    const size_t dot = name.find('.', start);
    labels.push_back(name.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::string encoded;
  for (auto label = labels.rbegin(); label != labels.rend(); ++label) {
    encoded += EncodeName(*label);
  }
  // The literal is split after \x04 because a hex escape takes every hex digit that follows, and
  // the "a" of "arpa" is one.
  return encoded +
         "\x07in-addr\x04"
         "arpa";
}

// A 1-based pos is also the 0-based index of the byte after it, so a label's text starts at index
// pos. For 4, "mail", 0 at position 1 the text is taken from index 1, pos moves to 6, where the
// zero byte ends the loop, and leaves as 7.
void DecodeDomainName(const std::string& message, int& pos, std::string& name) {
  const int size = static_cast<int>(message.size());
  name.clear();
  int jump = 0;
  // Every pointer must lead before the part of the name that holds it, so a chain of them
  // always ends.
  int limit = pos;
  for (;;) {
    uint8_t length = ByteAt(message, pos, 1);
    while ((length & 0xC0) == 0xC0) {
      // The pointer holds a 14-bit offset counted from 0, hence the + 1: the bytes 0xC0 0x0C give
      // 12 and so position 13, the first byte after the header.
      const int target = ((length & 63) * 256 + ByteAt(message, pos + 1, 1)) + 1;
      if (target >= limit) throw EDNSError("Invalid Compression Pointer " + std::to_string(target));
      // The first pointer alone decides where reading goes on: with a pointer at 30 and 31, jump
      // is 31 and pos ends as 32, wherever the name itself finished.
      if (jump == 0) jump = pos + 1;
      limit = target;
      pos = target;
      length = ByteAt(message, pos, 1);
    }
    if (length == 0) break;
    if (pos >= size) PacketSize(2);
    if (pos + length > size) PacketSize(3);
    name.append(message, static_cast<size_t>(pos), length);
    name += '.';
    pos += length + 1;
    // A name whose last label reaches the end of the message is accepted without its zero byte.
    if (pos > size || ByteAt(message, pos, 1) == 0 || pos >= size) break;
  }
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (jump != 0) pos = jump;
  pos += 1;
}

// Past the end of the message this gives an empty text and leaves pos alone instead of raising;
// the loop of TTextRecord stops on that.
void ReadCharacterString(const std::string& message, int& pos, std::string& text) {
  text.clear();
  if (pos < 1 || pos > static_cast<int>(message.size())) return;
  const uint8_t length = static_cast<uint8_t>(message[static_cast<size_t>(pos - 1)]);
  if (pos + length > static_cast<int>(message.size())) PacketSize(7);
  text.assign(message, static_cast<size_t>(pos), length);
  pos += length + 1;
}

std::string RCodeText(int rcode) {
  switch (rcode) {
    case 1:
      return "DNS Server Reports Query Format Error";
    case 2:
      return "DNS Server Reports Query Server Error";
    case 3:
      return "DNS Server Reports Query Name Error";
    case 4:
      return "DNS Server Reports Query Not Implemented Error";
    case 5:
      return "DNS Server Reports Query Refused Error";
    default:
      return "Server Returned Unknown Error";
  }
}

}  // namespace XMLSMTP

// ---- records ----------------------------------------------------------------------------------

void TResultRecord::DecodeRDATA(const std::string&, int) {}

// Reads RDATA rather than the message, so TQueryResult::Add must fill RDATA first. With fewer than
// four bytes Address stays empty.
void TRDATARecord::DecodeRDATA(const std::string&, int) {
  if (RDATA.size() >= 4) Address = Dotted(RDATA, 0);
}

// Works on the message and not on RDATA, because a compressed name may point to bytes well before
// this record.
void TNAMERecord::DecodeRDATA(const std::string& message, int offset) {
  XMLSMTP::DecodeDomainName(message, offset, NameData);
}

void TSOARecord::DecodeRDATA(const std::string& message, int offset) {
  XMLSMTP::DecodeDomainName(message, offset, MName);
  XMLSMTP::DecodeDomainName(message, offset, RName);
  uint32_t* fields[] = {&Serial, &Refresh, &Retry, &Expire, &Minimum};
  for (uint32_t* field : fields) {
    *field = XMLSMTP::MakeDWord(message, offset);
    offset += 4;
  }
}

void TWKSRecord::DecodeRDATA(const std::string&, int) {
  if (RDATA.size() < 5) return;
  Address = Dotted(RDATA, 0);
  Protocol = static_cast<uint8_t>(RDATA[4]);
  BitMap = RDATA.substr(5);
}

// The message is cut after this record, so the strings cannot run into the next one. The data 2,
// "ab", 1, "c" gives "ab", CR LF, "c".
void TTextRecord::DecodeRDATA(const std::string& message, int offset) {
  Text.clear();
  std::string part;
  for (;;) {
    XMLSMTP::ReadCharacterString(message, offset, part);
    if (part.empty()) break;
    if (!Text.empty()) Text += "\r\n";
    Text += part;
  }
}

// The base takes its own copy of offset, so after it has collected the strings into Text, CPU and
// OS are read again from the first two.
void THINFORecord::DecodeRDATA(const std::string& message, int offset) {
  TTextRecord::DecodeRDATA(message, offset);
  XMLSMTP::ReadCharacterString(message, offset, CPU);
  XMLSMTP::ReadCharacterString(message, offset, OS);
}

void TMINFORecord::DecodeRDATA(const std::string& message, int offset) {
  XMLSMTP::DecodeDomainName(message, offset, RMailBX);
  XMLSMTP::DecodeDomainName(message, offset, EMailBX);
}

void TMXRecord::DecodeRDATA(const std::string& message, int offset) {
  Preference = XMLSMTP::MakeWord(message, offset);
  offset += 2;
  XMLSMTP::DecodeDomainName(message, offset, Exchange);
}

// ---- TQueryResult -----------------------------------------------------------------------------

TResultRecord* TQueryResult::Add(const std::string& reply, int& pos) {
  std::string name;
  XMLSMTP::DecodeDomainName(reply, pos, name);
  const uint16_t type = XMLSMTP::MakeWord(reply, pos);
  const uint16_t rrClass = XMLSMTP::MakeWord(reply, pos + 2);
  const uint32_t ttl = XMLSMTP::MakeDWord(reply, pos + 4);
  const uint16_t length = XMLSMTP::MakeWord(reply, pos + 8);
  const int data = pos + 10;
  if (data - 1 + length > static_cast<int>(reply.size())) PacketSize(5);
  // pos moves on before the type is looked at, so the record after an unknown one is still found.
  pos = data + length;

  std::unique_ptr<TResultRecord> record;
  switch (type) {
    case 1:
      record = std::make_unique<TARecord>();
      break;
    case 2:
      record = std::make_unique<TNSRecord>();
      break;
    case 5:
      record = std::make_unique<TNAMERecord>();
      break;
    case 6:
      record = std::make_unique<TSOARecord>();
      break;
    case 11:
      record = std::make_unique<TWKSRecord>();
      break;
    case 12:
      record = std::make_unique<TPTRRecord>();
      break;
    case 13:
      record = std::make_unique<THINFORecord>();
      break;
    case 14:
      record = std::make_unique<TMINFORecord>();
      break;
    case 15:
      record = std::make_unique<TMXRecord>();
      break;
    case 16:
      record = std::make_unique<TTextRecord>();
      break;
    default:
      if (TraceWarningOn)
        Trace(2, "TQueryResult.Add - Unknown RRType[" + std::to_string(type) + "] RRName[" + name +
                     "]");
      return nullptr;
  }
  // Types 1 to 16 are the ones that get here, so the result fits a byte; MX, type 15, gives 14,
  // the same index QueryTypes uses.
  record->TypeIndex = static_cast<uint8_t>(type - 1);
  record->RRClass = rrClass;
  record->RRName = name;
  record->TTL = ttl;
  record->RDATA = reply.substr(static_cast<size_t>(data - 1), length);
  record->RDLength = length;
  // Cutting at the end of the data keeps a decoder out of the next record, while the bytes before
  // it stay for compression pointers and positions do not shift. If decoding raises, the record is
  // freed and not listed.
  record->DecodeRDATA(reply.substr(0, static_cast<size_t>(data - 1 + length)), data);
  // The list holds pointers to the records, so the returned address stays valid while the list
  // grows, until Clear.
  items_.push_back(std::move(record));
  return items_.back().get();
}

void TQueryResult::Clear() { items_.clear(); }

// ---- TXMLDNSResolver --------------------------------------------------------------------------

TXMLDNSResolver::TXMLDNSResolver() : ID(RandomId()) {
  RemotePort = "53";
  Category = "TXMLDNSResolver";
}

void TXMLDNSResolver::BuildQuery(std::string_view name) {
  // ParseReply overwrites Flags with those of the reply, so they must be set anew before every
  // query.
  SetFlags();
  Packet = XMLSMTP::WordBytes(ID) + XMLSMTP::WordBytes(Flags);
  QuestionLength = 0;
  if (QueryTypes.empty()) {
    Packet.clear();
    return;
  }
  Packet += XMLSMTP::WordBytes(static_cast<uint16_t>(QueryTypes.size()));
  // The answer, authority and additional counts are zero in a query; with them the header has its
  // 12 bytes.
  Packet += std::string(6, '\0');
  std::string questions;
  for (int index : QueryTypes) {
    // Index 11 is PTR: an address is turned round, but a name that already holds "in-addr" is
    // taken as it stands.
    const bool reverse = index == 11 && name.find("in-addr") == std::string_view::npos;
    questions += reverse ? XMLSMTP::EncodeReverseName(name) : XMLSMTP::EncodeName(name);
    questions += '\0';
    questions += XMLSMTP::WordBytes(XMLSMTP::QueryTypeCode(index));
    questions += XMLSMTP::WordBytes(1);
  }
  Packet += questions;
  // For "example.com" and one type this is 12 bytes of labels, the zero byte, two of type and two
  // of class: 17, in a packet of 29.
  QuestionLength = static_cast<int>(questions.size());
}

// Leaves status untouched on success, so the caller has to clear it first, as QueryMX does.
void TXMLDNSResolver::Resolve(std::string_view name, std::string& status) {
  try {
    std::string reply;
    try {
      BuildQuery(name);
      if (Packet.empty()) throw EDNSError("Invalid Query Count 0");
      SendBytes(Packet.data(), static_cast<int>(Packet.size()), 0);
      // The flags go in as what to wait for and come back as what happened, so they are tested
      // again after the call.
      bool read = true, write = false, error = true;
      if (!Select(read, write, Timeout, error)) throw EDNSError("Timeout");
      if (error) throw EDNSError("Error occured while waiting for response");
      if (!read) throw EDNSError("Not ready to read");
      TBuffer buffer;
      buffer.SetCapacity(65536);
      if (Receive(buffer, 65536, 0) <= 4) throw EDNSError("TimedOut");
      reply = buffer.AsAnsiString();
    } catch (const std::exception& e) {
      if (TraceWarningOn) Trace(2, "DNS query failed for DNS " + RemoteHost + ": " + e.what());
      status = "DNS_CONNECT_FAILED";
      return;
    }
    try {
      ParseReply(reply);
    } catch (const std::exception& e) {
      if (TraceWarningOn) Trace(2, "DNS resolution failed for DNS " + RemoteHost + ": " + e.what());
      // An answer did arrive here, and ResolveMX asks no further server for this status, unlike
      // for "DNS_CONNECT_FAILED".
      status = "DNS_FAILED";
    }
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "TXMLDNSResolver.Resolve -");
  }
}

void TXMLDNSResolver::ParseReply(const std::string& reply) {
  if (reply.size() < 4 || XMLSMTP::MakeWord(reply, 1) != ID)
    throw EDNSError("Invalid Header Id " + std::to_string(ID));
  // From here on RCode reads the reply's code, since it takes the low four bits of Flags.
  Flags = XMLSMTP::MakeWord(reply, 3);
  if (RCode() != 0) throw EDNSError(XMLSMTP::RCodeText(RCode()));
  if (reply.size() < 12) throw EDNSError("Received Packet is too small. Less than 12 bytes 29");
  // A reply repeats the question, so it cannot be shorter than the query that was sent.
  if (reply.size() < Packet.size())
    throw EDNSError("Received Packet is too small. Less than 12 bytes 30");
  const int total = static_cast<uint16_t>(
      XMLSMTP::MakeWord(reply, 7) + XMLSMTP::MakeWord(reply, 9) + XMLSMTP::MakeWord(reply, 11));
  // Without records Result is not touched and keeps what it held before; ResolveMX clears it for
  // each server.
  if (total > 0 && reply.size() > 12) ReadRecords(reply, total);
}

void TXMLDNSResolver::ReadRecords(const std::string& reply, int count) {
  Result.Clear();
  // The header takes positions 1 to 12. One question is read before the records, so the reply must
  // carry exactly one.
  int pos = 13;
  XMLSMTP::DecodeDomainName(reply, pos, Result.QueryName);
  Result.QueryType = XMLSMTP::MakeWord(reply, pos);
  Result.QueryClass = XMLSMTP::MakeWord(reply, pos + 2);
  pos += 4;
  for (int i = 0; i < count; ++i) Result.Add(reply, pos);
}

// ---- MX look-up -------------------------------------------------------------------------------

namespace XMLSMTP {

void BuildMXList(const TQueryResult& result, std::string_view domain, TWideStrings& hosts) {
  hosts.Clear();
  std::vector<std::string> addresses;  // every A record, in reply order
  for (int i = 0; i < result.Count(); ++i) {
    const TResultRecord& record = result.Items(i);
    if (const auto* mx = dynamic_cast<const TMXRecord*>(&record)) {
      // The first matching A record replaces the exchange's text in this entry, and further ones
      // add entries of the same preference: an exchange of preference 10 with two addresses ends
      // as two entries with 10.
      int entry = hosts.AddData(mx->Exchange, mx->Preference);
      bool first = true;
      for (int j = 0; j < result.Count(); ++j) {
        const auto* a = dynamic_cast<const TARecord*>(&result.Items(j));
        if (a == nullptr || a->RRName != mx->Exchange) continue;
        if (first)
          hosts.SetStrings(entry, a->Address);
        else
          entry = hosts.AddData(a->Address, mx->Preference);
        first = false;
      }
    } else if (const auto* a = dynamic_cast<const TARecord*>(&record)) {
      addresses.push_back(a->Address);
    }
  }
  // A domain without MX records is its own mail host, so its A records, or the bare domain, stand
  // in.
  if (hosts.Count() == 0) {
    for (const std::string& address : addresses) hosts.AddData(address, 0);
    if (hosts.Count() == 0) hosts.Add(domain);
  }
  hosts.CustomSort([](const TWideStrings& list, int a, int b) {
    const int64_t pa = list.Data(a), pb = list.Data(b);
    return pa < pb ? -1 : (pa > pb ? 1 : 0);
  });
}

bool QueryMX(TXMLDNSResolver& resolver, std::string_view domain, std::string& status,
             std::string_view server, TWideStrings& hosts) {
  try {
    status.clear();
    resolver.Resolve(domain, status);
    if (!status.empty()) return false;
    BuildMXList(resolver.Result, domain, hosts);
    if (hosts.Count() == 0) return false;
    if (TraceInfoOn)
      Trace(3, "MX found: " + hosts.CommaText() + " for " + std::string(domain) + "from DNS[" +
                   std::string(server) + "]");
    return true;
  } catch (...) {
    // Resolve turns failed sending and unreadable replies into a status itself, so what arrives
    // here is some other exception.
    status = "400";
    throw;
  }
}

void ResolveMX(std::string_view dnsServers, std::string_view domain, int timeoutMs,
               TWideStrings& hosts, std::string& status) {
  if (dnsServers.find_first_not_of(" \t") == std::string_view::npos)
    throw EDNSError("XMLSMTP.ResolveMX - DNS is empty");
  hosts.Clear();
  TWideStrings servers;
  servers.SetCommaText(dnsServers);
  TXMLDNSResolver resolver;
  for (int i = 0; i < servers.Count(); ++i) {
    const std::string& server = servers.Strings(i);
    // "host:port" names a server on another port than 53.
    const size_t colon = server.rfind(':');
    const std::string host = colon == std::string::npos ? server : server.substr(0, colon);
    resolver.RemotePort = colon == std::string::npos ? "53" : server.substr(colon + 1);
    // For the last server the second argument is true, so a failed connect raises its own error
    // instead of returning false.
    if (!resolver.Connect(host, i == servers.Count() - 1)) {
      if (TraceInfoOn) Trace(3, "Cannot connect to DNS " + server);
      continue;
    }
    // Records of an earlier server would otherwise enter the host list when this one answers
    // without records.
    resolver.Result.Clear();
    resolver.RecursionDesired = true;
    resolver.QueryTypes = {14};
    resolver.Timeout = timeoutMs;
    // An unsuccessful attempt is repeated on the same server, so a silent one can cost three waits
    // of up to timeoutMs.
    for (int attempt = 0; attempt < 3; ++attempt)
      if (QueryMX(resolver, domain, status, server, hosts)) return;
    // The status of the last attempt counts: anything but a failed exchange ends the look-up here,
    // with hosts empty.
    if (status != "DNS_CONNECT_FAILED") return;
    if (TraceInfoOn) Trace(3, "DNS Error " + status + " with " + server + " => trying another DNS");
    // Needed before the next Connect, which would keep the old socket as long as it is still
    // connected.
    resolver.Disconnect();
  }
  throw EDNSError("All DNS tried unsuccessfully");
}

}  // namespace XMLSMTP
}  // namespace zolt
