// A class's number (its digit key in the teach panel) and colour stay with
// it for as long as it exists: across trainings, undo and restarts. The user
// document keeps them for the model's classes (each entry's "Key" and
// "Color"), the examples folder a list for every class of the panel, and a
// training writes the entries in the panel's order.
#pragma once

#include <string>
#include <vector>

namespace classification {

struct NumberedClass {
  int number = 0;  // 1, 2, ...: the digit key up to 9
  std::string name;
  std::string color;
};

// The colours new classes take, in order.
const std::vector<std::string>& classPalette();

// The classes of names, in order of number: a name in known keeps its
// number and colour (unless an earlier one has that number already);
// others take the lowest free number and the first palette colour no other
// class has, starting at their number's own.
std::vector<NumberedClass> numberClasses(const std::vector<NumberedClass>& known,
                                         const std::vector<std::string>& names);

// The entries of the user document's Events, by ClassId: number from "Key",
// else ClassId + 1 (a document written before numbers were kept); hasKeys
// says whether any entry had one. Empty when the text is not well-formed.
std::vector<NumberedClass> documentClasses(const std::string& userText, bool* hasKeys = nullptr);

// The panel's list, one "number<TAB>colour<TAB>name" a line; lines that do
// not read so are skipped.
std::string formatClassNumbers(const std::vector<NumberedClass>& classes);
std::vector<NumberedClass> parseClassNumbers(const std::string& text);

// Events with one entry per class, in that order (ClassId its position,
// Number their count). An entry of the class's name is kept as written,
// with the comments before it: its colour and settings stay. A new one gets
// the class's colour. With numbered, every entry's "Key" is its number.
// Entries of other classes go. False (text unchanged) when the document is
// not well-formed or has no GraphicalUserInterface/Events.
bool setEventEntries(std::string& userText, const std::vector<NumberedClass>& classes, bool numbered,
                     std::string& error);

// What a training owns of a user document (the Events element and
// OpenSet/Threshold) taken from `from` into `into`, the rest of `into` as
// written: a restored model brings its classes back, not the settings the
// user has changed since. False (into unchanged) when either has no Events
// element or is not well-formed.
bool carryTrainedParts(const std::string& from, std::string& into, std::string& error);

// The entry named from is named to; true and the text unchanged when there
// is none. False when the document is not well-formed.
bool renameEventEntry(std::string& userText, const std::string& from, const std::string& to, std::string& error);

}  // namespace classification
