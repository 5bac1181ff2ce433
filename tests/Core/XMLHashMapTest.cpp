#include "Source/Core/XMLHashMap.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Source/Core/WideStrings.h"
#include "Source/Core/WideText.h"
#include "tests/support/Utf8.h"

namespace zolt {
namespace {

using platform::automation::IInterface;
using platform::automation::MakeRef;
using platform::automation::Ref;
using platform::automation::TInterfacedObject;
using testsupport::AppendUtf8;

class TPlainObject : public TInterfacedObject<IInterface> {};

Ref<TXMLHashMap> NewMap() { return MakeRef<TXMLHashMap>(); }

std::vector<std::string> Names(IXMLContext& map) {
  std::vector<std::string> names;
  for (int i = 0; i < map.Count(); ++i) names.push_back(map.GetName(i));
  return names;
}

// Names whose keys share one bucket, in the order found.
std::vector<std::string> NamesInOneBucket(size_t count) {
  std::map<int, std::vector<std::string>> byBucket;
  for (int i = 0;; ++i) {
    std::string name = "n" + std::to_string(i);
    auto& names = byBucket[TXMLHashMap::Hash(WideUpperCase(name))];
    names.push_back(name);
    if (names.size() == count) return names;
  }
}

TEST(XMLHashMapHash, BucketsOfKnownKeys) {
  struct Case {
    std::string key;
    int bucket;
  } cases[] = {
      {"", 0},
      {"A", 21},
      {"ABC", 63},
      {"ACTION", 5},
      {"ZOLT_USERID", 36},
      {"\xC3\xA9T\xC3\x89", 145},  // éTÉ: Latin-1 letters are one unit each
      {"\xF0\x9F\x98\x80", 9},     // a character outside the BMP counts as its two units
  };
  for (const auto& c : cases) EXPECT_EQ(TXMLHashMap::Hash(c.key), c.bucket) << c.key;
}

TEST(XMLHashMapHash, NegativeSumsStayInsideTheTable) {
  // 29 CJK characters wrap the 32-bit sum below zero; its magnitude picks the bucket.
  std::string key;
  for (int i = 0; i < 29; ++i) key += "\xE4\xB8\xAD";
  EXPECT_EQ(TXMLHashMap::Hash(key), 52);

  auto map = NewMap();
  map->SetValue(key, "v");
  EXPECT_EQ(map->GetValue(key), "v");
}

// The bucket rule written out plainly: a golden-ratio multiplication in long double over the
// position-weighted sum of the key's UTF-16 code units.
int ReferenceBucket(const std::vector<uint32_t>& units) {
  uint32_t sum = 0, position = 0;
  for (const uint32_t unit : units) sum += ++position * unit * 256u;
  const int64_t s = static_cast<int32_t>(sum);
  const long double p = static_cast<long double>(s < 0 ? -s : s) * 0.6180339887L;
  return static_cast<int>((p - std::trunc(p)) * 256);
}

TEST(XMLHashMapHash, AgreesWithTheLongDoubleRuleOnManyKeys) {
  const std::vector<uint32_t> alphabet = {'A', 'Z', 'a',  'q',    '0',    '9',
                                          '_', '.', 0xE9, 0x4E2D, 0xFFFD, 0x1F600};
  std::mt19937 random(20240305);
  for (int n = 0; n < 20000; ++n) {
    std::string key;
    std::vector<uint32_t> units;
    const int length = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) {
      const uint32_t c = alphabet[random() % alphabet.size()];
      AppendUtf8(key, c);
      if (c > 0xFFFF) {
        units.push_back(0xD800 + ((c - 0x10000) >> 10));
        units.push_back(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        units.push_back(c);
      }
    }
    ASSERT_EQ(TXMLHashMap::Hash(key), ReferenceBucket(units)) << key;
  }
}

TEST(XMLHashMap, NamesAreFoundWithoutRegardToCase) {
  auto map = NewMap();
  map->SetValue("ZOLT_Culture", "EN");
  map->SetValue("zolt_culture", "FR");
  EXPECT_EQ(map->Count(), 1);
  EXPECT_EQ(map->GetValue("ZOLT_CULTURE"), "FR");
  EXPECT_EQ(map->GetName(0), "ZOLT_Culture");  // the first spelling stays
  EXPECT_EQ(map->GetValue("\xC3\xA9t\xC3\xA9"), "");
  map->SetValue("\xC3\xA9t\xC3\xA9", "summer");             // été
  EXPECT_EQ(map->GetValue("\xC3\x89T\xC3\x89"), "summer");  // ÉTÉ
}

TEST(XMLHashMap, AppendValueAddsTheStoredValueAndTellsWhetherItWasEmpty) {
  auto map = NewMap();
  map->SetValue("Name", "Clio");
  map->SetValue("Blank", "");
  std::string out = "[";
  EXPECT_TRUE(map->AppendValue("NAME", out));
  EXPECT_FALSE(map->AppendValue("blank", out));
  EXPECT_FALSE(map->AppendValue("missing", out));
  EXPECT_EQ(out, "[Clio");
}

TEST(XMLHashMap, NamesOfEveryLengthAndAlphabetAreFoundWithoutRegardToCase) {
  // Lookups upper-case short ASCII names apart from the rest: both sides of that line.
  for (const size_t length : {1, 63, 64, 65, 200}) {
    for (const std::string tail : {"", "\xC3\xA9"}) {
      auto map = NewMap();
      const std::string name = std::string(length, 'k') + tail;
      map->SetValue(name, "v");
      const std::string upper = std::string(length, 'K') + (tail.empty() ? "" : "\xC3\x89");
      EXPECT_EQ(map->GetValue(upper), "v") << length << tail;
      EXPECT_EQ(map->IndexOf(upper), 0) << length << tail;
    }
  }
}

TEST(XMLHashMap, AnEmptyValueIsPresent) {
  auto map = NewMap();
  map->SetValue("a", "1");
  map->SetValue("Blank", "");
  EXPECT_EQ(map->IndexOf("BLANK"), 1);
  EXPECT_EQ(map->GetValue("blank"), "");
  EXPECT_EQ(map->IndexOf("missing"), -1);
}

TEST(XMLHashMap, SettersByIndexAndByName) {
  auto map = NewMap();
  map->SetValueAndFlags("a", "1", 7);
  map->SetFlags("b", 3);
  map->SetValueFromIndex(1, "2");
  map->SetFlagsFromIndex(0, 9);
  EXPECT_EQ(map->GetValue("B"), "2");
  EXPECT_EQ(map->GetFlags("A"), 9);
  EXPECT_EQ(map->GetFlagsFromIndex(1), 3);
  EXPECT_EQ(map->GetFlags("missing"), 0);
  EXPECT_EQ(map->GetValues("a"), "1");
  map->SetValues("c", "3");
  EXPECT_EQ(map->GetValueFromIndex(2), "3");

  int target = 0;
  map->SetFlags("pointer", reinterpret_cast<TContextFlags>(&target));
  EXPECT_EQ(reinterpret_cast<int*>(map->GetFlags("POINTER")), &target);
}

TEST(XMLHashMap, IndexesOutsideTheListRaiseTheListIndexError) {
  auto map = NewMap();
  map->SetValue("a", "1");
  const auto expectIndexError = [](auto call, const char* message) {
    try {
      call();
      ADD_FAILURE() << "no error for " << message;
    } catch (const EListError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  };
  expectIndexError([&] { map->GetName(1); }, "List index out of bounds (1)");
  expectIndexError([&] { map->GetValueFromIndex(-1); }, "List index out of bounds (-1)");
  expectIndexError([&] { map->GetFlagsFromIndex(5); }, "List index out of bounds (5)");
  expectIndexError([&] { map->GetObjectFromIndex(1); }, "List index out of bounds (1)");
  expectIndexError([&] { map->SetValueFromIndex(1, "x"); }, "List index out of bounds (1)");
  expectIndexError([&] { map->SetFlagsFromIndex(2, 1); }, "List index out of bounds (2)");
}

TEST(XMLHashMap, ObjectsAreHeldAndReleasedWithTheirEntry) {
  auto map = NewMap();
  auto object = MakeRef<TPlainObject>();

  map->SetObject("absent", nullptr);
  EXPECT_EQ(map->Count(), 0);

  map->SetObject("o", object.get());
  EXPECT_EQ(object->RefCount(), 2);
  EXPECT_EQ(map->GetObject("O").get(), object.get());
  EXPECT_EQ(map->GetObjectFromIndex(0).get(), object.get());

  map->SetObject("o", nullptr);
  EXPECT_EQ(map->Count(), 1);
  EXPECT_EQ(object->RefCount(), 1);
  EXPECT_FALSE(map->GetObject("o"));

  map->SetValueAndObject("p", "text", object.get());
  EXPECT_EQ(object->RefCount(), 2);
  map->Clear();
  EXPECT_EQ(map->Count(), 0);
  EXPECT_EQ(object->RefCount(), 1);

  map->SetValueAndObject("q", "v", object.get());
  map = nullptr;  // the last reference frees the map and its entries
  EXPECT_EQ(object->RefCount(), 1);
}

TEST(XMLHashMap, ABucketThatFillsUpGrowsTheTable) {
  const std::vector<std::string> names = NamesInOneBucket(5);
  auto map = NewMap();
  EXPECT_EQ(map->Layers(), 4);
  for (int i = 0; i < 3; ++i) map->SetValue(names[i], std::to_string(i));
  EXPECT_EQ(map->Layers(), 4);
  map->SetValue(names[3], "3");  // lands in layer 3, the last one
  EXPECT_EQ(map->Layers(), 5);
  map->SetValue(names[4], "4");
  EXPECT_EQ(map->Layers(), 6);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(map->GetValue(names[i]), std::to_string(i));
    EXPECT_EQ(map->IndexOf(names[i]), i);
  }
  map->Clear();
  EXPECT_EQ(map->Layers(), 6);  // Clear keeps the table's size
  EXPECT_EQ(map->GetValue(names[0]), "");
}

TEST(XMLHashMap, ManyEntriesKeepTheirOrderAndValues) {
  auto map = NewMap();
  const int count = 5000;
  for (int i = 0; i < count; ++i) map->SetValue("Name" + std::to_string(i), std::to_string(i));
  ASSERT_EQ(map->Count(), count);
  for (int i = 0; i < count; i += 7) {
    EXPECT_EQ(map->GetName(i), "Name" + std::to_string(i));
    EXPECT_EQ(map->GetValue("NAME" + std::to_string(i)), std::to_string(i));
  }
  EXPECT_GT(map->Layers(), 4);
}

TEST(XMLHashMap, LongNames) {
  const std::string longName(300, 'x');
  auto map = NewMap();
  map->SetValue(longName, "1");
  map->SetValue(longName, "2");
  EXPECT_EQ(map->Count(), 1);  // the second store updates the one entry
  EXPECT_EQ(map->GetName(0), std::string(256, 'x'));
  EXPECT_EQ(map->GetValueFromIndex(0), "2");
  EXPECT_EQ(map->GetValue(longName), "");  // lookups never find such a name
  EXPECT_EQ(map->IndexOf(std::string(256, 'x')), -1);

  const std::string longest(255, 'y');
  map->SetValue(longest, "3");
  EXPECT_EQ(map->GetValue(longest), "3");

  // A cut never splits a character: 255 units and a character of two units keep 255 units.
  const std::string wide = std::string(255, 'z') + "\xF0\x9F\x98\x80" + "tail";
  map->SetValue(wide, "4");
  EXPECT_EQ(map->GetName(2), std::string(255, 'z'));
}

TEST(XMLHashMap, CloneCopiesValuesBucketByBucket) {
  auto map = NewMap();
  const auto empty = map->Clone();
  EXPECT_EQ(empty->Count(), 0);

  // "A" lies in bucket 21, "ACTION" in bucket 5 and "ABC" in bucket 63.
  auto object = MakeRef<TPlainObject>();
  map->SetValueAndFlags("A", "1", 4);
  map->SetValueAndObject("Action", "2", object.get());
  map->SetValue("abc", "3");
  const auto clone = map->Clone();
  EXPECT_EQ(Names(*clone), (std::vector<std::string>{"Action", "A", "abc"}));
  EXPECT_EQ(clone->GetValue("a"), "1");
  const auto plain = platform::automation::QueryInterface<IXMLContext2>(clone);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->GetFlags("A"), 0);
  EXPECT_FALSE(plain->GetObject("Action"));
}

TEST(XMLHashMap, MergeCopiesValuesFlagsAndObjects) {
  auto object = MakeRef<TPlainObject>();
  auto source = NewMap();
  source->SetValueAndFlags("Shared", "new", 2);
  source->SetValueAndObject("Added", "x", object.get());

  auto target = NewMap();
  target->SetValueAndObject("shared", "old", object.get());
  target->SetValue("Own", "kept");
  target->Merge(source.get());
  EXPECT_EQ(Names(*target), (std::vector<std::string>{"shared", "Own", "Added"}));
  EXPECT_EQ(target->GetValue("SHARED"), "new");
  EXPECT_EQ(target->GetFlags("shared"), 2);
  EXPECT_FALSE(target->GetObject("shared"));  // the source's none replaces the object
  EXPECT_EQ(target->GetObject("added").get(), object.get());

  target->Merge(nullptr);
  EXPECT_EQ(target->Count(), 3);

  target->Assign(source.get());
  EXPECT_EQ(Names(*target), (std::vector<std::string>{"Shared", "Added"}));
}

TEST(XMLHashMap, CommaTextAndText) {
  auto map = NewMap();
  map->SetValue("a b", "1");
  map->SetValue("c", "x,y");
  map->SetValue("d", "");
  EXPECT_EQ(map->CommaText(), "\"a b=1\",\"c=x,y\",d=");
  EXPECT_EQ(map->Text(), "a b=1\r\nc=x,y\r\nd=\r\n");

  auto copy = NewMap();
  copy->SetValue("gone", "1");
  copy->SetCommaText(map->CommaText());
  EXPECT_EQ(copy->Text(), map->Text());

  copy->SetText("k=v=w\r\nplain\r\n");
  EXPECT_EQ(Names(*copy), (std::vector<std::string>{"k", ""}));
  EXPECT_EQ(copy->GetValue("k"), "v=w");
  // A line without '=' has no name and, by the list's value rule, no value.
  EXPECT_EQ(copy->GetValue(""), "");
}

TEST(XMLHashMap, AsXMLShapes) {
  auto map = NewMap();
  EXPECT_EQ(map->AsXML(""), "");
  EXPECT_EQ(map->AsXML("R"), "<R></R>");

  map->SetValue("a b", "x]]>y");
  map->SetValue("", "never written");
  map->SetValue("[i]", "2");
  EXPECT_EQ(map->AsXML("R"),
            "<R><a_b><![CDATA[x]]]]><![CDATA[>y]]></a_b><_i_><![CDATA[2]]></_i_></R>");
  EXPECT_EQ(map->AsXML(""), "<a_b><![CDATA[x]]]]><![CDATA[>y]]></a_b><_i_><![CDATA[2]]></_i_>");
}

// Element names made from any client-chosen name, and values holding "]]>", parse back as the
// map holds them.
TEST(XMLHashMap, AsXMLIsWellFormedWhateverTheNames) {
  struct Case {
    std::string name, element;
  } cases[] = {
      {"Plain.Name-1", "Plain.Name-1"},
      {"1st", "_st"},
      {"-x", "_x"},
      {"a:b", "a_b"},
      {"a<b>&\"'c", "a_b____c"},
      {"tab\tline\r\n", "tab_line__"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"a\xFF"
       "b",
       "a_b"},  // an ill-formed byte
      {"x/y=z", "x_y_z"},
  };
  for (const auto& c : cases) {
    auto map = NewMap();
    const std::string value = "v]]>w]]]>";
    map->SetValue(c.name, value);
    const std::string xml = map->AsXML("Context");
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    ASSERT_NE(doc, nullptr) << xml;
    xmlNodePtr child = xmlDocGetRootElement(doc)->children;
    ASSERT_NE(child, nullptr) << xml;
    EXPECT_EQ(reinterpret_cast<const char*>(child->name), c.element) << c.name;
    xmlChar* text = xmlNodeGetContent(child);
    EXPECT_EQ(reinterpret_cast<const char*>(text), value) << xml;
    xmlFree(text);
    xmlFreeDoc(doc);
  }
}

// Values that XML cannot carry (control characters, ill-formed bytes, the non-characters U+FFFE
// and U+FFFF) are written as '?', so that the document still parses; the rest reads back as held.
TEST(XMLHashMap, AsXMLIsWellFormedWhateverTheValues) {
  struct Case {
    std::string value, text;
  } cases[] = {
      {"tab\tline\ncr\r", "tab\tline\ncr\n"},  // a reader turns CR into LF
      {"a\x01"
       "b\x1F"
       "c",
       "a?b?c"},
      {std::string("nul\0end", 7), "nul?end"},
      {"\xEB\x0E]]", "??]]"},   // an ill-formed byte before "]]"
      {"\xED\xA0\x80", "???"},  // an encoded surrogate half
      {"\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD", "??\xEF\xBF\xBD"},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    auto map = NewMap();
    map->SetValue("v", c.value);
    const std::string xml = map->AsXML("Context");
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    ASSERT_NE(doc, nullptr) << xml;
    xmlChar* text = xmlNodeGetContent(xmlDocGetRootElement(doc)->children);
    EXPECT_EQ(reinterpret_cast<const char*>(text), c.text) << xml;
    xmlFree(text);
    xmlFreeDoc(doc);
  }
}

}  // namespace
}  // namespace zolt
