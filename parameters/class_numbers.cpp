/*
 * Keeps class numbers and colours stable and edits the Events element of the user document as
 * text. documentClasses and parseClassNumbers read the numbering, numberClasses merges it with the
 * current class names, and formatClassNumbers writes the panel's list back. The editors scan the
 * text with scanXml and splice the byte ranges it reports, so everything outside the replaced
 * span, comments and indentation included, stays as written; each scans before changing anything
 * or works on a copy.
 */
#include "parameters/class_numbers.h"

#include "parameters/xml_text.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>

namespace classification {

namespace {

const XmlSpan* eventsSpan(const XmlSpan& root) {
  return childSpan(childSpan(&root, "GraphicalUserInterface"), "Events");
}

// A whole number from least on, else otherwise.
int toInt(const std::string& s, int otherwise, long least = 1) {
  // The whole string must be a number in least..999999: with least 1, "3" gives 3, but "3a", "",
  // "0" and "-2" give otherwise; strtol does let leading spaces through.
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  return end != s.c_str() && *end == '\0' && v >= least && v < 1000000 ? static_cast<int>(v) : otherwise;
}

}  // namespace

const std::vector<std::string>& classPalette() {
  static const std::vector<std::string> colors = {"#e6194b", "#3cb44b", "#f58231", "#911eb4",
                                                  "#4363d8", "#42d4f4", "#f032e6", "#9a6324",
                                                  "#808000", "#000075", "#469990", "#dcbeff"};
  return colors;
}

std::vector<NumberedClass> numberClasses(const std::vector<NumberedClass>& known,
                                         const std::vector<std::string>& names) {
  std::vector<NumberedClass> out;
  std::set<int> taken;
  std::set<std::string> colors;
  std::vector<std::string> fresh;
  for (const std::string& name : names) {
    // A name listed twice counts once, at its first place.
    if (std::any_of(out.begin(), out.end(), [&](const NumberedClass& c) { return c.name == name; }) ||
        std::find(fresh.begin(), fresh.end(), name) != fresh.end())
      continue;
    auto k = std::find_if(known.begin(), known.end(), [&](const NumberedClass& c) { return c.name == name; });
    // A known number already taken by an earlier name, or one below 1, sends the class to the
    // fresh list, where it loses its colour too.
    if (k != known.end() && k->number > 0 && !taken.count(k->number)) {
      out.push_back(*k);
      taken.insert(k->number);
      colors.insert(k->color);
    } else {
      fresh.push_back(name);
    }
  }
  const auto& palette = classPalette();
  for (const std::string& name : fresh) {
    // Fresh names take numbers in list order, each the lowest still free.
    int number = 1;
    while (taken.count(number)) ++number;
    taken.insert(number);
    std::string color = palette[static_cast<size_t>(number - 1) % palette.size()];
    // The colour search starts at the number's own palette slot and moves forward past colours in
    // use: with a known class at 1 holding palette[1], a new class gets 2, finds palette[1] taken
    // and takes palette[2].
    for (size_t i = 0; i < palette.size() && colors.count(color); ++i)
      color = palette[(static_cast<size_t>(number - 1) + i) % palette.size()];
    colors.insert(color);
    out.push_back({number, name, color});
  }
  std::sort(out.begin(), out.end(), [](const NumberedClass& a, const NumberedClass& b) { return a.number < b.number; });
  return out;
}

std::vector<NumberedClass> documentClasses(const std::string& userText, bool* hasKeys) {
  // Cleared first, so hasKeys is false for an empty, malformed or Events-less document.
  if (hasKeys) *hasKeys = false;
  std::vector<std::pair<int, NumberedClass>> byId;
  XmlSpan root;
  std::string error;
  if (!scanXml(userText, root, error)) return {};
  const XmlSpan* events = eventsSpan(root);
  if (!events) return {};
  for (const XmlSpan& e : events->children) {
    std::string id, key, name;
    if (!attributeOf(userText, e, "ClassId", id) || !attributeOf(userText, e, "Name", name)) continue;
    const int label = toInt(id, -1, 0);
    if (label < 0) continue;
    NumberedClass c;
    c.name = name;
    c.number = label + 1;
    // A Key that is not a whole number of at least 1 leaves ClassId + 1 in place but still sets
    // hasKeys: ClassId "2" without a usable Key gives number 3.
    if (attributeOf(userText, e, "Key", key)) {
      c.number = toInt(key, c.number);
      if (hasKeys) *hasKeys = true;
    }
    if (const XmlSpan* color = childSpan(&e, "Color")) attributeOf(userText, *color, "Value", c.color);
    byId.emplace_back(label, c);
  }
  // Stable, so entries sharing a ClassId keep their document order.
  std::stable_sort(byId.begin(), byId.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<NumberedClass> out;
  for (auto& [id, c] : byId) out.push_back(std::move(c));
  return out;
}

std::string formatClassNumbers(const std::vector<NumberedClass>& classes) {
  std::string out;
  for (const NumberedClass& c : classes) out += std::to_string(c.number) + "\t" + c.color + "\t" + c.name + "\n";
  return out;
}

std::vector<NumberedClass> parseClassNumbers(const std::string& text) {
  std::vector<NumberedClass> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // a is the first tab and b the second; a line with fewer than two tabs or nothing after the
    // second is skipped. "3<TAB>c<TAB>dog" gives number 3, colour "c", name "dog"; a number below
    // 1 drops the line.
    const size_t a = line.find('\t'), b = a == std::string::npos ? a : line.find('\t', a + 1);
    if (b == std::string::npos || b + 1 >= line.size()) continue;
    const int number = toInt(line.substr(0, a), 0);
    if (number > 0) out.push_back({number, line.substr(b + 1), line.substr(a + 1, b - a - 1)});
  }
  return out;
}

bool setEventEntries(std::string& userText, const std::vector<NumberedClass>& classes, bool numbered,
                     std::string& error) {
  XmlSpan root;
  if (!scanXml(userText, root, error)) return false;
  const XmlSpan* events = eventsSpan(root);
  if (!events) {
    error = "no GraphicalUserInterface/Events";
    return false;
  }
  std::string start = userText.substr(events->begin, events->tagEnd - events->begin);
  // The start tag keeps its other attributes; only Number changes, to the class count.
  setAttribute(start, "Number", std::to_string(classes.size()));
  if (events->end == events->tagEnd) {
    // "<Events .../>" opened up for its entries.
    start.erase(start.rfind('/'), 1);
  }
  // What comes before each old entry since the previous one: its line's
  // indentation and any comment about it.
  std::vector<std::string> lead;
  // Each lead runs from the end of the previous entry, or of the start tag, to the next entry.
  size_t from = events->tagEnd;
  for (const XmlSpan& e : events->children) {
    lead.push_back(userText.substr(from, e.begin - from));
    from = e.end;
  }
  // New entries copy the first old entry's indentation, the text after the last newline of its
  // lead, else a newline and six spaces.
  std::string indent = "\n      ";
  if (!lead.empty()) {
    const size_t nl = lead.front().rfind('\n');
    if (nl != std::string::npos) indent = lead.front().substr(nl);
  }
  // For a self-closing Events the closing tag goes two characters less indented than the entries;
  // otherwise the text between the last entry and "</" is kept.
  const std::string tail = events->end == events->tagEnd
                               ? indent.substr(0, indent.size() >= 2 ? indent.size() - 2 : indent.size())
                               : userText.substr(from, userText.rfind("</", events->end) - from);
  std::string body;
  for (size_t c = 0; c < classes.size(); ++c) {
    std::string entry, before = indent;
    for (size_t i = 0; i < events->children.size(); ++i) {
      std::string name;
      // The first old entry with the class's name is reused whole, children included; entries no
      // class names are dropped along with their leads.
      if (attributeOf(userText, events->children[i], "Name", name) && name == classes[c].name) {
        entry = userText.substr(events->children[i].begin, events->children[i].end - events->children[i].begin);
        before = lead[i];
        break;
      }
    }
    if (entry.empty())
      entry = "<Event Name=\"" + escapeXml(classes[c].name) + "\" ClassId=\"0\"><Color Value=\"" +
              escapeXml(classes[c].color) + "\"/></Event>";
    // ClassId is the position in classes, so the list's order becomes the document's.
    setAttribute(entry, "ClassId", std::to_string(c));
    if (numbered) setAttribute(entry, "Key", std::to_string(classes[c].number));
    body += before + entry;
  }
  std::string element = start + body + tail + "</" + events->name + ">";
  std::string text = userText;
  text.replace(events->begin, events->end - events->begin, element);
  XmlSpan check;
  // The result is scanned again and committed only when it parses.
  if (!scanXml(text, check, error)) return false;
  userText = std::move(text);
  return true;
}

bool renameEventEntry(std::string& userText, const std::string& from, const std::string& to, std::string& error) {
  XmlSpan root;
  if (!scanXml(userText, root, error)) return false;
  const XmlSpan* events = eventsSpan(root);
  if (!events) return true;
  for (const XmlSpan& e : events->children) {
    std::string name;
    if (!attributeOf(userText, e, "Name", name) || name != from) continue;
    // Only the start tag is rewritten, so the entry's Color and other children stay; just the
    // first entry of that name changes.
    std::string tag = userText.substr(e.begin, e.tagEnd - e.begin);
    setAttribute(tag, "Name", to);
    userText.replace(e.begin, e.tagEnd - e.begin, tag);
    return true;
  }
  return true;
}

bool carryTrainedParts(const std::string& from, std::string& into, std::string& error) {
  XmlSpan fromRoot, intoRoot;
  if (!scanXml(from, fromRoot, error) || !scanXml(into, intoRoot, error)) return false;
  const XmlSpan* source = eventsSpan(fromRoot);
  const XmlSpan* target = eventsSpan(intoRoot);
  if (!source || !target) {
    error = "no GraphicalUserInterface/Events element";
    return false;
  }
  std::string text = into;
  // The whole Events element of into is replaced by the one of from, byte for byte.
  text.replace(target->begin, target->end - target->begin, from, source->begin, source->end - source->begin);
  std::string threshold;
  const XmlSpan* given = childSpan(childSpan(&fromRoot, "OpenSet"), "Threshold");
  const bool has = given && attributeOf(from, *given, "Value", threshold);
  // The threshold of from is handed over when it has one, else null; text is a copy, so a failure
  // here leaves into as it was.
  if (!setPathValue(text, {"OpenSet", "Threshold"}, has ? &threshold : nullptr, error)) return false;
  into = std::move(text);
  return true;
}

}  // namespace classification
