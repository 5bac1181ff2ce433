/*
 * Pins the behaviour of the wide string list, whose strings go in and out as UTF-8. Each item
 * carries an object pointer and a number beside its string, and the tests follow these through
 * sorting, exchanging and assigning. Sorted lists, name=value access, comma text and line text
 * each have their own rules for odd input. Change events, storage growth and saving to a file come
 * last. Most tests fill a list through Fill and compare its strings through Items.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "Source/Core/WideStrings.h"
#include "tests/support/TempFolder.h"

namespace zolt {
namespace {

std::vector<std::string> Items(const TWideStrings& list) {
  std::vector<std::string> out;
  for (const TWideStringItem& item : list.Items()) out.push_back(item.FString);
  return out;
}

// Goes through Add, so a sorted list puts the items in their places and applies its rule for
// duplicates.
void Fill(TWideStrings& list, const std::vector<std::string>& items) {
  for (const std::string& s : items) list.Add(s);
}

// Returns the message of a list error, or a marker when nothing was raised. Any other exception
// passes through and fails the test.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EStringListError& e) {
    return e.Message();
  }
  return "(no error)";
}

TEST(WideStrings, IndexErrorsNameTheIndexAndChangeNothing) {
  TWideStrings list;
  Fill(list, {"a", "b"});
  EXPECT_EQ(ErrorOf([&] { list.Strings(2); }), "List index out of bounds (2)");
  EXPECT_EQ(ErrorOf([&] { list.Objects(-1); }), "List index out of bounds (-1)");
  EXPECT_EQ(ErrorOf([&] { list.SetData(5, 1); }), "List index out of bounds (5)");
  EXPECT_EQ(ErrorOf([&] { list.Delete(2); }), "List index out of bounds (2)");
  EXPECT_EQ(ErrorOf([&] { list.Insert(3, "x"); }), "List index out of bounds (3)");
  // The first index is valid, so the message must name the second.
  EXPECT_EQ(ErrorOf([&] { list.Exchange(0, 2); }), "List index out of bounds (2)");
  list.Insert(2, "c");  // Count itself appends
  EXPECT_EQ(Items(list), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(WideStrings, SortedListRefusesPositionalChanges) {
  TWideStrings list;
  list.SetSorted(true);
  Fill(list, {"b", "a"});
  const std::string refused = "Operation not allowed on sorted list";
  EXPECT_EQ(ErrorOf([&] { list.Insert(0, "c"); }), refused);
  EXPECT_EQ(ErrorOf([&] { list.SetStrings(0, "z"); }), refused);
  EXPECT_EQ(ErrorOf([&] { list.SetValues("k", "v"); }), refused);
  // On an unsorted list -1 appends, which a sorted list must refuse too.
  EXPECT_EQ(ErrorOf([&] { list.SetValueFromIndex(-1, "v"); }), refused);
  EXPECT_EQ(Items(list), (std::vector<std::string>{"a", "b"}));
}

TEST(WideStrings, SortedDuplicatesFollowTheRule) {
  // These live on the stack, so the lists may only point at them and must never free them.
  TObject first, second;
  {
    TWideStrings list;
    list.SetSorted(true);
    Fill(list, {"m", "a", "z"});
    // A new sorted list ignores duplicates and returns the index of the item it already has: "m"
    // is at 1 in a, m, z.
    EXPECT_EQ(list.AddData("M", 7), 1);  // ignored: case-insensitive equal, Data untouched
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Data(1), 0);
  }
  {
    TWideStrings list;
    list.SetSorted(true);
    list.SetDuplicates(TDuplicates::dupError);
    list.Add("a");
    EXPECT_EQ(ErrorOf([&] { list.Add("A"); }), "String list does not allow duplicates");
    EXPECT_EQ(list.Count(), 1);
  }
  {
    TWideStrings list;
    list.SetSorted(true);
    list.SetDuplicates(TDuplicates::dupAccept);
    Fill(list, {"a", "z"});
    list.AddObject("k", &first);
    EXPECT_EQ(list.AddObject("k", &second), 1);  // before the equal one
    EXPECT_EQ(list.Objects(1), &second);
    EXPECT_EQ(list.Objects(2), &first);
    int index = -1;
    // Find is given the first of the equal items. When it fails, the index is where the string
    // would go: "b" belongs after "a", at 1.
    EXPECT_TRUE(list.Find("K", index));
    EXPECT_EQ(index, 1);
    EXPECT_FALSE(list.Find("b", index));
    EXPECT_EQ(index, 1);
  }
}

TEST(WideStrings, SortKeepsObjectAndDataWithTheirStrings) {
  TObject objects[4];
  TWideStrings list;
  const std::vector<std::string> names{"delta", "Alpha", "charlie", "bravo"};
  for (size_t i = 0; i < names.size(); ++i) {
    // The list is not sorted yet, so at equals i and the numbers become 100 to 103.
    const int at = list.AddObject(names[i], &objects[i]);
    EXPECT_EQ(list.Data(at), 0);
    list.SetData(at, static_cast<int64_t>(i) + 100);
  }
  list.Sort();
  EXPECT_EQ(Items(list), (std::vector<std::string>{"Alpha", "bravo", "charlie", "delta"}));
  for (int i = 0; i < list.Count(); ++i) {
    // The distance from the start of the array gives back the position the item was added at, so
    // string, object and number can be checked against each other.
    const size_t original = static_cast<size_t>(list.Objects(i) - objects);
    EXPECT_EQ(names[original], list.Strings(i));
    EXPECT_EQ(list.Data(i), static_cast<int64_t>(original) + 100);
  }
}

TEST(WideStrings, SortingFollowsTheCaseRule) {
  TWideStrings list;
  Fill(list, {"b", "B", "a", "A"});
  list.SetSorted(true);  // switching on sorts the filled list
  EXPECT_EQ(list.IndexOf("a") / 2, 0);
  // Changing the case rule changes the order, so a sorted list must be sorted anew or its searches
  // would go wrong.
  list.SetCaseSensitive(true);  // re-sorted: lower case first in the user's locale
  EXPECT_EQ(Items(list), (std::vector<std::string>{"a", "A", "b", "B"}));
  EXPECT_EQ(list.IndexOf("B"), 3);
  list.Sort();  // nothing on a sorted list
  EXPECT_EQ(Items(list), (std::vector<std::string>{"a", "A", "b", "B"}));
}

TEST(WideStrings, CompareRulesIgnoreCaseButNotAccents) {
  EXPECT_EQ(WideCompareText("\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89"), 0);  // Été / éTÉ
  EXPECT_NE(WideCompareText("ete", "\xC3\xA9t\xC3\xA9"), 0);
  EXPECT_LT(WideCompareStr("a", "B"), 0);  // locale order, not byte order
  EXPECT_LT(WideCompareStr("e", "\xC3\xA9"), 0);
  EXPECT_LT(WideCompareStr("\xC3\xA9", "f"), 0);
  // The literal is split because "e" is a hex digit and would otherwise be read as part of the
  // escape before it.
  EXPECT_EQ(WideUpperCase("stra\xC3\x9F"
                          "e \xC3\xA9"),
            "STRA\xC3\x9F"
            "E \xC3\x89");  // ß stays
  EXPECT_EQ(WideLowerCase("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
  TWideStrings list;
  Fill(list, {"x", "\xC3\xA9t\xC3\xA9"});
  EXPECT_EQ(list.IndexOf("\xC3\x89T\xC3\x89"), 1);
}

TEST(WideStrings, DataByText) {
  TWideStrings list;
  list.AddOrSetData("file.xml", 10);
  // The text matches regardless of case, so this overwrites the first number and adds no item.
  list.AddOrSetData("FILE.XML", 20);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.DataOf("file.xml"), 20);
  // A missing text gives 0, the same as an item whose number is 0.
  EXPECT_EQ(list.DataOf("missing"), 0);
}

TEST(WideStrings, NamesAndValues) {
  TWideStrings list;
  Fill(list, {"plain", "Key=v1=x", "=anonymous", "other=2"});
  EXPECT_EQ(list.Names(0), "");
  EXPECT_EQ(list.Names(1), "Key");
  EXPECT_EQ(list.Names(2), "");
  EXPECT_EQ(list.IndexOfName("plain"), -1);  // no separator, never a name
  EXPECT_EQ(list.IndexOfName("KEY"), 1);
  // "=anonymous" has a separator and therefore a name, which is empty; "plain" has none and is
  // passed over.
  EXPECT_EQ(list.IndexOfName(""), 2);
  EXPECT_EQ(list.Values("key"), "v1=x");  // after the first separator
  EXPECT_EQ(list.Values("absent"), "");
  EXPECT_EQ(list.ValueFromIndex(1), "v1=x");
  EXPECT_EQ(list.ValueFromIndex(0), "");
  // Reading at -1 gives an empty value, not an index error.
  EXPECT_EQ(list.ValueFromIndex(-1), "");

  list.SetValues("other", "3");
  EXPECT_EQ(list.Strings(3), "other=3");
  list.SetValues("new", "n");
  EXPECT_EQ(list.Strings(4), "new=n");
  list.SetValues("absent", "");  // nothing to delete
  EXPECT_EQ(list.Count(), 5);
  // An empty value removes the item at 3, and "new=n" moves up into its place.
  list.SetValues("OTHER", "");  // deletes
  EXPECT_EQ(list.IndexOfName("other"), -1);
  list.SetValueFromIndex(1, "w");
  EXPECT_EQ(list.Strings(1), "Key=w");
  // Index -1 appends an item with an empty name.
  list.SetValueFromIndex(-1, "z");
  EXPECT_EQ(list.Strings(list.Count() - 1), "=z");
  // An empty value removes the item here as well, even one without a separator: "plain" goes and
  // "Key=w" moves to 0.
  list.SetValueFromIndex(0, "");
  EXPECT_EQ(list.Strings(0), "Key=w");
}

TEST(WideStrings, ConfigurableSeparator) {
  TWideStrings list;
  list.SetNameValueSeparator(u':');
  Fill(list, {"Host: example", "a=b"});
  // The blank after the separator belongs to the value.
  EXPECT_EQ(list.Values("host"), " example");
  EXPECT_EQ(list.IndexOfName("a"), -1);
  // This separator takes two bytes in UTF-8, so finding and writing it cannot work on single
  // bytes.
  list.SetNameValueSeparator(u'\u00A7');  // a separator outside ASCII
  list.SetValues("k", "v");
  EXPECT_EQ(list.Strings(2), "k\xC2\xA7v");
  EXPECT_EQ(list.Values("K"), "v");
  // Half a surrogate pair is no character and has no UTF-8 form, so it is refused.
  EXPECT_THROW(list.SetNameValueSeparator(u'\xD800'), EStringListError);
}

// Blanks around items are skipped and a doubled quote stands for one. A comma at the very end adds
// an empty item, but "a, " with a blank after it does not. The arrow turns into "?" while accented
// letters survive.
TEST(WideStrings, CommaTextWrite) {
  struct Case {
    std::string text;
    std::vector<std::string> items;
  };
  for (const Case& c : std::vector<Case>{
           {" a , \"b,\"\"c\" ,", {"a", "b,\"c", ""}},
           {"a,,b", {"a", "", "b"}},
           {"a b", {"a", "b"}},
           {"a,", {"a", ""}},
           {"a, ", {"a"}},
           {"", {}},
           {"   ", {}},
           {"\"\"", {""}},
           {"\"x y\",z", {"x y", "z"}},
           {"\"a\"b", {"a", "b"}},
           {"\"open", {""}},                      // unterminated: nothing vouched for
           {"\"ab\"\"cd", {"ab\""}},              // up to the last doubled quote
           {"a\"b", {"a\"b"}},                    // a quote inside an item is plain
           {std::string("a\0b", 3), {"a", "b"}},  // NUL separates like a blank
           {"\xC3\xA9t\xC3\xA9,a\xE2\x86\x92"
            "b",
            {"\xC3\xA9t\xC3\xA9", "a?b"}},
       }) {
    TWideStrings list;
    // An item from before shows that setting the text replaces the list, even when the text is
    // empty.
    list.Add("old");
    list.SetCommaText(c.text);
    EXPECT_EQ(Items(list), c.items) << c.text;
  }
}

// Items with blanks, tabs, commas or quotes are quoted. A single empty item is written as two
// quotes to tell it from an empty list; beside other items it needs none.
TEST(WideStrings, CommaTextRead) {
  struct Case {
    std::vector<std::string> items;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {{"a b", "c"}, "\"a b\",c"},
           {{""}, "\"\""},
           {{}, ""},
           {{"a", ""}, "a,"},
           {{"", "b"}, ",b"},
           {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
           {{"x,y"}, "\"x,y\""},
           {{"tab\there"}, "\"tab\there\""},
           {{"\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC"}, "\xC3\xA9t\xC3\xA9,\xE2\x82\xAC"},
       }) {
    TWideStrings list;
    Fill(list, c.items);
    EXPECT_EQ(list.CommaText(), c.text);
    TWideStrings back;
    // Reading the text back must give the same items, so whatever needs quoting has to be quoted.
    back.SetCommaText(list.CommaText());
    EXPECT_EQ(Items(back), c.items) << c.text;
  }
}

TEST(WideStrings, LineText) {
  TWideStrings list;
  Fill(list, {"a", "b"});
  // The last line gets its line end too.
  EXPECT_EQ(list.Text(), "a\r\nb\r\n");
  struct Case {
    std::string text;
    std::vector<std::string> items;
  };
  // CR LF, a lone CR, a lone LF and NUL each end a line. LF followed by CR is no pair, so an empty
  // line lies between them. A line end at the close of the text adds no empty item.
  for (const Case& c : std::vector<Case>{
           {"a\r\n\r\nb", {"a", "", "b"}},
           {"a\r\n", {"a"}},
           {"a\nb\rc", {"a", "b", "c"}},
           {"a\n\rb", {"a", "", "b"}},
           {std::string("a\0b", 3), {"a", "b"}},
           {"", {}},
       }) {
    list.SetText(c.text);
    EXPECT_EQ(Items(list), c.items);
  }
}

TEST(WideStrings, BulkOperationsFireOnePair) {
  TWideStrings list;
  std::string log;
  list.SetOnChanging([&](TWideStrings&) { log += '['; });
  list.SetOnChange([&](TWideStrings&) { log += ']'; });
  list.Clear();
  EXPECT_EQ(log, "");  // nothing on an empty list
  list.Add("a");
  EXPECT_EQ(log, "[]");
  log.clear();
  list.SetCommaText("x,y,z");
  list.SetText("p\r\nq");
  TWideStrings other;
  Fill(other, {"1", "2"});
  list.AddStrings(other);
  list.Assign(other);
  // Four operations give four pairs, however many items each of them removes or adds.
  EXPECT_EQ(log, "[][][][]");
  log.clear();
  list.BeginUpdate();
  list.Add("3");
  list.Delete(0);
  // BeginUpdate fires the first event at once, and the changes inside stay silent until EndUpdate
  // fires the second.
  EXPECT_EQ(log, "[");
  list.EndUpdate();
  EXPECT_EQ(log, "[]");
}

TEST(WideStrings, AssignCopiesStringsObjectsAndSeparatorsButNotData) {
  TObject object;
  TWideStrings source;
  source.SetNameValueSeparator(u':');
  source.AddObject("k:v", &object);
  source.SetData(0, 9);
  TWideStrings target;
  target.Add("old");
  target.Assign(source);
  // The numbers differ, 9 against 0, so Equals does not look at them.
  EXPECT_TRUE(target.Equals(source));
  EXPECT_EQ(target.Objects(0), &object);
  EXPECT_EQ(target.Data(0), 0);
  // The value is found only because the separator ':' was copied along.
  EXPECT_EQ(target.Values("k"), "v");
  target.AddStrings(target);  // a list added to itself doubles once
  EXPECT_EQ(target.Count(), 2);
  TWideStrings upper;
  upper.Add("K:V");
  EXPECT_FALSE(upper.Equals(source));  // Equals is case-sensitive
}

TEST(WideStrings, StorageGrowsByTheRuleAndClearReleasesIt) {
  TWideStrings list;
  std::vector<int> capacities;
  for (int i = 0; i < 100; ++i) {
    // The list grows only when it is full, so each new capacity is recorded once, right after the
    // Add that caused it.
    if (list.Count() == list.Capacity()) {
      list.Add("x");
      capacities.push_back(list.Capacity());
    } else {
      list.Add("x");
    }
  }
  // The steps are 4 up to a capacity of 8, then 16 up to 64, then a quarter of the capacity: 76 +
  // 19 = 95 and 95 + 23 = 118.
  EXPECT_EQ(capacities, (std::vector<int>{4, 8, 12, 28, 44, 60, 76, 95, 118}));
  list.Clear();
  EXPECT_EQ(list.Capacity(), 0);
}

TEST(WideStrings, ExchangeAndIndexOfObject) {
  TObject a, b;
  TWideStrings list;
  list.AddObject("a", &a);
  list.AddObject("b", &b);
  list.SetData(1, 5);
  list.Exchange(0, 1);
  EXPECT_EQ(list.Strings(0), "b");
  // The number moves with its string, and so does the object checked next.
  EXPECT_EQ(list.Data(0), 5);
  EXPECT_EQ(list.IndexOfObject(&a), 1);
  EXPECT_EQ(list.IndexOfObject(nullptr), -1);
}

TEST(WideStrings, CustomSortUsesTheGivenOrder) {
  TWideStrings list;
  Fill(list, {"bb", "a", "ccc"});
  // The function gets two indexes, and a negative result puts the first in front. For "bb" and "a"
  // it gives 1 - 2 = -1, so longer strings come first.
  list.CustomSort([](const TWideStrings& l, int x, int y) {
    return static_cast<int>(l.Strings(y).size()) - static_cast<int>(l.Strings(x).size());
  });
  EXPECT_EQ(Items(list), (std::vector<std::string>{"ccc", "bb", "a"}));
}

TEST(WideStrings, SaveToFileWritesSystemCodePageLines) {
  const testsupport::TempFolder folder;
  const std::string path = folder / "WideStringsSave.txt";
  TWideStrings list;
  Fill(list, {"\xC3\xA9t\xC3\xA9", "\xE2\x86\x92"});
  list.SaveToFile(path);
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  // One byte stands for each accented letter, and the arrow, which the code page lacks, becomes
  // "?".
  EXPECT_EQ(bytes, "\xE9t\xE9\r\n?\r\n");
  try {
    list.SaveToFile("/nonexistent-folder/x.txt");
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    // The message joins the path and the system's own text for the error.
    EXPECT_EQ(e.Message(),
              "Cannot create file /nonexistent-folder/x.txt No such file or directory");
  }
}

}  // namespace
}  // namespace zolt
