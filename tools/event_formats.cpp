/*
 * Turns events into lines of text in four output formats, and maps the format names, output files
 * and header lines. formatHeader and formatEvent must be called with the same format and open-set
 * setting so that each line's columns match the header. CSV and JSON carry the discriminant values
 * and the optional features. Audacity and Raven lines carry only the times, the name and the few
 * columns those programs read. The helpers in the unnamed namespace quote or flatten text so that
 * a name cannot break a column.
 */
#include "tools/event_formats.h"

#include "files/json.h"
#include "processing/event_sink.h"

#include <cctype>
#include <cstdio>

namespace classification {

namespace {

std::string csvField(const std::string& s) {
  // Quotes only when the field holds a comma, a quote or a line end, doubling the quotes inside:
  // a"b becomes "a""b".
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

template <typename T>
std::string csvNumbers(const T* values, int n) {
  std::string out;
  // Each value is preceded by a comma, so the result follows the previous column directly.
  for (int i = 0; i < n; ++i) out += "," + plainNumber(values[i]);
  return out;
}

// Tabs and line ends would break the tab-separated formats' columns.
std::string tabField(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '\t' || c == '\n' || c == '\r' ? ' ' : c;
  return out;
}

// Seconds with microsecond resolution, as both programs read them.
std::string seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f", s);
  return buf;
}

}  // namespace

bool parseEventFormat(const std::string& given, EventFormat& format) {
  std::string name = given;
  // The name is lowercased first, so "CSV" and "Csv" are both accepted.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name == "json") format = EventFormat::Json;
  else if (name == "csv") format = EventFormat::Csv;
  else if (name == "audacity") format = EventFormat::Audacity;
  else if (name == "raven") format = EventFormat::Raven;
  else return false;
  return true;
}

bool perFileFormat(EventFormat format) { return format == EventFormat::Audacity || format == EventFormat::Raven; }

std::string formatFileFor(EventFormat format, const std::string& input) {
  const size_t slash = input.find_last_of('/');
  const size_t dot = input.find_last_of('.');
  // Only a dot after the last '/' that does not start the file name ends the stem, so "x/a.wav"
  // gives "x/a.labels.txt". A dot in a directory name, as in "d.v/a", or right after the slash, as
  // in "x/.a", leaves the name whole.
  const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)
                               ? input.substr(0, dot)
                               : input;
  return stem + (format == EventFormat::Raven ? ".Table.1.selections.txt" : ".labels.txt");
}

std::string formatHeader(EventFormat format, int numClasses, int featureLength, bool withFeatures, bool openSet) {
  switch (format) {
    case EventFormat::Csv: {
      // One df column per class and one f column per feature, so numClasses and featureLength must
      // match those of the events written.
      std::string head = "file,index,header,firstBlock,onset,label,class";
      for (int c = 0; c < numClasses; ++c) head += ",df" + std::to_string(c);
      if (withFeatures)
        for (int f = 0; f < featureLength; ++f) head += ",f" + std::to_string(f);
      return head + ",score" + (openSet ? ",known,margin" : "") + "\n";
    }
    case EventFormat::Raven:
      return std::string("Selection\tView\tChannel\tBegin Time (s)\tEnd Time (s)\tLow Freq (Hz)\tHigh Freq (Hz)\tClass\t"
                         "Confidence") +
             (openSet ? "\tMargin" : "") + "\n";
    // JSON lines and Audacity label tracks have no header line.
    default:
      return "";
  }
}

std::string formatEvent(EventFormat format, const EventFields& e) {
  // In open-set mode an unknown event takes kUnknownClassName in every format.
  const std::string name = e.openSet && !e.known ? std::string(kUnknownClassName) : e.name;
  switch (format) {
    case EventFormat::Csv: {
      std::string text = csvField(e.file) + "," + std::to_string(e.index) + "," + std::to_string(e.header) + "," +
                         std::to_string(e.firstBlock) + "," + plainNumber(e.onset) + "," + std::to_string(e.label) +
                         "," + csvField(name) + csvNumbers(e.df, e.numClasses);
      if (e.features) text += csvNumbers(e.features, e.featureLength);
      text += "," + plainNumber(e.score);
      // known is written as 1 or 0, followed by the margin.
      if (e.openSet) text += std::string(e.known ? ",1," : ",0,") + plainNumber(e.margin);
      return text + "\n";
    }
    case EventFormat::Audacity: {
      // A label track has only the label for it.
      const std::string label = e.openSet && !e.known ? name + " (margin " + plainNumber(e.margin) + ")" : name;
      // Start and end times, from the onset and from the onset plus the duration, then the label.
      return seconds(e.onset) + "\t" + seconds(e.onset + e.duration) + "\t" + tabField(label) + "\n";
    }
    case EventFormat::Raven:
      // Selections count from 1 while index counts from 0; the frequency band spans 0 to half the
      // sample rate.
      return std::to_string(e.index + 1) + "\tSpectrogram 1\t1\t" + seconds(e.onset) + "\t" +
             seconds(e.onset + e.duration) + "\t0\t" + plainNumber(e.sampleRate / 2.0) + "\t" + tabField(name) +
             "\t" + plainNumber(e.score) + (e.openSet ? "\t" + plainNumber(e.margin) : "") + "\n";
    case EventFormat::Json:
    default: {
      // JSON keeps CSV's field order but adds the duration after the onset; the features key
      // appears only when features are given.
      std::string text = "{\"file\":" + jsonString(e.file) + ",\"index\":" + std::to_string(e.index) +
                         ",\"header\":" + std::to_string(e.header) + ",\"firstBlock\":" +
                         std::to_string(e.firstBlock) + ",\"onset\":" + jsonNumber(e.onset) +
                         ",\"duration\":" + jsonNumber(e.duration) + ",\"label\":" + std::to_string(e.label) + ",\"class\":" + jsonString(name) +
                         ",\"df\":" + jsonArray(e.df, e.numClasses);
      if (e.features) text += ",\"features\":" + jsonArray(e.features, e.featureLength);
      text += ",\"score\":" + jsonNumber(e.score);
      if (e.openSet) text += std::string(",\"known\":") + (e.known ? "true" : "false") + ",\"margin\":" + jsonNumber(e.margin);
      return text + "}\n";
    }
  }
}

}  // namespace classification
