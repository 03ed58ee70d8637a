/*
 * Finds where elements and attributes are written in a document's text and edits them there.
 * scanXml first lets rapidxml decide whether the text is well-formed, then walks the tags with a
 * stack to build nested XmlSpan offsets. setPathValue follows a path through childSpan and then
 * rewrites one Value attribute, inserts the missing elements, or erases an element. Offsets are
 * into the text as it was scanned, so every edit makes them stale, and each setPathValue call
 * scans afresh.
 */
#include "parameters/xml_text.h"

#include "parameters/config.h"

#include <cctype>

namespace classification {

namespace {

// Offsets into the text passed to attributesAt; valueBegin..valueEnd excludes the quotes and is
// still escaped.
struct Attribute {
  std::string name;
  size_t valueBegin, valueEnd;  // inside the quotes
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The attributes of the start tag beginning at begin.
std::vector<Attribute> attributesAt(const std::string& text, size_t begin) {
  std::vector<Attribute> out;
  // Step over '<' and the element name; attributes start after it.
  size_t at = begin + 1;
  while (at < text.size() && !isSpace(text[at]) && text[at] != '>' && text[at] != '/') ++at;
  for (;;) {
    while (at < text.size() && isSpace(text[at])) ++at;
    if (at >= text.size() || text[at] == '>' || text[at] == '/') return out;
    const size_t nameBegin = at;
    while (at < text.size() && text[at] != '=' && !isSpace(text[at])) ++at;
    Attribute a{text.substr(nameBegin, at - nameBegin), 0, 0};
    // The value opens at the next quote of either kind and closes at the next quote of the same
    // kind, so an apostrophe may stand inside a double-quoted value.
    at = text.find_first_of("\"'", at);
    if (at == std::string::npos) return out;
    const size_t close = text.find(text[at], at + 1);
    if (close == std::string::npos) return out;
    a.valueBegin = at + 1;
    a.valueEnd = close;
    out.push_back(a);
    at = close + 1;
  }
}

// Only these five named entities are replaced; any other '&' sequence is copied as written.
// Example "a&amp;b": at i=1 "&amp;" matches, '&' is appended, i moves 4 further and the loop's ++
// lands on 'b'.
std::string unescape(const std::string& s) {
  static const std::pair<const char*, char> entities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    bool replaced = false;
    if (s[i] == '&')
      for (const auto& [entity, c] : entities)
        if (s.compare(i, std::char_traits<char>::length(entity), entity) == 0) {
          out += c;
          i += std::char_traits<char>::length(entity) - 1;
          replaced = true;
          break;
        }
    if (!replaced) out += s[i];
  }
  return out;
}

bool wellFormed(const std::string& text, std::string& error) {
  // rapidxml parses in place and needs a terminated writable buffer, hence this copy of the text.
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  XmlDocument doc;
  try {
    doc.parse<rapidxml::parse_no_data_nodes>(buffer.data());
  } catch (const rapidxml::parse_error& e) {
    error = e.what();
    return false;
  }
  if (!doc.first_node()) {
    error = "no root element";
    return false;
  }
  return true;
}

// Where the end tag of an element with children starts.
size_t endTagAt(const std::string& text, const XmlSpan& e) { return text.rfind("</", e.end); }

// The span and the whitespace before it on its line, so that removing it
// leaves no empty line.
std::pair<size_t, size_t> withLeadingSpace(const std::string& text, const XmlSpan& e) {
  // Example: "\n  <A/>" gives a start before the newline, so erasing it removes the whole line and
  // keeps the following newline.
  size_t from = e.begin;
  while (from > 0 && (text[from - 1] == ' ' || text[from - 1] == '\t')) --from;
  if (from > 0 && text[from - 1] == '\n') --from;
  return {from, e.end};
}

}  // namespace

// Apostrophes are kept as they are; setAttribute always writes values between double quotes.
std::string escapeXml(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

bool scanXml(const std::string& text, XmlSpan& root, std::string& error) {
  if (!wellFormed(text, error)) return false;
  std::vector<XmlSpan> stack;
  bool found = false;
  // Comments, CDATA, processing instructions and declarations are skipped whole, so a '<' inside
  // them is never taken for a tag.
  for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at)) {
    auto skipTo = [&](const char* close) {
      const size_t e = text.find(close, at);
      at = e == std::string::npos ? text.size() : e + std::char_traits<char>::length(close);
    };
    if (text.compare(at, 4, "<!--") == 0) skipTo("-->");
    else if (text.compare(at, 9, "<![CDATA[") == 0) skipTo("]]>");
    else if (text.compare(at, 2, "<?") == 0) skipTo("?>");
    else if (text.compare(at, 2, "<!") == 0) skipTo(">");
    else if (text.compare(at, 2, "</") == 0) {
      skipTo(">");
      if (stack.empty()) break;
      XmlSpan done = std::move(stack.back());
      stack.pop_back();
      done.end = at;
      // The first element closed with an empty stack is the root; scanning stops there.
      if (stack.empty()) {
        root = std::move(done);
        found = true;
        break;
      }
      stack.back().children.push_back(std::move(done));
    } else {
      XmlSpan e;
      e.begin = at;
      size_t n = at + 1;
      while (n < text.size() && !isSpace(text[n]) && text[n] != '>' && text[n] != '/') ++n;
      e.name = text.substr(at + 1, n - at - 1);
      // The tag's end, past quoted values that may hold '>'.
      char quote = 0;
      for (; n < text.size(); ++n) {
        if (quote) {
          if (text[n] == quote) quote = 0;
        } else if (text[n] == '"' || text[n] == '\'') {
          quote = text[n];
        } else if (text[n] == '>') {
          break;
        }
      }
      e.tagEnd = at = n + 1;
      // A '/' just before '>' marks "<x/>", which has no end tag and is never pushed.
      if (text[n - 1] == '/') {
        e.end = e.tagEnd;
        if (stack.empty()) {
          root = std::move(e);
          found = true;
          break;
        }
        stack.back().children.push_back(std::move(e));
      } else {
        stack.push_back(std::move(e));
      }
    }
  }
  if (!found) error = "no root element";
  return found;
}

const XmlSpan* childSpan(const XmlSpan* parent, const std::string& name) {
  if (!parent) return nullptr;
  // Only the first child with this name is returned; later duplicates are never reached.
  for (const XmlSpan& c : parent->children)
    if (c.name == name) return &c;
  return nullptr;
}

bool attributeOf(const std::string& text, const XmlSpan& element, const std::string& name, std::string& value) {
  for (const Attribute& a : attributesAt(text, element.begin))
    if (a.name == name) {
      value = unescape(text.substr(a.valueBegin, a.valueEnd - a.valueBegin));
      return true;
    }
  return false;
}

void setAttribute(std::string& elementText, const std::string& name, const std::string& value) {
  for (const Attribute& a : attributesAt(elementText, 0))
    if (a.name == name) {
      elementText.replace(a.valueBegin, a.valueEnd - a.valueBegin, escapeXml(value));
      return;
    }
  // After the last attribute (or the name), before "/>" or ">".
  size_t at = elementText.find('>');
  // Example: "<A/>" becomes "<A Value=\"1\"/>": the insertion point steps back over the '/' and
  // any spaces to just after the name.
  if (at > 0 && elementText[at - 1] == '/') --at;
  while (at > 0 && isSpace(elementText[at - 1])) --at;
  elementText.insert(at, " " + name + "=\"" + escapeXml(value) + "\"");
}

bool setPathValue(std::string& text, const std::vector<std::string>& path, const std::string* value,
                  std::string& error) {
  XmlSpan root;
  if (!scanXml(text, root, error) || path.empty()) return false;
  // The chain holds the root and then the longest prefix of path that exists.
  std::vector<const XmlSpan*> chain{&root};
  for (const std::string& name : path) {
    const XmlSpan* next = childSpan(chain.back(), name);
    if (!next) break;
    chain.push_back(next);
  }
  const bool complete = chain.size() == path.size() + 1;
  if (!value) {
    // Removing an element that is not written is a success and leaves the text as it was.
    if (!complete) return true;
    const XmlSpan* gone = chain.back();
    const XmlSpan* parent = chain[chain.size() - 2];
    // The parent goes too when this element is its only child and it has no attributes; the root
    // is never removed.
    if (parent != &root && parent->children.size() == 1 && attributesAt(text, parent->begin).empty()) gone = parent;
    const auto [from, to] = withLeadingSpace(text, *gone);
    text.erase(from, to - from);
    return true;
  }
  if (complete) {
    const XmlSpan& e = *chain.back();
    std::string tag = text.substr(e.begin, e.tagEnd - e.begin);
    setAttribute(tag, "Value", *value);
    text.replace(e.begin, e.tagEnd - e.begin, tag);
    return true;
  }
  // The missing part, nested and indented by two spaces a level.
  const size_t depth = chain.size() - 1;
  std::string inner = "<" + path.back() + " Value=\"" + escapeXml(*value) + "\"/>";
  for (size_t k = path.size() - 1; k > depth; --k) {
    const std::string in(2 * (k + 1), ' '), out(2 * k, ' ');
    inner = "<" + path[k - 1] + ">\n" + in + inner + "\n" + out + "</" + path[k - 1] + ">";
  }
  const XmlSpan& parent = *chain.back();
  const std::string indent(2 * (depth + 1), ' '), closing(2 * depth, ' ');
  // The parent is self-closing, so its '/' is dropped and an end tag is added.
  if (parent.end == parent.tagEnd) {
    // "<x/>" becomes "<x>...</x>".
    std::string tag = text.substr(parent.begin, parent.tagEnd - parent.begin);
    tag.erase(tag.rfind('/'), 1);
    text.replace(parent.begin, parent.tagEnd - parent.begin,
                 tag + "\n" + indent + inner + "\n" + closing + "</" + parent.name + ">");
  } else {
    size_t at = endTagAt(text, parent);
    // On a line of its own when the end tag has one.
    size_t lineStart = at;
    while (lineStart > 0 && (text[lineStart - 1] == ' ' || text[lineStart - 1] == '\t')) --lineStart;
    // When the end tag starts its own line, the new element goes on a line before it and the end
    // tag keeps its indentation.
    if (lineStart > 0 && text[lineStart - 1] == '\n') text.insert(lineStart, indent + inner + "\n");
    else text.insert(at, "\n" + indent + inner + "\n" + closing);
  }
  // The edited text is parsed again, and that check's verdict is the result.
  return wellFormed(text, error);
}

}  // namespace classification
