// The ParuVendu renames and the SitAutoPro reshaping made on the tree give, byte for byte, the
// file that parsing the patched text gives; documents of another shape are left to the text.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "export/ExportText.h"
#include "export/ParuVendu.h"
#include "export/SitAutoPro.h"
#include "platform/xmldom/Document.h"
#include "tests/support/TempFolder.h"

namespace fennix {
namespace {

using platform::automation::Ref;
using platform::xmldom::Document;
using platform::xmldom::Node;

Ref<Document> Parsed(std::string_view xml) {
  Ref<Document> document = Document::Create();
  const auto error = document->LoadXML(xml);
  EXPECT_FALSE(error.Failed()) << error.reason;
  return document;
}

class TreeRewriteTest : public ::testing::Test {
 protected:
  std::string Saved(const Document& document) {
    const std::string file = folder_ / "saved.xml";
    document.Save(file);
    return zolt::testsupport::ReadFile(file);
  }
  // The file that the patched text gives once parsed; nothing when it does not parse.
  std::optional<std::string> SavedFromText(const std::string& text) {
    const Ref<Document> parsed = Document::Create();
    if (parsed->LoadXML(text).Failed()) return std::nullopt;
    return Saved(*parsed);
  }

  zolt::testsupport::TempFolder folder_;
};

// Sets the text of the first element `name` to `text` (texts a parse would not leave).
void SetText(Document& document, const char* name, const char* text) {
  document.DocumentElement().SelectSingleNode(std::string("//") + name).SetText(text);
}

struct RewriteCase {
  const char* name;
  const char* xml;
  std::function<void(Document&)> edit;  // what the export changed before, when set
  bool onTree;
};

const char kVehicle[] =
    "<DataVO><idNVO>042</idNVO><ModeleVersion>1.9 dCi \u00E9</ModeleVersion><Prix>9 000 "
    "&amp; &lt;</Prix><NomPhoto1>http://p/1.jpg</NomPhoto1><NomPhoto2></NomPhoto2>"
    "<NomPhoto3/><NomPhoto4/><NomPhoto5/><NomPhoto6/></DataVO>";

std::string ParuVenduListing(const std::string& declaration, const std::string& vehicles,
                             const std::string& attributes = "") {
  return declaration + "<document><DataVOS" + attributes + ">" + vehicles + "</DataVOS></document>";
}

TEST_F(TreeRewriteTest, ParuVenduRenamesOnTheTreeAsTheParsedTextWould) {
  const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
  const std::string listing = ParuVenduListing(latin1, kVehicle);
  const RewriteCase cases[] = {
      {"UsualListing", listing.c_str(), nullptr, true},
      {"AccentedAttribute", "", nullptr, true},  // xml set below
      {"NamesInOtherCase",
       "<document><DataVO><IDNVO>1</IDNVO><nomphoto1>x</nomphoto1></DataVO>"
       "</document>",
       nullptr, true},
      {"NoDeclaration", "<document><DataVO><idNVO>1</idNVO></DataVO></document>", nullptr, true},
      {"Standalone",
       "<?xml version=\"1.0\" standalone=\"yes\"?><document><idNVO>1</idNVO></document>", nullptr,
       true},
      {"BlankField", listing.c_str(), [](Document& d) { SetText(d, "ModeleVersion", " "); }, true},
      {"SlotWithAttribute",
       "<document><DataVO><NomPhoto1 Num=\"0\"></NomPhoto1></DataVO></document>", nullptr, false},
      {"IdWithAttribute", "<document><idNVO a=\"1\">1</idNVO></document>", nullptr, false},
      {"Comment", "<document><!-- <idNVO> --><idNVO>1</idNVO></document>", nullptr, false},
      {"CDATASection", "<document><Prix><![CDATA[<idNVO>]]></Prix></document>", nullptr, false},
      {"Namespace", "<document xmlns=\"urn:v\"><idNVO>1</idNVO></document>", nullptr, false},
      {"ControlCharacter", listing.c_str(), [](Document& d) { SetText(d, "Prix", "a\x02"); },
       false},
  };
  const std::string accented =
      ParuVenduListing(latin1, kVehicle, " Rubrique=\"Soci\u00E9t\u00E9\" EOF=\"True\"");
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Ref<Document> document =
        Parsed(std::string(c.name) == "AccentedAttribute" ? accented : std::string(c.xml));
    if (c.edit) c.edit(*document);
    const std::string text = ParuVendu::PatchElementNames(document->XML());
    const std::string before = document->XML();
    ASSERT_EQ(ParuVendu::RenameOnTree(*document), c.onTree);
    if (!c.onTree) {
      EXPECT_EQ(document->XML(), before);  // left as it was, for the text's way
      continue;
    }
    const std::optional<std::string> expected = SavedFromText(text);
    ASSERT_TRUE(expected);
    EXPECT_EQ(Saved(*document), *expected);
  }
}

TEST_F(TreeRewriteTest, ParuVenduTextIsThePatchedTextWhicheverWayItIsMade) {
  const std::string listing =
      ParuVenduListing("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", kVehicle);
  const RewriteCase cases[] = {
      {"UsualListing", listing.c_str(), nullptr, true},
      {"BlankField", listing.c_str(), [](Document& d) { SetText(d, "Prix", " "); }, true},
      {"Euro", listing.c_str(), [](Document& d) { SetText(d, "Prix", "9 000 \u20AC"); }, true},
      {"IdWithAttribute", "<document><idNVO a=\"1\">1</idNVO></document>", nullptr, false},
  };
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Ref<Document> document = Parsed(c.xml);
    if (c.edit) c.edit(*document);
    const std::string patched = ParuVendu::PatchElementNames(document->XML());
    const ParuVendu::TPatchedText made = ParuVendu::RenameAndPatch(*document);
    EXPECT_EQ(made.Text, patched);
    EXPECT_EQ(made.Renamed, c.onTree);
    if (made.OfTree) {
      EXPECT_EQ(made.Text, document->XML());
    }
  }
}

TEST_F(TreeRewriteTest, ParuVenduSlotRenamesMeetTheirTags) {
  const Ref<Document> document = Parsed(ParuVenduListing("", kVehicle));
  ASSERT_TRUE(ParuVendu::RenameOnTree(*document));
  EXPECT_EQ(document->XML(),
            "<document><DataVOS><DataVO><id-VO>042</id-VO><ModeleVersion>1.9 dCi \u00E9"
            "</ModeleVersion><Prix>9 000 &amp; &lt;</Prix><Photo Num=\"1\">http://p/1.jpg</Photo>"
            "<Photo Num=\"2\"></Photo><Photo Num=\"3\"></Photo><Photo Num=\"4\"></Photo>"
            "<Photo Num=\"5\"></Photo><Photo Num=\"6\"></Photo></DataVO></DataVOS></document>");
}

// A SitAutoPro vehicle record: `fields` before the photo slots `slots` (all six by default).
std::string Vehicle(const std::string& fields, const std::string& slots = "") {
  return "<DataVO>" + fields +
         (slots.empty() ? "<NOMPHOTO1>http://p/a.jpg</NOMPHOTO1><NOMPHOTO2/>"
                          "<NOMPHOTO3>http://p/b.jpg</NOMPHOTO3><NOMPHOTO4/><NOMPHOTO5/>"
                          "<NOMPHOTO6>http://p/c.jpg</NOMPHOTO6>"
                        : slots) +
         "</DataVO>";
}

const char kEquipment[] =
    "<EQUTINTERIEUR>;RadCD;</EQUTINTERIEUR><EQUTEXTERIEUR></EQUTEXTERIEUR>"
    "<EQUTSECURITE>;ABS;</EQUTSECURITE><INFOCOMPLEMENT>;VNF;</INFOCOMPLEMENT>";

std::string SitAutoProListing(
    const std::string& vehicles,
    const std::string& dealer =
        "<COORDONNEES><CODECLIENT>A&amp;B</CODECLIENT>"
        "<VILLE>Saint-\u00C9tienne</VILLE></COORDONNEES>",
    const std::string& declaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
    const std::string& after = "") {
  return declaration + "<document><COORDONNEESS EOF=\"True\" RecordName=\"COORDONNEES\">" + dealer +
         "</COORDONNEESS><DataVOS EOF=\"True\" RecordName=\"DataVO\">" + vehicles + "</DataVOS>" +
         after + "</document>";
}

// Removes the first producer's list of each name, as the export does before taking the text.
void RemoveProducerLists(Document& document) {
  const Node root = document.DocumentElement();
  for (const char* list : {"LiensImagesS", "LiensEquipementsS", "Aliases"})
    if (const Node found = root.SelectSingleNode(list)) root.RemoveChild(found);
}

TEST_F(TreeRewriteTest, SitAutoProReshapesOnTheTreeAsTheParsedTextWould) {
  const std::string usual = SitAutoProListing(
      Vehicle("<REFERENCE>042</REFERENCE><CATEGORIE>11500</CATEGORIE>" + std::string(kEquipment) +
              "<VERSION n=\"\u00E9&gt;\">2.0 \u20AC &gt;</VERSION>") +
      Vehicle("<REFERENCE>9</REFERENCE><CODECLIENT>Z</CODECLIENT>",
              "<NOMPHOTO1/><NOMPHOTO2/><NOMPHOTO3/><NOMPHOTO4/><NOMPHOTO5/>"
              "<NOMPHOTO6/><AUTO_RADIO>Radio CD</AUTO_RADIO>"));
  struct Case {
    std::string name, xml;
    std::function<void(Document&)> edit;
    bool onTree;
    std::string clientCode = "A&B<\"1";
    bool textFromTree = onTree;  // the reshaped tree writes the patched text
  };
  const std::string slots = "<NOMPHOTO1/><NOMPHOTO2/><NOMPHOTO3/><NOMPHOTO4/><NOMPHOTO5/>";
  const Case cases[] = {
      {"UsualListing", usual, nullptr, true},
      {"ProducerListsAround",
       SitAutoProListing(Vehicle(kEquipment), "", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
                         "<LiensImagesS EOF=\"True\" RecordName=\"LiensImages\"><LiensImages>"
                         "<idNVO>1</idNVO></LiensImages></LiensImagesS><LiensEquipementsS/>"
                         "<Aliases><Alias/></Aliases>"),
       nullptr, true},
      {"NoDeclaration", SitAutoProListing(Vehicle(""), "", ""), nullptr, true},
      {"StandaloneDeclaration",
       SitAutoProListing(Vehicle(""), "", "<?xml version=\"1.0\" standalone=\"no\"?>"), nullptr,
       true},
      {"BlankFields", usual,
       [](Document& d) {
         SetText(d, "NOMPHOTO2", " ");
         SetText(d, "CATEGORIE", "\t");
       },
       true, "A&B<\"1", false},
      {"ClientCodeWithAGreaterThan", usual, nullptr, true, "A>B", false},
      {"ClientCodeNotAscii", usual, nullptr, true, "R\u00E9", false},
      {"UsualListingWithoutEncoding",
       SitAutoProListing(Vehicle("<VERSION n=\"\u00E9\">\u00E9</VERSION>"), "",
                         "<?xml version=\"1.0\"?>"),
       nullptr, true},
      {"NoVehicle", SitAutoProListing(""), nullptr, true},
      {"SlotMissing", SitAutoProListing(Vehicle("", slots)), nullptr, false},
      {"SlotsApart", SitAutoProListing(Vehicle("", slots + "<REFERENCE>1</REFERENCE><NOMPHOTO6/>")),
       nullptr, false},
      {"SlotWithAttribute", SitAutoProListing(Vehicle("", slots + "<NOMPHOTO6 n=\"6\"/>")), nullptr,
       false},
      {"SlotInsideTheEquipmentRange",
       SitAutoProListing(Vehicle("", "<EQUTINTERIEUR/>" + slots + "<NOMPHOTO6/><INFOCOMPLEMENT/>")),
       nullptr, false},
      {"RangeWithoutItsEnd", SitAutoProListing(Vehicle("<EQUTINTERIEUR>x</EQUTINTERIEUR>")),
       nullptr, false},
      {"ElementThePatchesFind", SitAutoProListing(Vehicle("<Photo></Photo>")), nullptr, false},
      {"NameInOtherCase", SitAutoProListing(Vehicle("<datavo/>")), nullptr, false},
      {"ThirdCollection", SitAutoProListing(Vehicle(""), "", "", "<Autres/>"), nullptr, false},
      {"CollectionTagOtherwise",
       "<document><COORDONNEESS RecordName=\"COORDONNEES\" EOF=\"True\"/><DataVOS EOF=\"True\" "
       "RecordName=\"DataVO\"/></document>",
       nullptr, false},
      {"Comment", SitAutoProListing(Vehicle("<!-- x -->")), nullptr, false},
      {"ClientCodeWithATab", usual, nullptr, false, "A\tB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ref<Document> document = Parsed(c.xml);
    if (c.edit) c.edit(*document);
    SitAutoPro::TReshapePlan plan;
    const bool onTree = SitAutoPro::CanReshapeOnTree(*document, c.clientCode, &plan);
    ASSERT_EQ(onTree, c.onTree);
    if (!onTree) continue;
    RemoveProducerLists(*document);
    const std::string xml = document->XML();
    const std::string text = SitAutoPro::PatchStructure(SitAutoPro::PatchPhotos(xml), c.clientCode);
    const bool textFromTree = SitAutoPro::ReshapedTreeWritesThePatchedText(*document, c.clientCode);
    EXPECT_EQ(textFromTree, c.textFromTree);
    SitAutoPro::ReshapeOnTree(*document, c.clientCode, plan);
    if (textFromTree) {
      EXPECT_EQ(SitAutoPro::PatchedTextOfReshapedTree(*document), text);
    }
    document->SetDeclaredEncoding(xml.starts_with(SitAutoPro::kPlainDeclaration) ? "ISO-8859-15"
                                                                                 : "");
    const std::optional<std::string> expected = SavedFromText(text);
    ASSERT_TRUE(expected) << text;
    EXPECT_EQ(Saved(*document), *expected) << text;
  }
}

TEST(SitAutoProPatches, PhotoTagsGoInOnePassAsOneAfterTheOther) {
  // The patches one after the other, each over the whole text.
  const ExportText::TTextPatch oneByOne[] = {
      {"</NOMPHOTO1>", "</PHOTO>"},
      {"</NOMPHOTO2>", "</PHOTO>"},
      {"</NOMPHOTO3>", "</PHOTO>"},
      {"</NOMPHOTO4>", "</PHOTO>"},
      {"</NOMPHOTO5>", "</PHOTO>"},
      {"</NOMPHOTO6>", "</PHOTO></PHOTOS>"},
      {"<NOMPHOTO1>", "<PHOTOS><PHOTO>"},
      {"<NOMPHOTO2>", "<PHOTO>"},
      {"<NOMPHOTO3>", "<PHOTO>"},
      {"<NOMPHOTO4>", "<PHOTO>"},
      {"<NOMPHOTO5>", "<PHOTO>"},
      {"<NOMPHOTO6>", "<PHOTO>"},
      {"<PHOTO></PHOTO>", ""},
  };
  // Slot tags anywhere, in any case, inside comments and broken markup too.
  const char* texts[] = {
      "<r><NOMPHOTO1>a</NOMPHOTO1><nomphoto2></nomphoto2><NomPhoto6>b</NomPhoto6>"
      "<!-- <NOMPHOTO3></NOMPHOTO3> --><photo></photo><NOMPHOTO7/></r>",
      "<<NOMPHOTO1>><</NOMPHOTO6>>x<NOMPHOTO2 a><NOMPHOTO4></NOMPHOTO4>",
      "<NOMPHOTO5><PHOTO></NOMPHOTO5></PHOTO><NOMPHOTO1",
      "",
  };
  for (const char* text : texts)
    EXPECT_EQ(SitAutoPro::PatchPhotos(text), ExportText::ApplyPatches(text, oneByOne)) << text;
  EXPECT_EQ(SitAutoPro::PatchPhotos(texts[0]),
            "<r><PHOTOS><PHOTO>a</PHOTO><PHOTO>b</PHOTO></PHOTOS><!--  --><NOMPHOTO7/></r>");
}

}  // namespace
}  // namespace fennix
