// Every configuration key, declared once: its section, document, type, limits,
// whether it must be present (and the default of an optional one) and a
// one-line meaning. Readers go through param::get* so that a key's limits are
// checked in one place; the README's parameter reference and the manual page
// are printed from the same table (soundclassifier-params), and a test keeps
// the README equal to it.
//
// Limits between keys (M divides NBlock, NFFT at most NBlock with overlap,
// the onset length, ...) are named checks below or in the component that owns
// the relation; the table's "note" column says so for the reference.
#pragma once

#include "parameters/config.h"

#include <string>
#include <vector>

namespace classification {

enum class ParamDocument { User, System };
// Flag: an integer, 0 is off and anything else on.
enum class ParamType { Integer, Real, Flag, Text, Colour, NumberList, Element };

struct SectionSpec {
  const char* name;  // below the root element
  ParamDocument document;
  bool optional;  // a document without the section behaves as before it existed
  const char* meaning;
};

struct ParamEntry {
  // Path below the root; "*" stands for every child element whose name is not
  // examined (class entries, model classes).
  const char* section;
  const char* key;
  const char* attribute;  // where the value is written ("" for element text)
  ParamType type;
  // Inclusive limits unless the *Open flag says otherwise; hasMin/hasMax off
  // means no limit (integers are then still kept within int).
  bool hasMin, minOpen;
  double min;
  bool hasMax, maxOpen;
  double max;
  bool required;
  const char* defaultValue;  // as written in a document; for optional keys
  const char* unit;
  const char* readBy;
  const char* meaning;
  const char* note;  // limits involving other keys, "" for none
  // The whole written text must be the value: an integer without a fraction
  // or trailing text, a flag 0 or 1. The project's own keys are read so; the
  // core keys keep the lenient reading their documents were written for.
  bool exact;
};

const std::vector<SectionSpec>& parameterSections();
const std::vector<ParamEntry>& parameterTable();

// The declaration of section/key(attribute); a key that is not declared is a
// programming error (std::logic_error), not a configuration fault.
const ParamEntry& parameterSpec(const char* section, const char* key, const char* attribute = "Value");

// "value 0 must be at least 1", or "" when v lies within the entry's limits.
std::string rangeProblem(const ParamEntry& entry, double v, const std::string& written);

namespace param {

// root/section/key read as the table declares it: a missing required key or
// attribute, or a value outside the limits, is a ConfigError naming the
// document and the element; an optional key that is absent gives its default.
int getInt(XmlNode* root, const char* section, const char* key, const char* attribute = "Value");
double getReal(XmlNode* root, const char* section, const char* key, const char* attribute = "Value");
bool getFlag(XmlNode* root, const char* section, const char* key, const char* attribute = "Value");
std::string getText(XmlNode* root, const char* section, const char* key, const char* attribute = "Value");

// The same for an element already at hand (an entry of a list whose element
// names are not examined); section and key name its declaration.
int intOf(XmlNode* element, const char* section, const char* key, const char* attribute = "Value");
double realOf(XmlNode* element, const char* section, const char* key, const char* attribute = "Value");
std::string textOf(XmlNode* element, const char* section, const char* key, const char* attribute = "Value");

// The same below a section element already at hand (a class entry, a model
// class); section names the declaration, e.g. "GraphicalUserInterface/Events/*".
int intIn(XmlNode* sectionElement, const char* section, const char* key, const char* attribute = "Value");
double realIn(XmlNode* sectionElement, const char* section, const char* key, const char* attribute = "Value");
bool flagIn(XmlNode* sectionElement, const char* section, const char* key, const char* attribute = "Value");
std::string textIn(XmlNode* sectionElement, const char* section, const char* key,
                   const char* attribute = "Value");

// Whether an optional key is written below its section element: keys whose
// absence means something other than a value ("none") are asked first.
bool present(XmlNode* sectionElement, const char* section, const char* key, const char* attribute = "Value");
// The element of a section declared optional, or null where the document has none.
XmlNode* optionalSection(XmlNode* root, const char* section);

}  // namespace param

// The keys shared by several components, read and checked once.
struct CaptureKeys {
  int nBlock;  // "AudioCapturing" / "NBlock", samples per block
  int fs;      // "AudioCapturing" / "Fs", Hz
  int nEvent;  // "Event" / "NEvent", blocks per event
};
CaptureKeys readCaptureKeys(XmlNode* systemRoot);

struct DisplayKeys {
  double dispInterval;  // seconds shown
  int m;                // samples per display point, divides NBlock
};
DisplayKeys readDisplayKeys(XmlNode* userRoot, int nBlock);

// "GraphicalUserInterface"/"Audio": the waveform's legend entry.
struct WaveformKeys {
  std::string name;
  std::string color;  // as written; the window interprets it
};
WaveformKeys readWaveformKeys(XmlNode* userRoot);

// Named checks between keys; each throws ConfigError at the first key's element.
void checkDividesNBlock(XmlNode* element, long value, int nBlock);

// The reference as Markdown (one table per section) and as roff for
// help2man's --include.
std::string parameterMarkdown();
std::string parameterManSection();

}  // namespace classification
