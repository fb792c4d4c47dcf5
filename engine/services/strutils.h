// Small text helpers: option texts are cut into tokens, sizes shown to users.
#pragma once

#include <cstdint>
#include <string>

// Returns the text before the first delimiter; with remove, text keeps what
// follows the delimiter. Without a delimiter (or with an empty one) returns
// the whole text and, with remove, empties it.
std::string FetchToken(std::string& text, const std::string& delim, bool remove);

// printf into a string of the exact size (the "C" numeric locale the process runs with).
std::string FormatStr(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "1.50 KB", "2.00 MB", "1.00 GB"; up to 1024 bytes (and below zero) "%d Byte".
std::string FormatFileSize(int64_t size, char decimalSeparator);
// The same with the user's decimal separator: the process runs with the "C"
// numeric locale, so the separator comes from the user's own locale.
std::string FormatFileSize(int64_t size);

// The decimal separator of the user's locale (LC_NUMERIC from the environment).
const std::string& UserDecimalSeparator();
