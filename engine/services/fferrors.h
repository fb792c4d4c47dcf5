// Library error codes as texts for the user and the log.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// name + ": " + the code's text; an unknown code gives "Error number %d occurred".
std::string PrintError(const std::string& name, int errorCode);

// The table behind PrintError: the library's tagged codes, negated errno
// numbers and negated WinSock codes.
constexpr std::size_t kErrorTextCount = 203;
// The code's text, or null when the table has no such code.
const char* ErrorText(int errorCode);
// Every code of the table, in table order.
std::vector<int> ErrorTextCodes();
