// Edits of a document's text that leave everything else as it was: the
// comments, the layout and every element and attribute not edited. The
// configuration is read through rapidxml, which keeps no positions; this
// scanner finds where each element is written, for documents rapidxml has
// accepted.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace classification {

struct XmlSpan {
  std::string name;
  size_t begin = 0;   // its '<'
  size_t tagEnd = 0;  // one past its start tag
  size_t end = 0;     // one past its end tag (tagEnd for "<x/>")
  std::vector<XmlSpan> children;  // elements only
};

// The root element's span; false with the reason when the text is not a
// well-formed document.
bool scanXml(const std::string& text, XmlSpan& root, std::string& error);

// The first child element of that name, or null.
const XmlSpan* childSpan(const XmlSpan* parent, const std::string& name);

// An attribute of the element's start tag, unescaped; false when absent.
bool attributeOf(const std::string& text, const XmlSpan& element, const std::string& name, std::string& value);

// Sets (or appends) an attribute in the start tag of the element written at
// the start of elementText.
void setAttribute(std::string& elementText, const std::string& name, const std::string& value);

std::string escapeXml(const std::string& s);

// The element at path below the root (e.g. {"OpenSet", "Threshold"}) with
// its Value attribute set, parents created where missing; with value null,
// the element removed, and its parent too when that is left without child
// elements or attributes. False (text unchanged) when not well-formed.
bool setPathValue(std::string& text, const std::vector<std::string>& path, const std::string* value,
                  std::string& error);

}  // namespace classification
