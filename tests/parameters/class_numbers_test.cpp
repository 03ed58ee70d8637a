// Class numbers and colours, and the user document edited as text: what a
// user wrote (comments, layout, settings of a class) outlives a rewrite.
#include "parameters/class_numbers.h"
#include "parameters/xml_text.h"

#include <gtest/gtest.h>

using namespace classification;

namespace {

const char* const kUser = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- my notes on this document -->
<UserParameters>
  <Segmentation>
    <!-- tuned for the kitchen -->
    <FacVar Value="20"/>
  </Segmentation>
  <GraphicalUserInterface>
    <DispInterval Value="5"/>
    <Events Number="3" Extra="mine">
      <Event Name="clap" ClassId="0"><Color Value="#e6194b"/></Event>
      <!-- the door, not the table -->
      <Event Name="knock" ClassId="1"><Color Value="#123456"/><MinScore Value="0.7"/></Event>
      <Event Name="cough" ClassId="2"><Color Value="#f58231"/></Event>
    </Events>
  </GraphicalUserInterface>
</UserParameters>
)";

std::vector<std::string> namesOf(const std::vector<NumberedClass>& v) {
  std::vector<std::string> out;
  for (const auto& c : v) out.push_back(std::to_string(c.number) + c.name + c.color);
  return out;
}

}  // namespace

TEST(ClassNumbers, KnownClassesKeepNumberAndColourNewOnesTakeTheLowestFreeAndAnUnusedColour) {
  const std::vector<NumberedClass> known = {{1, "clap", "#e6194b"}, {3, "cough", "#f58231"}, {5, "steps", "#4363d8"}};
  // knock (removed) left number 2 free; a colour another class has is not taken twice.
  EXPECT_EQ(namesOf(numberClasses(known, {"steps", "clap", "bell", "cough", "door"})),
            (std::vector<std::string>{"1clap#e6194b", "2bell#3cb44b", "3cough#f58231", "4door#911eb4",
                                      "5steps#4363d8"}));
  // Two claims on one number: the first name keeps it, the other is renumbered.
  EXPECT_EQ(namesOf(numberClasses({{1, "a", "#111111"}, {1, "b", "#222222"}}, {"b", "a", "b"})),
            (std::vector<std::string>{"1b#222222", "2a#3cb44b"}));
  // A fresh class whose number's colour is taken moves on along the palette.
  EXPECT_EQ(namesOf(numberClasses({{1, "x", "#3cb44b"}}, {"x", "y"})),
            (std::vector<std::string>{"1x#3cb44b", "2y#f58231"}));
}

TEST(ClassNumbers, DocumentNumbersFromKeyElseClassIdAndTheListRoundTrips) {
  bool keys = true;
  EXPECT_EQ(namesOf(documentClasses(kUser, &keys)),
            (std::vector<std::string>{"1clap#e6194b", "2knock#123456", "3cough#f58231"}));
  EXPECT_FALSE(keys);
  std::string text = kUser;
  std::string error;
  ASSERT_TRUE(setEventEntries(text, {{7, "cough", ""}, {2, "clap", ""}}, true, error)) << error;
  EXPECT_EQ(namesOf(documentClasses(text, &keys)), (std::vector<std::string>{"7cough#f58231", "2clap#e6194b"}));
  EXPECT_TRUE(keys);
  EXPECT_TRUE(documentClasses("<U><broken></U>").empty());

  const std::vector<NumberedClass> list = {{4, "door bell", "#42d4f4"}, {12, "x", "red"}};
  EXPECT_EQ(namesOf(parseClassNumbers(formatClassNumbers(list) + "garbage\n0\t#fff\tzero\n")), namesOf(list));
}

TEST(ClassNumbers, EventEntriesRewrittenInOrderKeepingCommentsSettingsAndEverythingElse) {
  std::string text = kUser, error;
  ASSERT_TRUE(setEventEntries(text, {{4, "steps", "#4363d8"}, {2, "knock", "#000000"}, {1, "clap", "#e6194b"}}, true,
                              error))
      << error;
  // knock keeps its own colour, threshold and comment; cough is gone; steps is new.
  EXPECT_NE(text.find("<!-- the door, not the table -->\n      <Event Name=\"knock\" ClassId=\"1\" Key=\"2\">"
                      "<Color Value=\"#123456\"/><MinScore Value=\"0.7\"/></Event>"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<Event Name=\"steps\" ClassId=\"0\" Key=\"4\"><Color Value=\"#4363d8\"/></Event>"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<Event Name=\"clap\" ClassId=\"2\" Key=\"1\">"), std::string::npos) << text;
  EXPECT_EQ(text.find("cough"), std::string::npos) << text;
  EXPECT_NE(text.find("<Events Number=\"3\" Extra=\"mine\">"), std::string::npos) << text;
  for (const char* kept : {"<!-- my notes on this document -->", "<!-- tuned for the kitchen -->",
                           "<FacVar Value=\"20\"/>", "<DispInterval Value=\"5\"/>"})
    EXPECT_NE(text.find(kept), std::string::npos) << kept;
  // Without numbers a document stays without them.
  std::string plain = kUser;
  ASSERT_TRUE(setEventEntries(plain, {{1, "clap", ""}}, false, error));
  EXPECT_EQ(plain.find("Key="), std::string::npos);
  // No Events, or not a document: the text is left alone.
  std::string none = "<U><GraphicalUserInterface/></U>";
  EXPECT_FALSE(setEventEntries(none, {{1, "a", "#fff"}}, true, error));
  EXPECT_EQ(none, "<U><GraphicalUserInterface/></U>");
  // An empty "<Events/>" opens up.
  std::string empty = "<U><GraphicalUserInterface><Events Number=\"0\"/></GraphicalUserInterface></U>";
  ASSERT_TRUE(setEventEntries(empty, {{1, "a", "#fff"}}, true, error)) << error;
  EXPECT_EQ(namesOf(documentClasses(empty)), (std::vector<std::string>{"1a#fff"}));
}

TEST(ClassNumbers, RenameTouchesOnlyTheEntrysName) {
  std::string text = kUser, error;
  ASSERT_TRUE(renameEventEntry(text, "knock", "door & co", error));
  std::string expected = kUser;
  expected.replace(expected.find("Name=\"knock\""), 12, "Name=\"door &amp; co\"");
  EXPECT_EQ(text, expected);
  EXPECT_EQ(documentClasses(text)[1].name, "door & co");
  ASSERT_TRUE(renameEventEntry(text, "nobody", "x", error));
  EXPECT_EQ(text, expected);
}

// A restored training brings its classes and threshold back; the settings
// the user has changed since (here FacVar and an output) stay.
TEST(ClassNumbers, ARestoreCarriesTheClassesAndThresholdOnly) {
  const std::string trained =
      "<UserParameters><GraphicalUserInterface><Events Number=\"2\">"
      "<Event Name=\"keys\" ClassId=\"0\" Key=\"5\"/><Event Name=\"laugh\" ClassId=\"1\" Key=\"6\"/>"
      "</Events></GraphicalUserInterface><OpenSet><Threshold Value=\"0.3\"/></OpenSet></UserParameters>";
  std::string now = kUser, error;
  now.replace(now.find("20"), 2, "12");
  now.insert(now.find("</UserParameters>"), "  <Mqtt><Host Value=\"broker\"/></Mqtt>\n");
  std::string restored = now;
  ASSERT_TRUE(carryTrainedParts(trained, restored, error)) << error;
  EXPECT_EQ(namesOf(documentClasses(restored)).size(), 2u);
  EXPECT_EQ(documentClasses(restored)[0].name, "keys");
  for (const char* kept : {"<!-- my notes on this document -->", "<FacVar Value=\"12\"/>", "<Host Value=\"broker\"/>",
                           "<DispInterval Value=\"5\"/>", "<Threshold Value=\"0.3\"/>"})
    EXPECT_NE(restored.find(kept), std::string::npos) << kept << "\n" << restored;
  // Back to a document without a threshold: the one set is removed, and
  // everything outside the classes is as before the restore.
  std::string back = restored;
  ASSERT_TRUE(carryTrainedParts(now, back, error)) << error;
  EXPECT_EQ(back, now);
  // Nothing to carry: false, the document unchanged.
  std::string untouched = now;
  EXPECT_FALSE(carryTrainedParts("<UserParameters/>", untouched, error));
  EXPECT_FALSE(carryTrainedParts("<UserParameters>", untouched, error));
  EXPECT_EQ(untouched, now);
}

TEST(XmlText, PathValueSetAddedAndRemovedWithTheRestAsWritten) {
  const std::string base = "<!-- c -->\n<U>\n  <A Value=\"1\"/>\n</U>\n";
  std::string text = base, error;
  const std::string v = "0.25";
  ASSERT_TRUE(setPathValue(text, {"OpenSet", "Threshold"}, &v, error)) << error;
  EXPECT_EQ(text,
            "<!-- c -->\n<U>\n  <A Value=\"1\"/>\n  <OpenSet>\n    <Threshold Value=\"0.25\"/>\n  </OpenSet>\n</U>\n");
  const std::string w = "0.5";
  ASSERT_TRUE(setPathValue(text, {"OpenSet", "Threshold"}, &w, error));
  EXPECT_NE(text.find("<Threshold Value=\"0.5\"/>"), std::string::npos) << text;
  // Removed, and its section with it when nothing else is in it.
  ASSERT_TRUE(setPathValue(text, {"OpenSet", "Threshold"}, nullptr, error));
  EXPECT_EQ(text, base);
  std::string kept = "<U><OpenSet Mode=\"x\"><Threshold Value=\"1\"/></OpenSet></U>";
  ASSERT_TRUE(setPathValue(kept, {"OpenSet", "Threshold"}, nullptr, error));
  EXPECT_EQ(kept, "<U><OpenSet Mode=\"x\"></OpenSet></U>");
  // A tag written inside a comment or a quoted '>' is not taken for the element.
  std::string tricky = "<U><!-- <OpenSet> --><B Note=\"a>b\"/><OpenSet/></U>";
  ASSERT_TRUE(setPathValue(tricky, {"OpenSet", "Threshold"}, &v, error)) << error;
  EXPECT_NE(tricky.find("<!-- <OpenSet> --><B Note=\"a>b\"/><OpenSet>"), std::string::npos) << tricky;
  std::string bad = "<U><A></U>";
  EXPECT_FALSE(setPathValue(bad, {"A"}, &v, error));
  EXPECT_EQ(bad, "<U><A></U>");
  EXPECT_FALSE(error.empty());
}
