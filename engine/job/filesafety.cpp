// What a job refuses to open, so that it can neither hang its caller nor
// replace its own input: FIFOs and sockets, and an output that is one of the
// job's inputs (or an input that is one of its outputs) under any spelling:
// the same path, a path through "..", a symbolic or a hard link.
#include "engine/job/ffmpegjob.h"
#include "engine/job/transcodeutil.h"
#include "engine/services/unicodeprotocol.h"

using transcode::Sprintf;

namespace {

std::string SameFileRefusal(int output, const std::string& outputName, int input, const std::string& inputName) {
  return Sprintf("Output file #%d (%s) is the same file as input file #%d (%s)", output, outputName.c_str(), input,
                 inputName.c_str());
}

std::string InputName(const AVFormatContext* ic) {
  return LocalPathOfURL(UTF8ToString(ic->url));
}

}  // namespace

int TCustomFFmpeg::InputIndexOf(const TFileIdentity& file) const {
  for (int f = 0; f < Fnb_input_files && size_t(f) < Finput_files.size(); ++f) {
    const AVFormatContext* ic = Finput_files[size_t(f)] ? Finput_files[size_t(f)]->ctx : nullptr;
    if (ic && SameFile(FileIdentityOf(InputName(ic)), file)) return f;
  }
  return -1;
}

std::string TCustomFFmpeg::InputNameRefusal(const std::string& fileName) {
  if (std::string refusal = NotAFileOrDeviceRefusal(fileName); !refusal.empty()) return refusal;
  const TFileIdentity input = FileIdentityOf(LocalPathOfURL(FileNameToUTF8(fileName)));
  for (int k = 0; k < Fnb_output_files && size_t(k) < Foutput_files.size(); ++k) {
    const auto trace = FOutputTraces.find(Foutput_files[size_t(k)]);
    if (trace == FOutputTraces.end()) continue;
    if (SameFile(FileIdentityOf(trace->second.created.path), input))
      return SameFileRefusal(k, trace->second.name, Fnb_input_files, fileName);
  }
  return {};
}

std::string TCustomFFmpeg::OutputNameRefusal(const std::string& fileName, const std::string& url, int fileIndex) {
  if (std::string refusal = NotAFileOrDeviceRefusal(fileName); !refusal.empty()) return refusal;
  const int input = InputIndexOf(FileIdentityOf(LocalPathOfURL(url)));
  if (input < 0) return {};
  return SameFileRefusal(fileIndex, fileName, input, InputName(Finput_files[size_t(input)]->ctx));
}
