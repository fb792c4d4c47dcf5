// Preset files: text files of name=value lines, each applied as an option.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/job/ffmpegjob.h"
#include "engine/services/engineerror.h"
#include "engine/services/fileutils.h"

namespace {

// Blanks and control characters alike.
bool IsSpace(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The lines that carry options: CR LF, CR and LF each end one; comments and
// empty lines are dropped, the others trimmed.
std::vector<std::string> OptionLines(std::string_view text) {
  std::vector<std::string> lines;
  text = TrimSpace(text);
  while (!text.empty()) {
    const size_t end = text.find_first_of("\r\n");
    const std::string_view line = TrimSpace(text.substr(0, end));
    if (!line.empty() && line.front() != '#') lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    const size_t next = text.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1;
    text.remove_prefix(next);
  }
  return lines;
}

std::string SystemError(const std::string& fileName, int error) {
  return fileName + ": " + std::strerror(error);
}

// The whole file. Only regular files are read: a FIFO would wait for a
// writer, a device might never end.
std::string ReadWholeFile(const std::string& fileName) {
  struct stat info {};
  if (::stat(fileName.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) throw FFmpegException("Preset file \"" + fileName + "\" not found");
    throw FFmpegException(SystemError(fileName, errno));
  }
  if (S_ISDIR(info.st_mode)) throw FFmpegException(SystemError(fileName, EISDIR));
  if (!S_ISREG(info.st_mode)) {
    const std::string refusal = NotAFileOrDeviceRefusal(fileName);
    throw FFmpegException(refusal.empty() ? fileName + ": not a regular file" : refusal);
  }
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw FFmpegException(SystemError(fileName, errno));
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      throw FFmpegException(SystemError(fileName, error));
    }
    if (got == 0) break;
    text.append(buffer, size_t(got));
  }
  ::close(fd);
  return text;
}

bool IsCodecOption(const std::string& name) {
  for (const char* codec : {"acodec", "vcodec", "scodec", "dcodec"})
    if (::strcasecmp(name.c_str(), codec) == 0) return true;
  return false;
}

}  // namespace

void TCustomFFmpeg::LoadPresetFile(const std::string& name, const std::string& fileName) {
  if (name.empty() || fileName.empty()) return;
  EngineAssert(std::string_view("afsv").find(name[0]) != std::string_view::npos, "FFmpeg", "Assertion failure");

  for (const std::string& line : OptionLines(ReadWholeFile(fileName))) {
    const size_t equal = line.find('=');
    if (equal == std::string::npos || equal == 0 || equal + 1 == line.size())
      throw FFmpegException(fileName + ": Invalid syntax: \"" + line + "\"");
    const std::string option = line.substr(0, equal);
    const std::string value = line.substr(equal + 1);
    if (IsCodecOption(option)) {
      SetCodecName(option, value);
    } else if (!SetRoutedDefault(option, value) && HaltOnInvalidOption) {
      throw FFmpegException(LastOptionError + "\r\n" + fileName + ": Invalid option or argument: \"" + line +
                            "\", parsed as \"" + option + "\" = \"" + value + "\"");
    }
  }
}
