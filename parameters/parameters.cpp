/*
 * Declares every configuration key once, with its section, attribute, type, limits, default and
 * meaning, and reads keys through that table. Each param:: reader first looks up the declared
 * entry and checks the requested type. It then finds the key's element, and a missing required
 * element is a ConfigError while a missing optional one yields the declared default. Finally it
 * parses the written text and checks it against the limits. A reader asking for an undeclared key,
 * the wrong type, or a required key as optional throws logic_error rather than ConfigError. The
 * same table also generates the Markdown reference and the man-page section, so those stay in step
 * with what the readers accept.
 */
#include "parameters/parameters.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace classification {

namespace {

// Bounds of a key's accepted values; an open bound excludes the bound value itself.
struct Limits {
  bool hasMin, minOpen;
  double min;
  bool hasMax, maxOpen;
  double max;
};
// No limits: every parsed value is accepted.
constexpr Limits kAny{false, false, 0, false, false, 0};
constexpr Limits atLeast(double a) { return {true, false, a, false, false, 0}; }
constexpr Limits above(double a) { return {true, true, a, false, false, 0}; }
constexpr Limits between(double a, double b) { return {true, false, a, true, false, b}; }
// Closed below and open above: PreEmphasis accepts 0 and 0.999 but rejects 1.
constexpr Limits fromBelow(double a, double b) { return {true, false, a, true, true, b}; }  // [a, b)
// Carries no limits; a flag is checked only by flagIn, and only for exact entries.
constexpr Limits kFlag{false, false, 0, false, false, 0};
// Reals truncated to int: whatever truncates into int's range.
constexpr Limits kIntRange{true, true, -2147483649.0, true, true, 2147483648.0};

// Named constants so that the table's arguments read as words.
constexpr bool kRequired = true, kOptional = false;
constexpr ParamDocument kUser = ParamDocument::User, kSystem = ParamDocument::System;

// Flattens the Limits into the entry's fields; every entry starts with exact false and, unless
// given, an empty note.
ParamEntry key(const char* section, const char* name, const char* attribute, ParamType type, Limits l,
              bool required, const char* def, const char* unit, const char* readBy, const char* meaning,
              const char* note = "") {
  return {section, name, attribute, type, l.hasMin, l.minOpen, l.min, l.hasMax, l.maxOpen, l.max,
          required, def, unit, readBy, meaning, note, false};
}

// Exact entries are checked strictly. An integer must be the whole text and a flag must be "0" or
// "1"; reals are not affected.
ParamEntry exact(ParamEntry e) {
  e.exact = true;
  return e;
}

using T = ParamType;
constexpr const char* kFeatures = "features";
constexpr const char* kOutputs = "outputs";

// The order here is the order of the sections in the generated Markdown and man page.
std::vector<SectionSpec> makeSections() {
  return {
      {"AudioCapturing", kSystem, false, "capture stream"},
      {"Event", kSystem, false, "event length"},
      {"Segmentation", kUser, false, "how events are cut out of the signal"},
      {"GraphicalUserInterface", kUser, false, "what the window shows"},
      {"FeatureExtractor", kSystem, false, "the feature vector"},
      {"Classifier", kSystem, false, "the trained model"},
      {"Mqtt", kUser, true, "publishing every classified event to an MQTT broker"},
      {"EventLog", kUser, true, "a log of every classified event"},
      {"OpenSet", kUser, true, "how strictly a model with an open-set decision says \"none of these\""},
  };
}

// Rows appear in the reference in table order within their section. The descriptor keys added at
// the end are placed just before the "Classifier" rows.
std::vector<ParamEntry> makeTable() {
  const char* seg = "Segmentation";
  const char* gui = "GraphicalUserInterface";
  const char* segmentator = "segmentation";
  std::vector<ParamEntry> table = {
      // Shared keys.
      key("AudioCapturing", "NBlock", "Value", T::Integer, atLeast(1), kRequired, "", "samples",
          "audio, segmentation, features, event manager, display",
          "block length: frames per capture buffer and the unit in which segmentation works"),
      key("AudioCapturing", "Fs", "Value", T::Integer, atLeast(1), kRequired, "", "Hz",
          "audio, segmentation, features, display", "sampling rate of the capture stream"),
      key("Event", "NEvent", "Value", T::Integer, atLeast(1), kRequired, "", "blocks",
          "segmentation, features, event manager, display",
          "length of every event: NEvent x NBlock samples",
          "NEvent x NBlock at most 2^26; 2 ... 512 with MSPS"),

      // Segmentation.
      key(seg, "FacAmplStartPointEvent", "Value", T::Real, kAny, kRequired, "", "", segmentator,
          "an event starts at the last block before the onset peak below this fraction of its power"),
      key(seg, "FacMinEvent", "Value", T::Real, kAny, kRequired, "", "", segmentator,
          "active blocks in a row before an event is declared, as a fraction of NEvent",
          "floor(NEvent x FacMinEvent) between 1 and NEvent"),
      key(seg, "FacPeakConsecutiveEvents", "Value", T::Real, kAny, kRequired, "", "", segmentator,
          "rise, as a fraction of the previous event's power range, that starts a following event"),
      key(seg, "UpdateThresh", "Value", T::Flag, kFlag, kRequired, "", "", segmentator,
          "keep adapting the noise estimate after the first measurement"),
      key(seg, "AdaptionTime", "Value", T::Real, kAny, kRequired, "", "s", segmentator,
          "length of the noise history", "the noise history holds 2 ... 2^24 blocks"),
      key(seg, "TimeInit", "Value", T::Real, kAny, kRequired, "", "s", segmentator,
          "length of the first noise measurement", "as AdaptionTime"),
      key(seg, "FacVar", "Value", T::Real, kIntRange, kRequired, "", "", segmentator,
          "idle threshold = noise median + FacVar x spread (truncated to a whole number)"),
      key(seg, "FacVarHysterese", "Value", T::Real, kIntRange, kRequired, "", "",
          segmentator, "threshold while a sound lasts = noise median + FacVarHysterese x spread (truncated)"),
      key(seg, "Alpha", "Value", T::Real, kAny, kRequired, "", "", segmentator,
          "weight of the old estimate when the noise estimate is updated"),
      key(seg, "q", "Value", T::Real, kAny, kRequired, "", "", segmentator,
          "block powers above median + q x spread are outliers in an update"),
      key(seg, "MaxThresholdEnergy", "Value", T::Real, kAny, kRequired, "", "", segmentator,
          "upper bound of the threshold (block power)"),
      key(seg, "PreEmphasis", "Value", T::Real, fromBelow(0, 1), kOptional, "0", "", segmentator,
          "block power measured after y[n] = x[n] - a x[n-1]; 0 measures the plain power"),
      key(seg, "MinThresholdEnergy", "Value", T::Real, atLeast(0), kOptional, "0", "", segmentator,
          "a noise threshold at or below this block power is silence and is measured again",
          "below MaxThresholdEnergy"),
      key(seg, "MinEventGap", "Value", T::Real, between(0, 60), kOptional, "0", "s", segmentator,
          "least time from one event's start to the next one's"),

      // Display.
      key(gui, "DispInterval", "Value", T::Real, above(0), kRequired, "", "s",
          "audio, segmentation, display", "time span the window shows",
          "2 x DispInterval x Fs / NBlock at least 1"),
      key(gui, "M", "Value", T::Integer, atLeast(1), kRequired, "", "samples", "audio, display",
          "display decimation: input samples summarised by one display point", "divides NBlock"),
      key(gui, "Audio", "Name", T::Text, kAny, kRequired, "", "", "display", "legend title of the waveform"),
      key("GraphicalUserInterface/Audio", "Color", "Value", T::Colour, kAny, kRequired, "", "", "display",
          "colour of the waveform"),
      key(gui, "Events", "Number", T::Integer, between(0, 10000), kRequired, "", "", "display",
          "number of class entries", "equal to the model's NumClasses"),
      key("GraphicalUserInterface/Events", "*", "Name", T::Text, kAny, kRequired, "", "", "display",
          "a class entry (any element name): the class's display name"),
      key("GraphicalUserInterface/Events", "*", "ClassId", T::Integer, between(0, 9999), kRequired, "", "",
          "display, outputs", "the class label the entry describes",
          "below Number, once per entry, one entry per model class"),
      key("GraphicalUserInterface/Events", "*", "Key", T::Integer, between(1, 9999), kOptional, "none", "",
          "teach panel", "the class's number in the teach panel, its digit key up to 9, kept across trainings "
          "(without it ClassId + 1)",
          "once per entry"),
      key("GraphicalUserInterface/Events/*", "Color", "Value", T::Colour, kAny, kRequired, "", "", "display",
          "class colour: legend, markers, list icon"),
      exact(key("GraphicalUserInterface/Events/*", "MinScore", "Value", T::Real, between(0, 1), kOptional, "0", "",
          kOutputs, "events of the class scoring below this are shown but not acted on")),
      exact(key("GraphicalUserInterface/Events/*", "Notify", "Value", T::Real, between(0, 1e9), kOptional, "none", "s",
          kOutputs, "desktop notification for the class, at most one per this many seconds")),

      // Features.
      key("FeatureExtractor", "UseFeatures", "", T::Element, kAny, kRequired, "", "", kFeatures,
          "the features of the vector, one child element each, in order"),
      key("FeatureExtractor/UseFeatures", "*", "Name", T::Text, kAny, kRequired, "", "", kFeatures,
          "feature name: MSTFT, MWelch, MMFCC, MCentroid, MFlux, MSR, MSPS, MSpectralShape or MFrameStats"),
      key("FeatureExtractor/MSTFT", "NFFT", "Value", T::Integer, atLeast(2), kRequired, "", "samples", kFeatures,
          "frame and transform length of the short-time spectrum",
          "at most NBlock with Overlap; at least 4 and one frame per event for MSpectralShape"),
      key("FeatureExtractor/MSTFT", "Overlap", "Value", T::Flag, kFlag, kRequired, "", "", kFeatures,
          "frames overlap by half a frame"),
      key("FeatureExtractor/MFCC", "NumLog", "Value", T::Integer, between(0, 10000), kRequired, "", "", kFeatures,
          "logarithmically spaced mel filters; the bank has NumLog + 13", "the bank must end below Fs / 2"),
      key("FeatureExtractor/MFCC", "Indices", "Elements", T::Integer, atLeast(0), kRequired, "", "", kFeatures,
          "number of output coefficients"),
      key("FeatureExtractor/MFCC", "Indices", "Value", T::NumberList, kAny, kRequired, "", "", kFeatures,
          "1-based numbers of the output coefficients, in output order",
          "at least Elements entries, each in 1 ... NumLog + 13"),

      // Model.
      key("Classifier", "NumClasses", "Value", T::Integer, between(0, 100000), kRequired, "", "",
          "classifiers, display", "number of classes"),
      key("Classifier", "UseClassifier", "Type", T::Text, kAny, kRequired, "", "", "classifiers",
          "the classifier: MLinSVM or MGMM"),
      key("Classifier/Normalization", "mu", "", T::NumberList, kAny, kRequired, "", "", "classifiers",
          "feature means subtracted before classifying", "at least the model's dimension d"),
      key("Classifier/Normalization", "invStd", "", T::NumberList, kAny, kRequired, "", "", "classifiers",
          "inverse standard deviations the centred features are scaled by", "as mu"),
      key("Classifier", "Temperature", "Value", T::Real, above(0), kOptional, "1", "", "classifiers (score)",
          "softmax temperature of the event's score"),
      key("Classifier/DiscriminantFunction", "*", "ClassId", T::Integer, kAny, kRequired, "", "", "MLinSVM",
          "a class element (any name): its class label", "in 0 ... NumClasses - 1, each one set"),
      key("Classifier/DiscriminantFunction/*", "b", "Value", T::Real, kAny, kRequired, "", "", "MLinSVM",
          "bias of the class's discriminant function"),
      key("Classifier/DiscriminantFunction/*", "w", "Elements", T::Integer, between(0, 10000000), kRequired, "",
          "", "MLinSVM", "model dimension d (read from the first class)"),
      key("Classifier/DiscriminantFunction/*", "w", "", T::NumberList, kAny, kRequired, "", "", "MLinSVM",
          "weights of the class's discriminant function", "at least d values"),
      key("Classifier/Gaussians", "*", "Id", T::Integer, kAny, kOptional, "none", "", "not read",
          "a class element: its label, as the trainer writes it; the elements are taken in label order"),
      key("Classifier/Gaussians/*", "Gaussian", "Weight", T::Real, kAny, kRequired, "", "", "MGMM",
          "a mixture component of the class (class elements in label order): its weight"),
      key("Classifier/Gaussians/*/Gaussian", "mu", "Elements", T::Integer, between(0, 10000000), kRequired, "",
          "", "MGMM", "model dimension d (read from the first component)"),
      key("Classifier/Gaussians/*/Gaussian", "mu", "", T::NumberList, kAny, kRequired, "", "", "MGMM",
          "component mean", "at least d values"),
      key("Classifier/Gaussians/*/Gaussian", "cov", "", T::NumberList, kAny, kRequired, "", "", "MGMM",
          "component variances (diagonal)", "at least d positive values"),

      key("Classifier/OpenSet", "Gamma", "Value", T::Real, above(0), kRequired, "", "", "open set",
          "kernel width of the open-set decision: exp(-Gamma x squared distance)"),
      key("Classifier/OpenSet", "Rho", "Value", T::Real, kAny, kRequired, "", "", "open set",
          "offset subtracted from the kernel sum"),
      key("Classifier/OpenSet", "Threshold", "Value", T::Real, kAny, kRequired, "", "", "open set",
          "trained threshold: an event whose decision value is below it is none of the classes"),
      key("Classifier/OpenSet", "PoolClass", "Value", T::Integer, kAny, kOptional, "none", "", "open set",
          "a class of the model that is the everyday sounds themselves: its events stay that class, never unknown",
          "in 0 ... NumClasses - 1"),
      key("Classifier/OpenSet", "EverydayTaken", "Value", T::Real, between(0, 1), kOptional, "none", "",
          "not read", "the trainer's estimate of the share of everyday sounds taken for a class at Threshold"),
      key("Classifier/OpenSet/EverydayCurve", "Share", "", T::NumberList, kAny, kOptional, "none", "",
          "the teach panel", "the same estimate at the strictness steps the panel offers, rising"),
      key("Classifier/OpenSet/EverydayCurve", "Threshold", "", T::NumberList, kAny, kOptional, "none", "",
          "the teach panel", "the threshold of each step, falling", "as many values as Share"),
      key("Classifier/OpenSet", "SupportVectors", "Elements", T::Integer, between(1, 10000000), kRequired, "",
          "", "open set", "open-set dimension D: the first D features"),
      key("Classifier/OpenSet/SupportVectors", "*", "Coef", T::Real, kAny, kRequired, "", "", "open set",
          "a support vector (any element name, at least one): its weight"),
      key("Classifier/OpenSet/SupportVectors", "*", "", T::NumberList, kAny, kRequired, "", "", "open set",
          "the support vector, normalised", "at least D values"),
      key("Classifier/OpenSet/Normalization", "mu", "", T::NumberList, kAny, kRequired, "", "", "open set",
          "feature means of the pool the decision was trained against", "at least D values"),
      key("Classifier/OpenSet/Normalization", "invStd", "", T::NumberList, kAny, kRequired, "", "", "open set",
          "their inverse standard deviations", "as mu"),
      key("OpenSet", "Threshold", "Value", T::Real, kAny, kOptional, "the model's", "", "open set",
          "moves the open-set threshold: higher rejects more, lower takes more for a class"),

      // Outputs.
      exact(key("Mqtt", "Host", "Value", T::Text, kAny, kRequired, "", "", kOutputs, "the broker's host name")),
      exact(key("Mqtt", "Port", "Value", T::Integer, between(1, 65535), kOptional, "1883", "", kOutputs,
          "the broker's port")),
      exact(key("Mqtt", "TopicPrefix", "Value", T::Text, kAny, kOptional, "soundclassifier/<hostname>", "", kOutputs,
          "prefix of every topic", "no + or #")),
      exact(key("Mqtt", "Username", "Value", T::Text, kAny, kOptional, "none", "", kOutputs, "user name at the broker")),
      exact(key("Mqtt", "PasswordFile", "Value", T::Text, kAny, kOptional, "none", "", kOutputs,
          "file whose first line is the password (never printed)")),
      exact(key("Mqtt", "Tls", "Value", T::Flag, kFlag, kOptional, "0", "", kOutputs, "connect through TLS")),
      exact(key("Mqtt", "CaFile", "Value", T::Text, kAny, kOptional, "none", "", kOutputs,
          "certificate authority file for TLS")),
      exact(key("Mqtt", "HoldSeconds", "Value", T::Real, between(0, 86400), kOptional, "2", "s", kOutputs,
          "a class's topic says OFF this long after its event's ON")),
      exact(key("EventLog", "Folder", "Value", T::Text, kAny, kOptional, "$XDG_DATA_HOME/soundclassifier/events", "",
          kOutputs, "folder of the daily JSON-lines files")),
      exact(key("EventLog", "SaveClips", "Value", T::Flag, kFlag, kOptional, "0", "", kOutputs,
          "also save every event's samples as a WAV file")),
  };
  // The three spectral descriptors share their keys; the table points into
  // these texts for the program's whole life.
  static const std::vector<std::pair<std::string, std::string>> descriptors = {
      {"MCentroid", "spectral centroid"}, {"MFlux", "spectral flux"}, {"MSR", "roll-off bin"}};
  // The table keeps only const char* into these strings. A deque's emplace_back never moves
  // existing elements, and the static keeps them alive after makeTable returns.
  static std::deque<std::string> texts;  // grows without moving its strings
  // Index of the first "Classifier" row, so the descriptor keys land after the other feature keys.
  // If there is no such row, the index equals the size and they are appended.
  std::size_t at = static_cast<std::size_t>(
      std::find_if(table.begin(), table.end(), [](const ParamEntry& p) { return std::strcmp(p.section, "Classifier") == 0; }) -
      table.begin());
  // at advances past each inserted group, giving MCentroid, MFlux and MSR in that order, each with
  // Mean, Var and Poly.
  for (const auto& [name, measure] : descriptors) {
    // For example, "FeatureExtractor/MCentroid", which is then the section path the readers match.
    const char* section = texts.emplace_back("FeatureExtractor/" + name).c_str();
    const char* mean = texts.emplace_back("output the mean of the per-frame " + measure).c_str();
    const std::vector<ParamEntry> keys = {
        key(section, "Mean", "Value", T::Flag, kFlag, kRequired, "", "", kFeatures, mean),
        key(section, "Var", "Value", T::Flag, kFlag, kRequired, "", "", kFeatures, "output its variance"),
        key(section, "Poly", "Value", T::Flag, kFlag, kRequired, "", "", kFeatures, "output its fitted slope",
            "needs 2 ... 8192 STFT frames per event")};
    table.insert(table.begin() + static_cast<std::ptrdiff_t>(at), keys.begin(), keys.end());
    at += keys.size();
  }
  return table;
}

// %.10g prints whole bounds without a fraction, for example 65535 as "65535" and 1e9 as
// "1000000000", and 0.5 as "0.5".
std::string formatNumber(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

bool sameName(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// root/"A/B"/key: the section path is walked one element at a time, so that
// a missing one is named as such.
XmlNode* sectionOf(XmlNode* root, const char* section) {
  XmlNode* node = root;
  const char* p = section;
  while (*p) {
    const char* end = std::strchr(p, '/');
    const std::string name = end ? std::string(p, end) : std::string(p);
    node = cfg::element(node, name.c_str());
    if (!end) break;
    p = end + 1;
  }
  return node;
}

// The element of a key below its section element, or null for an absent
// optional one.
XmlNode* find(XmlNode* sectionElement, const ParamEntry& entry) {
  if (!entry.required) return cfg::findElement(sectionElement, entry.key);
  return cfg::element(sectionElement, entry.key);
}

// The written value of an element that is present: a missing attribute is a
// fault even for an optional key.
const char* written(XmlNode* element, const ParamEntry& entry) {
  // An empty attribute means the value is the element's text, as for the number lists "mu" and
  // "w".
  return *entry.attribute ? cfg::attribute(element, entry.attribute) : cfg::text(element);
}

// "Value" and element text are called "value"; any other attribute is named in quotes, such as
// "\"ClassId\"".
std::string subject(const ParamEntry& entry) {
  return sameName(entry.attribute, "Value") || !*entry.attribute ? "value" : std::string("\"") + entry.attribute + "\"";
}

// rangeProblem starts its messages with "value "; for a named attribute that word is replaced. For
// example, ClassId 12000 becomes "\"ClassId\" 12000 must be between 0 and 9999", and substr(5)
// keeps the space after it.
void checkRange(XmlNode* element, const ParamEntry& entry, double v, const std::string& text) {
  const std::string problem = rangeProblem(entry, v, text);
  if (!problem.empty()) cfg::fail(element, problem.rfind("value ", 0) == 0 && subject(entry) != "value"
                                               ? subject(entry) + problem.substr(5)
                                               : problem);
}

// strtoll stops at the first non-digit, so a non-exact entry reads "12abc" as 12 and "" as 0. The
// message shows the parsed number, not the written text.
int integerFrom(XmlNode* element, const ParamEntry& entry) {
  const char* text = written(element, entry);
  // Wider than long on Windows, so that a value beyond int is told there too.
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (entry.exact && (end == text || *end != '\0'))
    cfg::fail(element, subject(entry) + " \"" + text + "\" must be a whole number");
  // The declared limits are tested before int's range, so a key limited inside int reports its own
  // limits first.
  checkRange(element, entry, static_cast<double>(v), std::to_string(v));
  if (v > INT_MAX) cfg::fail(element, subject(entry) + " " + std::to_string(v) + " is too large");
  if (v < INT_MIN) cfg::fail(element, subject(entry) + " " + std::to_string(v) + " is too small");
  return static_cast<int>(v);
}

// There is no whole-text check even for exact entries. The message quotes the text as written.
double realFrom(XmlNode* element, const ParamEntry& entry) {
  const char* text = written(element, entry);
  // Not std::strtod: the window's locale may write its decimal point as a comma.
  const double v = strtodC(text, nullptr);
  // inf or nan are refused only when the entry has a limit; a kAny real accepts them.
  checkRange(element, entry, v, text);
  return v;
}

// Throws logic_error, not ConfigError: it marks a reader called with a type the table does not
// declare for the key.
void expectType(const ParamEntry& entry, std::initializer_list<ParamType> types) {
  for (ParamType t : types)
    if (entry.type == t) return;
  throw std::logic_error(std::string("parameter ") + entry.section + "/" + entry.key + " read as another type");
}

// Type words of the reference; every enumerator has a case, and "" is returned only for a value
// outside them.
const char* typeName(ParamType t) {
  switch (t) {
    case ParamType::Integer: return "integer";
    case ParamType::Real: return "real";
    case ParamType::Flag: return "flag";
    case ParamType::Text: return "text";
    case ParamType::Colour: return "colour";
    case ParamType::NumberList: return "number list";
    case ParamType::Element: return "element";
  }
  return "";
}

// between(0, 1) gives "[0, 1]", fromBelow(0, 1) gives "[0, 1)", above(0) gives "> 0" and kAny
// gives "".
std::string rangeText(const ParamEntry& s) {
  if (s.hasMin && s.hasMax)
    return std::string(s.minOpen ? "(" : "[") + formatNumber(s.min) + ", " + formatNumber(s.max) +
           (s.maxOpen ? ")" : "]");
  if (s.hasMin) return (s.minOpen ? "> " : ">= ") + formatNumber(s.min);
  if (s.hasMax) return (s.maxOpen ? "< " : "<= ") + formatNumber(s.max);
  return "";
}

std::string where(const ParamEntry& s) {
  std::string path = s.key;
  if (*s.attribute && !sameName(s.attribute, "Value")) path += std::string(" @") + s.attribute;
  if (!*s.attribute && s.type != ParamType::Element) path += " (text)";
  const std::string section = s.section;
  const std::size_t slash = section.find('/');
  return slash == std::string::npos ? path : section.substr(slash + 1) + "/" + path;
}

// Text before the first slash: "Classifier/OpenSet" belongs to "Classifier", while the user
// section "OpenSet" stands on its own.
std::string topSection(const ParamEntry& s) {
  const std::string section = s.section;
  return section.substr(0, section.find('/'));
}

// Markdown: a default is code (it may hold <, $ or *).
std::string presence(const ParamEntry& s, bool optionalSection) {
  if (s.required) return optionalSection ? "required in the section" : "required";
  return std::string(s.defaultValue) == "none" ? "none" : "`" + std::string(s.defaultValue) + "`";
}

}  // namespace

// Built on the first call and kept for the program's life.
const std::vector<SectionSpec>& parameterSections() {
  static const std::vector<SectionSpec> sections = makeSections();
  return sections;
}

// Built once on first use. Function-local static initialisation also runs only once when several
// threads make the first call together.
const std::vector<ParamEntry>& parameterTable() {
  static const std::vector<ParamEntry> table = makeTable();
  return table;
}

// A linear search matching section, key and attribute exactly. An undeclared combination is a
// logic_error, since the reader's own arguments are wrong rather than the document.
const ParamEntry& parameterSpec(const char* section, const char* key, const char* attribute) {
  for (const ParamEntry& s : parameterTable())
    if (sameName(s.section, section) && sameName(s.key, key) && sameName(s.attribute, attribute)) return s;
  throw std::logic_error(std::string("parameter not declared: ") + section + "/" + key + " @" + attribute);
}

// Open bounds compare strictly. A NaN fails both comparisons, but for a limited real it is caught
// first by the finiteness check. For example, MinEventGap 75 gives "value 75 must be between 0 and
// 60", PreEmphasis 1 gives "value 1 must lie in [0, 1)" and Temperature 0 gives "value 0 must be
// above 0".
std::string rangeProblem(const ParamEntry& s, double v, const std::string& text) {
  const bool lowOk = !s.hasMin || (s.minOpen ? v > s.min : v >= s.min);
  const bool highOk = !s.hasMax || (s.maxOpen ? v < s.max : v <= s.max);
  // Only reals can be non-finite here; integers arrive already parsed into a whole number.
  if (s.type == ParamType::Real && !std::isfinite(v) && (s.hasMin || s.hasMax))
    return "value " + text + " must be a finite number " + (s.hasMin && s.hasMax ? "in " : "") + rangeText(s);
  if (lowOk && highOk) return "";
  if (s.hasMin && s.hasMax) {
    if (!s.minOpen && !s.maxOpen)
      return "value " + text + " must be between " + formatNumber(s.min) + " and " + formatNumber(s.max);
    return "value " + text + " must lie in " + rangeText(s);
  }
  if (s.hasMin)
    return "value " + text + (s.minOpen ? " must be above " : " must be at least ") + formatNumber(s.min);
  return "value " + text + (s.maxOpen ? " must be below " : " must be at most ") + formatNumber(s.max);
}

namespace param {

// An absent optional key yields its default text through atoi; for example, an absent Mqtt Port
// gives 1883.
int intIn(XmlNode* sectionElement, const char* section, const char* key, const char* attribute) {
  const ParamEntry& entry = parameterSpec(section, key, attribute);
  expectType(entry, {ParamType::Integer});
  XmlNode* e = find(sectionElement, entry);
  return e ? integerFrom(e, entry) : std::atoi(entry.defaultValue);
}

// An absent optional key yields its default through strtodC; for example, an absent Temperature
// gives 1.
double realIn(XmlNode* sectionElement, const char* section, const char* key, const char* attribute) {
  const ParamEntry& entry = parameterSpec(section, key, attribute);
  expectType(entry, {ParamType::Real});
  XmlNode* e = find(sectionElement, entry);
  return e ? realFrom(e, entry) : strtodC(entry.defaultValue, nullptr);
}

// An exact flag accepts only "0" or "1". A non-exact flag is true for any text whose leading
// number is non-zero, so "2" is true and "yes" is false.
bool flagIn(XmlNode* sectionElement, const char* section, const char* key, const char* attribute) {
  const ParamEntry& entry = parameterSpec(section, key, attribute);
  expectType(entry, {ParamType::Flag});
  XmlNode* e = find(sectionElement, entry);
  if (!e) return std::strtol(entry.defaultValue, nullptr, 10) != 0;
  const char* text = written(e, entry);
  if (entry.exact && std::strcmp(text, "0") != 0 && std::strcmp(text, "1") != 0)
    cfg::fail(e, subject(entry) + " \"" + text + "\" must be 0 or 1");
  return std::strtol(text, nullptr, 10) != 0;
}

// Only for optional keys, and it tests only that the element exists: a present element without its
// attribute still fails when it is read.
bool present(XmlNode* sectionElement, const char* section, const char* key, const char* attribute) {
  const ParamEntry& entry = parameterSpec(section, key, attribute);
  if (entry.required) throw std::logic_error(std::string("parameter ") + section + "/" + key + " is required");
  return cfg::findElement(sectionElement, entry.key) != nullptr;
}

// Returns null when the optional section is absent, so callers can skip it. A required or
// undeclared section name is a logic_error.
XmlNode* optionalSection(XmlNode* root, const char* section) {
  for (const SectionSpec& s : parameterSections())
    if (sameName(s.name, section)) {
      if (!s.optional) throw std::logic_error(std::string("section ") + section + " is required");
      return cfg::findElement(root, section);
    }
  throw std::logic_error(std::string("section not declared: ") + section);
}

// An absent optional key gives the default text exactly as the table holds it.
std::string textIn(XmlNode* sectionElement, const char* section, const char* key, const char* attribute) {
  const ParamEntry& entry = parameterSpec(section, key, attribute);
  expectType(entry, {ParamType::Text, ParamType::Colour, ParamType::NumberList});
  XmlNode* e = find(sectionElement, entry);
  return e ? written(e, entry) : entry.defaultValue;
}

// The section path is walked from root on every call, so a missing section element is named before
// the key.
int getInt(XmlNode* root, const char* section, const char* key, const char* attribute) {
  return intIn(sectionOf(root, section), section, key, attribute);
}

double getReal(XmlNode* root, const char* section, const char* key, const char* attribute) {
  return realIn(sectionOf(root, section), section, key, attribute);
}

bool getFlag(XmlNode* root, const char* section, const char* key, const char* attribute) {
  return flagIn(sectionOf(root, section), section, key, attribute);
}

std::string getText(XmlNode* root, const char* section, const char* key, const char* attribute) {
  return textIn(sectionOf(root, section), section, key, attribute);
}

// For an element already found, such as one child of a wildcard section. Required or optional does
// not matter here, and a missing attribute still fails in written().
int intOf(XmlNode* element, const char* section, const char* key, const char* attribute) {
  const ParamEntry& entry = parameterSpec(section, key, attribute);
  expectType(entry, {ParamType::Integer});
  return integerFrom(element, entry);
}

double realOf(XmlNode* element, const char* section, const char* key, const char* attribute) {
  const ParamEntry& entry = parameterSpec(section, key, attribute);
  expectType(entry, {ParamType::Real});
  return realFrom(element, entry);
}

std::string textOf(XmlNode* element, const char* section, const char* key, const char* attribute) {
  const ParamEntry& entry = parameterSpec(section, key, attribute);
  expectType(entry, {ParamType::Text, ParamType::Colour, ParamType::NumberList});
  return written(element, entry);
}

}  // namespace param

// All three keys are required, so any that is missing or below 1 throws here.
CaptureKeys readCaptureKeys(XmlNode* systemRoot) {
  CaptureKeys k{};
  k.nBlock = param::getInt(systemRoot, "AudioCapturing", "NBlock");
  k.fs = param::getInt(systemRoot, "AudioCapturing", "Fs");
  k.nEvent = param::getInt(systemRoot, "Event", "NEvent");
  return k;
}

// value < 1 is tested first, which also keeps the modulus away from zero. With NBlock 512, M 3
// fails because 512 % 3 != 0, and M 1024 fails because it exceeds 512.
void checkDividesNBlock(XmlNode* element, long value, int nBlock) {
  if (value < 1 || nBlock < value || nBlock % value != 0)
    cfg::fail(element, "must divide NBlock (" + std::to_string(nBlock) + ")");
}

// M is already at least 1 by its limits; its element is looked up again only so that a fault names
// it.
DisplayKeys readDisplayKeys(XmlNode* userRoot, int nBlock) {
  DisplayKeys k{};
  k.dispInterval = param::getReal(userRoot, "GraphicalUserInterface", "DispInterval");
  k.m = param::getInt(userRoot, "GraphicalUserInterface", "M");
  checkDividesNBlock(cfg::element(cfg::element(userRoot, "GraphicalUserInterface"), "M"), k.m, nBlock);
  return k;
}

// The name is an attribute of Audio, while the colour is an element below Audio with its own
// Value.
WaveformKeys readWaveformKeys(XmlNode* userRoot) {
  WaveformKeys k;
  k.name = param::getText(userRoot, "GraphicalUserInterface", "Audio", "Name");
  k.color = param::getText(userRoot, "GraphicalUserInterface/Audio", "Color");
  return k;
}

namespace {

// Markdown cells hold no pipe; the texts of the table have none, but keep it
// that way for whoever adds one.
std::string cell(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '|' ? std::string("\\|") : std::string(1, c);
  return out;
}

// Backslashes become \e, and hyphens become \- so that roff prints them as minus signs rather than
// hyphens. Text starting with '.' or '\'' would otherwise be read as a control line, so \& is put
// in front.
std::string roff(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

}  // namespace

// Gives each section a heading and a seven-column table; the whole key table is scanned once per
// section, keeping the rows whose top section matches.
std::string parameterMarkdown() {
  std::string md;
  for (const SectionSpec& section : parameterSections()) {
    md += "#### `" + std::string(section.name) + "` (" +
          (section.document == ParamDocument::User ? "user" : "system") + " document" +
          (section.optional ? ", optional section" : "") + "): " + section.meaning + "\n\n";
    md += "| key | type | range | default | unit | meaning | read by |\n";
    md += "| --- | --- | --- | --- | --- | --- | --- |\n";
    for (const ParamEntry& s : parameterTable()) {
      if (topSection(s) != section.name) continue;
      std::string range = rangeText(s);
      // The note follows the limits after "; ", or stands alone when there are no limits.
      if (*s.note) range += (range.empty() ? "" : "; ") + std::string(s.note);
      md += "| `" + cell(where(s)) + "` | " + typeName(s.type) + " | " + cell(range) + " | " + cell(presence(s, section.optional)) +
            " | " + s.unit + " | " + cell(s.meaning) + " | " + cell(s.readBy) + " |\n";
    }
    md += "\n";
  }
  return md;
}

// Starts with a "[PARAMETERS]" line, then one .SS subsection per section and one .TP item per key.
// Each item reads: path in bold, type, unit, limits and note, presence or default, and meaning.
std::string parameterManSection() {
  std::string man = "[PARAMETERS]\n";
  man += "Every key of the parameter documents: its element path below the section, type, limits, "
         "default (an optional key that is absent behaves as this) and meaning.\n";
  for (const SectionSpec& section : parameterSections()) {
    man += ".SS " + roff(section.name) + " (" + (section.document == ParamDocument::User ? "user" : "system") +
           " document" + (section.optional ? ", optional" : "") + ")\n";
    for (const ParamEntry& s : parameterTable()) {
      if (topSection(s) != section.name) continue;
      std::string range = rangeText(s);
      if (*s.note) range += (range.empty() ? "" : "; ") + std::string(s.note);
      man += ".TP\n.B " + roff(where(s)) + "\n" + roff(typeName(s.type));
      if (*s.unit) man += roff(std::string(", ") + s.unit);
      if (!range.empty()) man += roff(", " + range);
      // Optional keys show their default as written, for example ", default none" or ", default
      // 1883".
      man += roff(s.required ? (section.optional ? ", required in the section" : ", required")
                             : std::string(", default ") + s.defaultValue);
      man += ": " + roff(s.meaning) + ".\n";
    }
  }
  return man;
}

}  // namespace classification
