/*
 * Converts parsed XML nodes into an in-memory element tree and prints such a tree as indented
 * text. copyElement recursively turns a parsed node into an XmlElement, which set and add can then
 * change, and printElement writes it with two more spaces per nesting level. numberText, fixedText
 * and numberList format numbers with std::to_chars, which does not depend on the locale.
 */
#include "tools/xml_writer.h"

#include "parameters/xml_text.h"

#include <charconv>

namespace classification {

XmlElement copyElement(const XmlNode* node) {
  XmlElement e(std::string(node->name(), node->name_size()));
  for (auto* a = node->first_attribute(); a; a = a->next_attribute())
    e.attributes.emplace_back(std::string(a->name(), a->name_size()), std::string(a->value(), a->value_size()));
  const XmlNode* child = node->first_node();
  // Text is copied only when the node has no child node; otherwise the children are copied and the
  // node's own value is not.
  if (!child) e.text.assign(node->value(), node->value_size());
  for (; child; child = child->next_sibling()) e.children.push_back(copyElement(child));
  return e;
}

std::string printElement(const XmlNode* node, int indent) { return printElement(copyElement(node), indent); }

std::string numberText(double v, int precision) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, precision);
  return std::string(buf, r.ptr);
}

std::string fixedText(double v, int decimals) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

// Replaces the value of the first attribute with that name in place, keeping attribute order; a
// new name is appended.
XmlElement& XmlElement::set(const std::string& attribute, const std::string& value) {
  for (auto& a : attributes)
    if (a.first == attribute) {
      a.second = value;
      return *this;
    }
  attributes.emplace_back(attribute, value);
  return *this;
}

XmlElement& XmlElement::add(const std::string& childName) { return add(XmlElement(childName)); }

XmlElement& XmlElement::add(XmlElement child) {
  children.push_back(std::move(child));
  // Returning the stored child lets calls chain on it, e.g. root.add("a").set("x", 1.0).
  return children.back();
}

std::string printElement(const XmlElement& e, int indent) {
  const std::string pad(static_cast<size_t>(indent), ' ');
  std::string out = pad + "<" + e.name;
  for (const auto& [key, value] : e.attributes) out += " " + key + "=\"" + escapeXml(value) + "\"";
  // An element with no children and empty text prints as <name/>; one with only text stays on one
  // line, as <a k="v">t</a>.
  if (e.children.empty() && e.text.empty()) return out + "/>\n";
  out += ">";
  if (e.children.empty()) return out + escapeXml(e.text) + "</" + e.name + ">\n";
  out += "\n";
  for (const XmlElement& child : e.children) out += printElement(child, indent + 2);
  return out + pad + "</" + e.name + ">\n";
}

std::string numberList(const std::vector<float>& values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ' ';
    // Each float is widened to double and printed with the default nine significant digits.
    out += numberText(values[i]);
  }
  return out;
}

}  // namespace classification
