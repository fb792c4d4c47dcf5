// The option text form: "name=value" lines, as the front end writes them into
// a record's ExtOptions or hands them to the text overloads of the encoder.
#pragma once

#include <string>
#include <vector>

struct TOptionLine {
  std::string Name;
  std::string Value;
};

// Trims the text, turns CR LF, CR and the literal "<CRLF>" into line breaks and
// splits each line at its first "=" (a line without one has an empty value).
// The value keeps its spaces. Blank lines are dropped: an empty name is never
// an option.
std::vector<TOptionLine> ParseOptionText(const std::string& text);

// ASCII lower case, for classifying option names (the job itself compares
// names exactly).
std::string LowerOptionName(const std::string& name);

// "name=value" lines joined by line feeds.
std::string JoinOptionLines(const std::vector<TOptionLine>& lines);
