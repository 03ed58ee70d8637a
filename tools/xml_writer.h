// Writes XML text: a parsed element back as it was (elements, attributes and
// element text; what the configuration documents use), or a tree built in
// memory, as the trainer does for the model it writes.
#pragma once

#include "parameters/config.h"

#include <list>
#include <string>
#include <utility>
#include <vector>

namespace classification {

std::string printElement(const XmlNode* node, int indent);

// A number as text in every locale: the shortest form of printf's %.*g in
// the C locale (the documents and the reports are read in any locale).
std::string numberText(double v, int precision = 9);
// Fixed-point with the given decimals, likewise locale-free.
std::string fixedText(double v, int decimals);

// An element under construction. Children live in a list, so a reference to
// one stays valid while siblings are added.
struct XmlElement {
  explicit XmlElement(std::string elementName) : name(std::move(elementName)) {}
  XmlElement& set(const std::string& attribute, const std::string& value);
  XmlElement& set(const std::string& attribute, double value) { return set(attribute, numberText(value)); }
  XmlElement& add(const std::string& childName);
  XmlElement& add(XmlElement child);

  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;
  std::list<XmlElement> children;
};

std::string printElement(const XmlElement& element, int indent);
// A parsed element as one under construction, to be changed and written.
XmlElement copyElement(const XmlNode* node);
// Numbers separated by single spaces, as the documents' number lists.
std::string numberList(const std::vector<float>& values);

}  // namespace classification
