// File names: UTF-8 throughout, and the "unicode:" form, which the engine
// recognises and opens as a plain file.
#pragma once

#include <string>

std::string FileNameToUTF8(const std::string& name);
std::string UTF8ToString(const char* text);
// The URL handed to the library for a name the user gave: "unicode:" names and
// existing local files whose first path piece holds a ":" become "file:" URLs.
std::string ResolveEngineURL(const std::string& name);
// Enters "unicode" in the engine's protocol registry (once per process).
void RegisterUnicodeProtocol();
