#pragma once
// The DNS client of direct mail: TXMLDNSResolver sends one query (RFC 1035) over UDP to one
// server and reads the reply into TQueryResult, a list of resource records (one class per record
// type); XMLSMTP::ResolveMX turns a domain's MX and A records into the ordered list of hosts to
// deliver to, trying each configured server in turn.
//
// Names and record data are 8-bit text. Positions inside messages are 1-based, as the decoding
// steps count them. Every read is checked against the message's length: a short, malformed or
// looping reply raises (and Resolve reports it as "DNS_FAILED"); a compression pointer must
// point before the name it continues.
//
// Query ids come from the system's random source. A resolver is used by one thread at a time.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Source/Core/Objects.h"
#include "Source/Core/WideStrings.h"
#include "Source/Net/XMLSocket.h"

namespace zolt {

// A reply that cannot be read, or a DNS server's error code.
ZOLT_EXCEPTION_CLASS(EDNSError, Exception);

// One resource record of a reply.
class TResultRecord : public TObject {
 public:
  uint8_t TypeIndex = 0;  // index in the query-type table: the record type - 1
  uint16_t RRClass = 0;
  std::string RRName;
  uint32_t TTL = 0;
  std::string RDATA;  // the data bytes
  uint32_t RDLength = 0;
  // Decodes the data: message is the reply cut after this record's data, offset the 1-based
  // position of the data in it. The base does nothing.
  virtual void DecodeRDATA(const std::string& message, int offset);
};

class TRDATARecord : public TResultRecord {
 public:
  std::string Address;  // the first four data bytes as a dotted address
  void DecodeRDATA(const std::string& message, int offset) override;
};
class TARecord : public TRDATARecord {};

class TNAMERecord : public TResultRecord {
 public:
  std::string NameData;
  void DecodeRDATA(const std::string& message, int offset) override;
};
class TNSRecord : public TNAMERecord {};
class TPTRRecord : public TNAMERecord {};

class TSOARecord : public TResultRecord {
 public:
  std::string MName, RName;
  uint32_t Serial = 0, Refresh = 0, Retry = 0, Expire = 0, Minimum = 0;
  void DecodeRDATA(const std::string& message, int offset) override;
};

class TWKSRecord : public TResultRecord {
 public:
  std::string Address;
  uint8_t Protocol = 0;
  std::string BitMap;
  void DecodeRDATA(const std::string& message, int offset) override;
};

class TTextRecord : public TResultRecord {
 public:
  std::string Text;  // the character-strings up to an empty one, joined with CR LF
  void DecodeRDATA(const std::string& message, int offset) override;
};

class THINFORecord : public TTextRecord {
 public:
  std::string CPU, OS;
  void DecodeRDATA(const std::string& message, int offset) override;
};

class TMINFORecord : public TResultRecord {
 public:
  std::string RMailBX, EMailBX;
  void DecodeRDATA(const std::string& message, int offset) override;
};

class TMXRecord : public TResultRecord {
 public:
  uint16_t Preference = 0;
  std::string Exchange;
  void DecodeRDATA(const std::string& message, int offset) override;
};

// The records of one reply, in reply order, with the reply's question.
class TQueryResult {
 public:
  explicit TQueryResult(TObject* owner = nullptr) : owner_(owner) {}
  TObject* Owner() const noexcept { return owner_; }

  std::string QueryName;
  uint16_t QueryType = 0;
  uint16_t QueryClass = 0;

  // Reads the record at pos and moves pos past it; the new record, or null for a record type
  // that has no class here (traced as a warning and skipped).
  TResultRecord* Add(const std::string& reply, int& pos);
  void Clear();
  int Count() const noexcept { return static_cast<int>(items_.size()); }
  TResultRecord& Items(int index) const { return *items_.at(static_cast<size_t>(index)); }

 private:
  TObject* owner_;
  std::vector<std::unique_ptr<TResultRecord>> items_;
};

class TXMLDNSResolver : public TXMLUDPSocket {
 public:
  // A random ID, RemotePort "53".
  TXMLDNSResolver();

  uint16_t ID = 0;
  uint16_t Flags = 0;
  bool RecursionDesired = true;
  std::set<int> QueryTypes;  // indexes of the query-type table
  std::string Packet;
  int QuestionLength = 0;
  TQueryResult Result{this};

  // Queries the connected server for name: status stays empty on success, becomes
  // "DNS_CONNECT_FAILED" when sending or waiting failed and "DNS_FAILED" when the reply could
  // not be read or reported an error (each traced as a warning under "TXMLSMTP").
  void Resolve(std::string_view name, std::string& status);
  void BuildQuery(std::string_view name);
  void ParseReply(const std::string& reply);
  void ReadRecords(const std::string& reply, int count);
  void SetFlags() { Flags = RecursionDesired ? 0x0100 : 0; }
  int RCode() const { return Flags & 15; }
};

namespace XMLSMTP {

// The query-type table: index -> QTYPE.
uint16_t QueryTypeCode(int index);

// Big-endian numbers of messages.
std::string WordBytes(uint16_t value);
uint16_t MakeWord(const std::string& message, int pos);
uint32_t MakeDWord(const std::string& message, int pos);

// A name as labels (one length byte each), without the final zero byte.
std::string EncodeName(std::string_view name);
// The labels of name in reverse order, then in-addr and arpa: the PTR name of an address.
std::string EncodeReverseName(std::string_view name);
// The name at pos (following compression pointers); pos ends after the name.
void DecodeDomainName(const std::string& message, int& pos, std::string& name);
// The character-string at pos (empty at the end of the message).
void ReadCharacterString(const std::string& message, int& pos, std::string& text);
// The text of a reply's RCODE.
std::string RCodeText(int rcode);

// Fills hosts with the hosts to try for domain, best first, asking the servers of the comma list
// dnsServers in turn (an entry may be "host:port"; port 53 otherwise). Raises
// "XMLSMTP.ResolveMX - DNS is empty" and "All DNS tried unsuccessfully"; a server whose replies
// cannot be read ends the look-up with status "DNS_FAILED".
void ResolveMX(std::string_view dnsServers, std::string_view domain, int timeoutMs,
               TWideStrings& hosts, std::string& status);
// One query of the connected resolver; true when it gave a host list.
bool QueryMX(TXMLDNSResolver& resolver, std::string_view domain, std::string& status,
             std::string_view server, TWideStrings& hosts);
// The hosts of the MX records of result by preference (Data), an exchange replaced by the
// addresses of its A records; without MX records the A records, without those the domain.
void BuildMXList(const TQueryResult& result, std::string_view domain, TWideStrings& hosts);

}  // namespace XMLSMTP
}  // namespace zolt
