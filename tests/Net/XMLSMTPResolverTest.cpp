/*
 * Checks the MX look-up from single bytes up to whole servers. Small helpers lay out DNS packets
 * field by field, and the tests compare them with what BuildQuery writes or feed them to
 * ParseReply. A resolver must have built its query before it reads a reply, because the reply is
 * held against the ID and size of that query. BuildMXList turns the parsed records into a host
 * list, and ResolveMX runs the whole path over UDP, first against responders inside the test and
 * then against a real DNS server. Failures show in two ways, as an exception or as a status text,
 * and the tests pin which one comes when.
 */
#include "Source/Net/XMLSMTPResolver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/Net/NetTestSupport.h"
#include "tests/support/FailureOf.h"

namespace zolt {
namespace {

using testsupport::FailureOf;
using testsupport::NetTrace;
using testsupport::UdpResponder;

std::string W(uint16_t v) { return XMLSMTP::WordBytes(v); }
std::string DW(uint32_t v) {
  // DNS sends the high bytes first: 3600 is 0x0E10 and goes out as the words 0x0000 and 0x0E10.
  return W(static_cast<uint16_t>(v >> 16)) + W(static_cast<uint16_t>(v));
}
// EncodeName writes the labels with their lengths but not the zero that ends a name. A name that
// ends in a pointer needs no such zero, so it is put together without this helper.
std::string NameBytes(std::string_view name) { return XMLSMTP::EncodeName(name) + '\0'; }
// The two top bits mark a pointer, and the other 14 hold an offset from the start of the packet:
// 12 gives 0xC00C. An offset of 0x4000 or more would run into the mark.
std::string Pointer(int offset) { return W(static_cast<uint16_t>(0xC000 | offset)); }

// The counts are written as given and not compared with what follows, so a test can announce
// records that it does not send.
std::string Header(uint16_t id, uint16_t flags, uint16_t qd, uint16_t an, uint16_t ns = 0,
                   uint16_t ar = 0) {
  return W(id) + W(flags) + W(qd) + W(an) + W(ns) + W(ar);
}
// Type 15 is MX and class 1 is the Internet.
std::string Question(std::string_view name, uint16_t type = 15) {
  return NameBytes(name) + W(type) + W(1);
}
// The name comes as finished bytes, so it can be a full name or a pointer. The length field is
// taken from the data and always fits it; a test that wants a wrong length must cut the packet
// afterwards.
std::string Record(const std::string& name, uint16_t type, const std::string& data) {
  return name + W(type) + W(1) + DW(3600) + W(static_cast<uint16_t>(data.size())) + data;
}
std::string MX(uint16_t preference, const std::string& exchange) {
  return W(preference) + exchange;
}
std::string A(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return std::string{char(a), char(b), char(c), char(d)};
}

// A reply to the query of the question "zolt.test" MX with the given records (the question
// name starts at offset 12, so a pointer to it is Pointer(12)).
std::string Reply(uint16_t id, const std::vector<std::string>& records, uint16_t flags = 0x8180) {
  // The default flags 0x8180 mark an answer without error. The low four bits are the response
  // code, so 0x8183 is the same answer with code 3, a name error.
  std::string reply =
      Header(id, flags, 1, static_cast<uint16_t>(records.size())) + Question("zolt.test");
  for (const std::string& r : records) reply += r;
  return reply;
}

TXMLDNSResolver& Prepared(TXMLDNSResolver& resolver) {
  // QueryTypes counts from zero: 14 gives type 15, MX, and 11 gives type 12, PTR.
  resolver.QueryTypes = {14};
  resolver.BuildQuery("zolt.test");
  return resolver;
}

// ---- queries ------------------------------------------------------------------------------------

TEST(DnsQuery, AnMXQueryHoldsOneQuestionWithRecursionDesired) {
  TXMLDNSResolver resolver;
  resolver.QueryTypes = {14};
  resolver.BuildQuery("mail.zolt.test");
  const std::string& p = resolver.Packet;
  // The header takes 12 bytes. In the name each dot becomes a length byte, and one more length and
  // the closing zero add 2 to the 14 characters. Type and class take 4, which makes 32.
  ASSERT_EQ(p.size(), 12 + 14 + 2 + 4u);
  // MakeWord counts positions from 1: the ID is at 1, the flags at 3, and the type, which follows
  // 12 + 16 bytes, at 29.
  EXPECT_EQ(XMLSMTP::MakeWord(p, 1), resolver.ID);
  EXPECT_EQ(XMLSMTP::MakeWord(p, 3), 0x0100);
  EXPECT_EQ(XMLSMTP::MakeWord(p, 5), 1);
  // The counts of answer, authority and additional records are all zero in a query.
  EXPECT_EQ(p.substr(6, 6), std::string(6, '\0'));
  EXPECT_EQ(p.substr(12, 16), std::string("\x04mail\x04zolt\x04test\0", 16));
  EXPECT_EQ(XMLSMTP::MakeWord(p, 29), 15);
  EXPECT_EQ(XMLSMTP::MakeWord(p, 31), 1);
  // The question without the header: 16 bytes of name and 4 of type and class.
  EXPECT_EQ(resolver.QuestionLength, 20);
  EXPECT_LE(resolver.ID, 65534);
}

TEST(DnsQuery, APTRQueryForAnAddressAsksTheReversedName) {
  TXMLDNSResolver resolver;
  resolver.QueryTypes = {11};
  resolver.BuildQuery("1.2.3.4");
  // The strings are split after each length byte because a hex escape takes in all hex digits that
  // follow: "\x014" would be one character.
  const std::string labels = std::string(
                                 "\x01"
                                 "4") +
                             "\x01"
                             "3" +
                             "\x01"
                             "2" +
                             "\x01"
                             "1" +
                             "\x07"
                             "in-addr" +
                             "\x04"
                             "arpa" +
                             '\0';
  EXPECT_EQ(resolver.Packet.substr(12), labels + W(12) + W(1));
}

// A new resolver has no query type, and then BuildQuery leaves the packet empty instead of
// failing.
TEST(DnsQuery, NoQueryTypeGivesNoPacket) {
  TXMLDNSResolver resolver;
  resolver.BuildQuery("zolt.test");
  EXPECT_TRUE(resolver.Packet.empty());
}

TEST(DnsQuery, IdsDifferBetweenResolvers) {
  std::set<int> ids;
  for (int i = 0; i < 8; ++i) ids.insert(TXMLDNSResolver().ID);
  // Asks only that the eight IDs are not all the same, so two that agree by chance do no harm.
  EXPECT_GT(ids.size(), 1u);
}

// ---- replies ------------------------------------------------------------------------------------

TEST(DnsReply, ACompressedExchangeIsFollowedAndTheNextRecordReadRight) {
  TXMLDNSResolver resolver;
  Prepared(resolver);
  // "mx1" + pointer to zolt.test; then an A record named by a pointer to that exchange.
  const std::string exchange = std::string("\x03mx1") + Pointer(12);
  const std::string first = Record(Pointer(12), 15, MX(10, exchange));
  // This makes 41. The question has 11 bytes of name and 4 of type and class; the record head has
  // a 2-byte pointer, type, class, a 4-byte TTL and the data length.
  const int exchangeAt = 12 + 15 + 12 + 2;  // header, question, record head, preference
  // Reading this name takes two jumps, to "mx1" at 41 and from there to offset 12. The record
  // itself is found only if reading went on behind the first record's data and not where its
  // pointer led.
  const std::string second = Record(Pointer(exchangeAt), 1, A(10, 0, 0, 1));
  resolver.ParseReply(Reply(resolver.ID, {first, second}));
  ASSERT_EQ(resolver.Result.Count(), 2);
  // The cast to a reference throws when the record has another class, which fails the test at this
  // line.
  const auto& mx = dynamic_cast<const TMXRecord&>(resolver.Result.Items(0));
  EXPECT_EQ(mx.RRName, "zolt.test");
  EXPECT_EQ(mx.Preference, 10);
  EXPECT_EQ(mx.Exchange, "mx1.zolt.test");
  EXPECT_EQ(mx.TTL, 3600u);
  const auto& a = dynamic_cast<const TARecord&>(resolver.Result.Items(1));
  EXPECT_EQ(a.RRName, "mx1.zolt.test");
  EXPECT_EQ(a.Address, "10.0.0.1");
  EXPECT_EQ(resolver.Result.QueryName, "zolt.test");
  EXPECT_EQ(resolver.Result.QueryType, 15);
}

TEST(DnsReply, RecordsOfUnknownTypesAreSkippedWithAWarning) {
  NetTrace trace;
  TXMLDNSResolver resolver;
  Prepared(resolver);
  // The text record comes last, so it reads right only if the data of the records before it was
  // skipped in full. Its two counted strings are joined by CR LF.
  resolver.ParseReply(Reply(resolver.ID, {Record(Pointer(12), 28, std::string(16, '\1')),
                                          Record(Pointer(12), 257, "\x00\x05issue"),
                                          Record(Pointer(12), 16, "\x05hello\x05world")}));
  ASSERT_EQ(resolver.Result.Count(), 1);
  EXPECT_EQ(dynamic_cast<const TTextRecord&>(resolver.Result.Items(0)).Text, "hello\r\nworld");
  EXPECT_TRUE(trace.Has("TQueryResult.Add - Unknown RRType[28] RRName[zolt.test]"));
  EXPECT_TRUE(trace.Has("TQueryResult.Add - Unknown RRType[257] RRName[zolt.test]"));
}

TEST(DnsReply, EveryRecordClassDecodesItsData) {
  TXMLDNSResolver resolver;
  Prepared(resolver);
  const std::string ns = NameBytes("ns.zolt.test");
  // The five SOA numbers all differ, and the first and the last are checked below, so a wrong
  // offset or a swap would show. The WKS data has 7 bytes: four of address, one of protocol, and
  // the remaining two are the bit map.
  resolver.ParseReply(Reply(
      resolver.ID, {Record(Pointer(12), 2, ns),
                    Record(Pointer(12), 6,
                           NameBytes("ns.zolt.test") + NameBytes("root.zolt.test") + DW(7) + DW(8) +
                               DW(9) + DW(10) + DW(11)),
                    Record(Pointer(12), 11, A(1, 2, 3, 4) + "\x06\xff\x01"),
                    Record(Pointer(12), 13, "\x03x86\x05Linux"),
                    Record(Pointer(12), 14, NameBytes("a.zolt.test") + NameBytes("b.zolt.test"))}));
  ASSERT_EQ(resolver.Result.Count(), 5);
  EXPECT_EQ(dynamic_cast<const TNSRecord&>(resolver.Result.Items(0)).NameData, "ns.zolt.test");
  const auto& soa = dynamic_cast<const TSOARecord&>(resolver.Result.Items(1));
  EXPECT_EQ(soa.RName, "root.zolt.test");
  EXPECT_EQ(soa.Serial, 7u);
  EXPECT_EQ(soa.Minimum, 11u);
  const auto& wks = dynamic_cast<const TWKSRecord&>(resolver.Result.Items(2));
  EXPECT_EQ(wks.Address, "1.2.3.4");
  EXPECT_EQ(wks.Protocol, 6);
  EXPECT_EQ(wks.BitMap, "\xff\x01");
  const auto& hinfo = dynamic_cast<const THINFORecord&>(resolver.Result.Items(3));
  EXPECT_EQ(hinfo.CPU, "x86");
  EXPECT_EQ(hinfo.OS, "Linux");
  // The second name is found only if the first one was passed over at its right length.
  EXPECT_EQ(dynamic_cast<const TMINFORecord&>(resolver.Result.Items(4)).EMailBX, "b.zolt.test");
}

struct ReplyCase {
  const char* Name;
  // The reply is made inside the test because the resolver's ID is not known before.
  std::function<std::string(uint16_t id)> Make;
  std::string Failure;  // what ParseReply raises; "*" for any message
};

class DnsReplyRefused : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(DnsReplyRefused, RaisesInsteadOfReadingOn) {
  TXMLDNSResolver resolver;
  Prepared(resolver);
  const std::string failure = FailureOf([&] { resolver.ParseReply(GetParam().Make(resolver.ID)); });
  // "id" stands for the message with the resolver's own ID, which the table cannot know. "*" asks
  // only that something is raised.
  if (GetParam().Failure == "*")
    EXPECT_FALSE(failure.empty());
  else
    EXPECT_EQ(failure, GetParam().Failure == "id"
                           ? "Invalid Header Id " + std::to_string(resolver.ID)
                           : GetParam().Failure);
}

// Flipping one bit makes the foreign ID differ whatever the ID is. Code 9 lies outside the five
// that have a text. The second short packet has 17 bytes, more than a header but less than the 27
// of the query, and gets a message of its own. The records start at offset 27, so Pointer(27)
// leads back to the name being read, and 200 lies beyond the 43 bytes of that reply.
INSTANTIATE_TEST_SUITE_P(
    Replies, DnsReplyRefused,
    ::testing::Values(
        ReplyCase{"ForeignId", [](uint16_t id) { return Reply(id ^ 1, {}); }, "id"},
        ReplyCase{"FormatError", [](uint16_t id) { return Reply(id, {}, 0x8181); },
                  "DNS Server Reports Query Format Error"},
        ReplyCase{"ServerError", [](uint16_t id) { return Reply(id, {}, 0x8182); },
                  "DNS Server Reports Query Server Error"},
        ReplyCase{"NameError", [](uint16_t id) { return Reply(id, {}, 0x8183); },
                  "DNS Server Reports Query Name Error"},
        ReplyCase{"NotImplemented", [](uint16_t id) { return Reply(id, {}, 0x8184); },
                  "DNS Server Reports Query Not Implemented Error"},
        ReplyCase{"Refused", [](uint16_t id) { return Reply(id, {}, 0x8185); },
                  "DNS Server Reports Query Refused Error"},
        ReplyCase{"UnknownCode", [](uint16_t id) { return Reply(id, {}, 0x8189); },
                  "Server Returned Unknown Error"},
        ReplyCase{"ShorterThanAHeader",
                  [](uint16_t id) { return Header(id, 0x8180, 1, 1).substr(0, 8); },
                  "Received Packet is too small. Less than 12 bytes 29"},
        ReplyCase{"ShorterThanTheQuery",
                  [](uint16_t id) { return Header(id, 0x8180, 1, 0) + "\x04zolt"; },
                  "Received Packet is too small. Less than 12 bytes 30"},
        ReplyCase{"RecordCutShort",
                  [](uint16_t id) {
                    // The record announces 16 bytes of data, 2 of preference and 14 of name, and
                    // after the cut only 11 are left.
                    std::string r =
                        Reply(id, {Record(Pointer(12), 15, MX(10, NameBytes("mx.zolt.test")))});
                    return r.substr(0, r.size() - 5);
                  },
                  "*"},
        ReplyCase{"PointerToItself",
                  [](uint16_t id) { return Reply(id, {Record(Pointer(27), 1, A(1, 1, 1, 1))}); },
                  "Invalid Compression Pointer 28"},
        ReplyCase{"PointerLoop",
                  [](uint16_t id) {
                    // "a" followed by a pointer back to the "a": the name would never end.
                    return Reply(id, {Record(std::string("\x01"
                                                         "a") +
                                                 Pointer(27),
                                             1, A(1, 1, 1, 1))});
                  },
                  "Invalid Compression Pointer 28"},
        ReplyCase{"PointerForward",
                  [](uint16_t id) { return Reply(id, {Record(Pointer(200), 1, A(1, 1, 1, 1))}); },
                  "*"}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return info.param.Name; });

// ---- host lists ---------------------------------------------------------------------------------

std::vector<std::string> Hosts(const TWideStrings& list) {
  // Copies the names into a vector, which the matchers can compare and print as a whole. The
  // preferences in Data are left out and need checks of their own.
  std::vector<std::string> hosts;
  for (int i = 0; i < list.Count(); ++i) hosts.push_back(list.Strings(i));
  return hosts;
}

TEST(DnsMXList, ExchangesComeByPreferenceWithTheirAddresses) {
  TXMLDNSResolver resolver;
  Prepared(resolver);
  resolver.ParseReply(
      Reply(resolver.ID, {Record(Pointer(12), 15, MX(20, NameBytes("first.zolt.test"))),
                          Record(Pointer(12), 15, MX(10, NameBytes("second.zolt.test"))),
                          Record(NameBytes("second.zolt.test"), 1, A(10, 0, 0, 2)),
                          Record(NameBytes("second.zolt.test"), 1, A(10, 0, 0, 3))}));
  // The exchange with two address records is replaced by both addresses, each with its preference
  // of 10. The one without any stays as a name, to be looked up later.
  TWideStrings hosts;
  XMLSMTP::BuildMXList(resolver.Result, "zolt.test", hosts);
  // Entries of one preference come in whatever order the sort leaves them.
  EXPECT_THAT(Hosts(hosts),
              ::testing::UnorderedElementsAre("10.0.0.2", "10.0.0.3", "first.zolt.test"));
  // Preference 20 is alone in its group, so its place after the two entries of 10 is certain.
  EXPECT_EQ(hosts.Strings(2), "first.zolt.test");
  EXPECT_EQ(hosts.Data(0), 10);
  EXPECT_EQ(hosts.Data(2), 20);
}

TEST(DnsMXList, WithoutMXTheAddressesAndWithoutThoseTheDomain) {
  TXMLDNSResolver resolver;
  Prepared(resolver);
  TWideStrings hosts;
  resolver.ParseReply(Reply(resolver.ID, {Record(Pointer(12), 1, A(10, 0, 0, 9))}));
  XMLSMTP::BuildMXList(resolver.Result, "zolt.test", hosts);
  EXPECT_EQ(Hosts(hosts), (std::vector<std::string>{"10.0.0.9"}));
  // With no record left only the domain remains. The address from the first round must be gone, so
  // BuildMXList replaces the list rather than adding to it.
  resolver.Result.Clear();
  XMLSMTP::BuildMXList(resolver.Result, "zolt.test", hosts);
  EXPECT_EQ(Hosts(hosts), (std::vector<std::string>{"zolt.test"}));
}

// ---- look-ups over UDP --------------------------------------------------------------------------

// Answers every MX query with one exchange.
std::optional<std::string> AnswerMX(const std::string& query) {
  // The reply repeats the ID and the question of the query, or it would be refused. Everything
  // after the 12 header bytes is the question, because a query carries no records.
  const uint16_t id = XMLSMTP::MakeWord(query, 1);
  return Header(id, 0x8180, 1, 1) + query.substr(12) +
         Record(Pointer(12), 15, MX(5, NameBytes("mx.zolt.test")));
}

TEST(DnsResolve, ASilentFirstServerIsAskedThreeTimesThenTheNextOne) {
  NetTrace trace;
  UdpResponder silent([](const std::string&) { return std::nullopt; });
  UdpResponder good(AnswerMX);
  TWideStrings hosts;
  std::string status;
  // Each of the three tries waits 50 ms. The good server then clears the failure: the status ends
  // up empty. Its reply has no address record, so the host is given by name.
  XMLSMTP::ResolveMX(silent.Server() + "," + good.Server(), "zolt.test", 50, hosts, status);
  EXPECT_EQ(Hosts(hosts), (std::vector<std::string>{"mx.zolt.test"}));
  EXPECT_EQ(status, "");
  EXPECT_EQ(silent.Queries(), 3);
  EXPECT_EQ(good.Queries(), 1);
  EXPECT_TRUE(trace.Has("DNS query failed for DNS 127.0.0.1: Not ready to read"));
  EXPECT_TRUE(
      trace.Has("DNS Error DNS_CONNECT_FAILED with " + silent.Server() + " => trying another DNS"));
  EXPECT_TRUE(trace.Has("MX found: mx.zolt.test for zolt.testfrom DNS[" + good.Server() + "]"));
}

// A server that answers wrongly is treated differently from a silent one: the look-up stops there,
// the next server gets no query, and ResolveMX returns with a status instead of raising.
TEST(DnsResolve, AnUnreadableReplyEndsTheLookUpWithDnsFailed) {
  NetTrace trace;
  UdpResponder foreign([](const std::string& query) {
    return Header(static_cast<uint16_t>(XMLSMTP::MakeWord(query, 1) ^ 0x55), 0x8180, 1, 0) +
           query.substr(12);
  });
  UdpResponder good(AnswerMX);
  TWideStrings hosts;
  std::string status;
  XMLSMTP::ResolveMX(foreign.Server() + "," + good.Server(), "zolt.test", 200, hosts, status);
  EXPECT_EQ(status, "DNS_FAILED");
  EXPECT_EQ(good.Queries(), 0);
  EXPECT_TRUE(trace.Has("DNS resolution failed for DNS 127.0.0.1: Invalid Header Id "));
}

TEST(DnsResolve, NoServerOrNoAnswerRaises) {
  TWideStrings hosts;
  std::string status;
  // A list of blanks counts as empty and raises before any query is sent.
  EXPECT_EQ(FailureOf([&] { XMLSMTP::ResolveMX(" ", "zolt.test", 50, hosts, status); }),
            "XMLSMTP.ResolveMX - DNS is empty");
  UdpResponder silent([](const std::string&) { return std::nullopt; });
  // When the last server stays silent too, ResolveMX raises and also leaves the status set, so a
  // caller has to be ready for both.
  EXPECT_EQ(FailureOf([&] { XMLSMTP::ResolveMX(silent.Server(), "zolt.test", 30, hosts, status); }),
            "All DNS tried unsuccessfully");
  EXPECT_EQ(status, "DNS_CONNECT_FAILED");
}

// ---- the real server ----------------------------------------------------------------------------

class DnsServer : public ::testing::Test {
 protected:
  void SetUp() override { ZOLT_REQUIRE_DNS(); }
  testsupport::NeedsServer needs_{testsupport::Server::Dns};
  std::string server_ = testsupport::Env("ZOLT_DNS_SERVER");
};

TEST_F(DnsServer, TwoExchangesComeBestFirstWithTheAddressOfTheSecond) {
  NetTrace trace;
  TWideStrings hosts;
  std::string status;
  XMLSMTP::ResolveMX(server_, "two.zolt.test", 2000, hosts, status);
  EXPECT_EQ(status, "");
  // The reply brought an address for the better exchange only, so the other one stays a name. The
  // expected values come from the server's zone and must change along with it.
  EXPECT_EQ(Hosts(hosts), (std::vector<std::string>{"127.0.0.20", "first.zolt.test"}));
  // The exchange's IPv6 address comes along in the reply and is passed over.
  EXPECT_TRUE(trace.Has("TQueryResult.Add - Unknown RRType[28] RRName[second.zolt.test]"));
}

TEST_F(DnsServer, ADomainWithoutMXGivesItself) {
  TWideStrings hosts;
  std::string status;
  XMLSMTP::ResolveMX(server_, "aonly.zolt.test", 2000, hosts, status);
  // The domain comes back as a name and not as an address: the answer to an MX query holds no
  // address record for it, so the last fallback of BuildMXList applies.
  EXPECT_EQ(Hosts(hosts), (std::vector<std::string>{"aonly.zolt.test"}));
}

TEST_F(DnsServer, AnUnknownDomainIsANameError) {
  NetTrace trace;
  TWideStrings hosts;
  std::string status;
  XMLSMTP::ResolveMX(server_, "nosuch.zolt.test", 2000, hosts, status);
  // An unknown name is an answer too, so it ends in a status and not in an exception; the reason
  // itself is found only in the trace.
  EXPECT_EQ(status, "DNS_FAILED");
  EXPECT_TRUE(trace.Has("DNS Server Reports Query Name Error"));
}

}  // namespace
}  // namespace zolt
