/*
 * Reads the model's open-set threshold, the trainer's steps and any user override from the two XML
 * documents, and writes a new threshold into the user document by editing its text. Parsing always
 * works on a private copy through Parsed. The text helpers find tags while skipping comments, so
 * setOpenSetThreshold can splice in just the threshold and leave the rest as it was. It then
 * parses the result again before handing it back.
 */
#include "gui/strictness.h"

#include "parameters/config.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace classification {

namespace {

// Parses a copy of text; null root when it is not well-formed.
struct Parsed {
  // Declared before doc so that it is built first and destroyed last: rapidxml parses in place,
  // and the nodes point into this buffer.
  std::vector<char> buffer;
  XmlDocument doc;
  XmlNode* root = nullptr;
  Parsed(const std::string& text, std::string& error) : buffer(text.begin(), text.end()) {
    buffer.push_back('\0');
    try {
      doc.parse<rapidxml::parse_no_data_nodes>(buffer.data());
      root = doc.first_node();
      if (!root) error = "no root element";
    } catch (const rapidxml::parse_error& e) {
      // root stays null. error is only ever written, never cleared, so a good parse leaves the
      // caller's earlier text alone.
      error = e.what();
    }
  }
};

XmlNode* child(XmlNode* n, const char* name) { return n ? n->first_node(name) : nullptr; }

// False when the node or its Value attribute is missing, when no character could be read as a
// number, or when the result is infinite or NaN.
bool valueOf(XmlNode* n, double& out) {
  const auto* a = n ? n->first_attribute("Value") : nullptr;
  if (!a) return false;
  char* end = nullptr;
  out = strtodC(a->value(), &end);
  return end != a->value() && std::isfinite(out);
}

// Seven significant digits, so 0.123456789 becomes "0.1234568".
std::string number(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.7g", v);  // the steps are single precision
  return text;
}

// Where comments are, so that a tag inside one is not taken for an element.
bool inComment(const std::string& text, size_t pos) {
  // Inside when the last "<!--" at or before pos has no "-->" after it, or when that "-->" ends
  // past pos. With a comment opening at 0 and "-->" at 7, positions 0 to 9 are inside and 10 is
  // not.
  const size_t open = text.rfind("<!--", pos);
  if (open == std::string::npos) return false;
  const size_t close = text.find("-->", open);
  return close == std::string::npos || close + 3 > pos;
}

// The first "<name" outside comments followed by '>', '/' or a space, from pos.
size_t findTag(const std::string& text, const std::string& name, size_t pos, size_t end = std::string::npos) {
  for (size_t at = text.find("<" + name, pos); at != std::string::npos && at < end;
       at = text.find("<" + name, at + 1)) {
    // The character after the name, so that a search for Threshold skips "<Thresholds". It is '\0'
    // past the end of the text.
    const char next = at + 1 + name.size() < text.size() ? text[at + 1 + name.size()] : '\0';
    if ((next == '>' || next == '/' || next == ' ' || next == '\t' || next == '\n' || next == '\r') &&
        !inComment(text, at))
      return at;
  }
  return std::string::npos;
}

size_t findClosing(const std::string& text, const std::string& name, size_t pos) {
  for (size_t at = text.find("</" + name, pos); at != std::string::npos; at = text.find("</" + name, at + 1))
    if (!inComment(text, at)) return at;
  return std::string::npos;
}

}  // namespace

int Strictness::step() const {
  int best = -1;
  for (size_t i = 0; i < steps.size(); ++i)
    if (best < 0 || std::fabs(steps[i].second - current) < std::fabs(steps[static_cast<size_t>(best)].second - current))
      best = static_cast<int>(i);
  return best;
}

double Strictness::share() const {
  const int s = step();
  // A share is given only when the threshold in use lies within 1e-6 x (1 + |current|) of that
  // step. A step's threshold written back with seven digits therefore still counts as the step,
  // while a value between steps gives -1.
  return s < 0 || std::fabs(steps[static_cast<size_t>(s)].second - current) > 1e-6 * (1 + std::fabs(current))
             ? -1.0
             : steps[static_cast<size_t>(s)].first;
}

Strictness readStrictness(const std::string& systemText, const std::string& userText, std::string& error) {
  Strictness out;
  Parsed system(systemText, error);
  XmlNode* open = child(child(system.root, "Classifier"), "OpenSet");
  if (!open || !valueOf(child(open, "Threshold"), out.trained)) return out;
  out.available = true;
  out.current = out.trained;
  if (XmlNode* curve = child(open, "EverydayCurve")) {
    const XmlNode* shares = child(curve, "Share");
    const XmlNode* thresholds = child(curve, "Threshold");
    if (shares && thresholds) {
      const std::vector<float> s = getArrayF(shares->value()), t = getArrayF(thresholds->value());
      for (size_t i = 0; i < s.size() && i < t.size(); ++i) out.steps.emplace_back(s[i], t[i]);
    }
  }
  std::string userError;
  // The user document's parse error is kept apart. A user document that does not parse, or that
  // has no OpenSet/Threshold, leaves current at the trained value and never sets error.
  Parsed user(userText, userError);
  if (valueOf(child(child(user.root, "OpenSet"), "Threshold"), out.current)) out.overridden = true;
  return out;
}

bool setOpenSetThreshold(std::string& userText, double threshold, std::string& error) {
  std::string root;
  {
    Parsed check(userText, error);
    if (!check.root) return false;
    root.assign(check.root->name(), check.root->name_size());
  }
  std::string text = userText;
  const std::string line = "<Threshold Value=\"" + number(threshold) + "\"/>";
  const size_t rootAt = findTag(text, root, 0);
  const size_t section = findTag(text, "OpenSet", rootAt + 1);
  size_t sectionEnd = section == std::string::npos ? std::string::npos : findClosing(text, "OpenSet", section);
  if (section != std::string::npos && sectionEnd == std::string::npos) {
    // <OpenSet/>: made a full element.
    const size_t close = text.find("/>", section);
    // In "<OpenSet/>" close is the slash. After the replace, close is the '>' and close + 1 is the
    // '<' of "</OpenSet>", which is where a new line goes.
    text.replace(close, 2, "></OpenSet>");
    sectionEnd = close + 1;
  }
  if (section == std::string::npos) {
    size_t end = text.rfind("</" + root);
    while (end != std::string::npos && inComment(text, end)) end = text.rfind("</" + root, end - 1);
    text.insert(end, "  <OpenSet>\n    " + line + "\n  </OpenSet>\n");
  } else if (const size_t t = findTag(text, "Threshold", section, sectionEnd); t != std::string::npos) {
    const size_t tagEnd = text.find('>', t);
    const size_t value = text.find("Value", t);
    if (value != std::string::npos && value < tagEnd) {
      const size_t quote = text.find_first_of("\"'", value);
      const size_t endQuote = text.find(text[quote], quote + 1);
      text.replace(quote + 1, endQuote - quote - 1, number(threshold));
    } else {
      // t + 10 is just past "<Threshold", which is ten characters, so the attribute is added to a
      // tag that had none.
      text.insert(t + 10, " Value=\"" + number(threshold) + "\"");
    }
  } else {
    text.insert(sectionEnd, "  " + line + "\n  ");
  }
  // The edited text must parse before it replaces userText, so a failure leaves the caller's text
  // untouched.
  Parsed check(text, error);
  if (!check.root) return false;
  userText = std::move(text);
  return true;
}

}  // namespace classification
