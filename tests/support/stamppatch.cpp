#include "tests/support/stamppatch.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

bool ReadAll(const std::string& path, Bytes& bytes, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in || bytes.empty()) {
    error = path + ": cannot read";
    return false;
  }
  return true;
}

bool WriteAll(const std::string& path, const Bytes& bytes, std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out.flush()) {
    error = path + ": cannot write";
    return false;
  }
  return true;
}

// A PES header's 33-bit stamp in its five bytes, marker bits kept.
int64_t ReadPesStamp(const uint8_t* p) {
  return (int64_t(p[0] >> 1) & 7) << 30 | int64_t(p[1]) << 22 | int64_t(p[2] >> 1) << 15 | int64_t(p[3]) << 7 |
         int64_t(p[4] >> 1);
}

void WritePesStamp(uint8_t* p, int64_t stamp) {
  p[0] = uint8_t((p[0] & 0xF1) | ((stamp >> 29) & 0x0E));
  p[1] = uint8_t(stamp >> 22);
  p[2] = uint8_t(((stamp >> 14) & 0xFE) | 1);
  p[3] = uint8_t(stamp >> 7);
  p[4] = uint8_t(((stamp << 1) & 0xFE) | 1);
}

// An EBML element: where its data starts and how long it is.
struct Element {
  uint32_t id = 0;
  size_t data = 0;
  size_t size = 0;
};

// A variable-length number at bytes[at]; the marker bit kept for ids.
std::optional<uint64_t> ReadVint(const Bytes& bytes, size_t& at, bool keepMarker) {
  if (at >= bytes.size() || bytes[at] == 0) return std::nullopt;
  int length = 1;
  while (!(bytes[at] & (0x80 >> (length - 1)))) ++length;
  if (at + size_t(length) > bytes.size()) return std::nullopt;
  uint64_t value = keepMarker ? bytes[at] : bytes[at] & (0xFF >> length);
  for (int i = 1; i < length; ++i) value = value << 8 | bytes[at + size_t(i)];
  at += size_t(length);
  return value;
}

std::optional<Element> ReadElement(const Bytes& bytes, size_t& at, size_t end) {
  const auto id = ReadVint(bytes, at, true);
  const auto size = ReadVint(bytes, at, false);
  if (!id || !size || *size > end - at) return std::nullopt;  // an unknown size too
  Element e{uint32_t(*id), at, size_t(*size)};
  at += e.size;
  return e;
}

uint64_t ReadUnsigned(const Bytes& bytes, const Element& e) {
  uint64_t value = 0;
  for (size_t i = 0; i < e.size; ++i) value = value << 8 | bytes[e.data + i];
  return value;
}

constexpr uint32_t kSegment = 0x18538067, kInfo = 0x1549A966, kTimecodeScale = 0x2AD7B1, kTracks = 0x1654AE6B,
                   kTrackEntry = 0xAE, kTrackNumber = 0xD7, kTrackType = 0x83, kCluster = 0x1F43B675,
                   kClusterTimecode = 0xE7, kSimpleBlock = 0xA3, kBlockGroup = 0xA0, kBlock = 0xA1;
constexpr uint64_t kAudioTrack = 2;

// An MP4 box: its type, where its header and data start, where it ends.
struct Box {
  uint32_t type = 0;
  size_t start = 0;  // of its header
  size_t data = 0;
  size_t end = 0;
};

uint32_t Be32(const Bytes& bytes, size_t at) {
  return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

// The 32-bit field at offset in the box's data, 0 past its end.
uint32_t Field(const Bytes& bytes, const Box& box, size_t offset) {
  return box.data + offset + 4 <= box.end ? Be32(bytes, box.data + offset) : 0;
}

void PutBe32(Bytes& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(value >> (24 - 8 * i));
}

constexpr uint32_t Fourcc(const char (&name)[5]) {
  return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 | uint32_t(uint8_t(name[2])) << 8 |
         uint8_t(name[3]);
}

// The boxes directly inside [from, end), 32-bit sizes only.
std::vector<Box> Boxes(const Bytes& bytes, size_t from, size_t end) {
  std::vector<Box> boxes;
  for (size_t p = from; p + 8 <= end;) {
    const size_t size = Be32(bytes, p);
    if (size < 8 || size > end - p) break;
    boxes.push_back({Be32(bytes, p + 4), p, p + 8, p + size});
    p += size;
  }
  return boxes;
}

std::optional<Box> Child(const Bytes& bytes, const Box& parent, uint32_t type) {
  for (const Box& b : Boxes(bytes, parent.data, parent.end))
    if (b.type == type) return b;
  return std::nullopt;
}

}  // namespace

int ShiftTransportStreamSoundStamp(const std::string& path, double at, double shift, std::string& error) {
  Bytes bytes;
  if (!ReadAll(path, bytes, error)) return 0;
  constexpr size_t kPacket = 188;
  for (size_t p = 0; p + kPacket <= bytes.size(); p += kPacket) {
    const uint8_t* ts = &bytes[p];
    if (ts[0] != 0x47 || !(ts[1] & 0x40) || !(ts[3] & 0x10)) continue;  // a PES starts in the payload
    size_t payload = 4;
    if (ts[3] & 0x20) payload += 1 + size_t(ts[4]);
    if (payload + 19 > kPacket) continue;  // room for both stamps
    uint8_t* pes = &bytes[p + payload];
    const bool sound = pes[0] == 0 && pes[1] == 0 && pes[2] == 1 && (pes[3] & 0xE0) == 0xC0;
    const int stamps = pes[7] >> 6;  // 2: PTS, 3: PTS and DTS
    if (!sound || stamps < 2 || ReadPesStamp(pes + 9) < std::llround(at * 90000)) continue;
    constexpr int64_t kWrap = int64_t(1) << 33;
    const int64_t by = std::llround(shift * 90000);
    WritePesStamp(pes + 9, ((ReadPesStamp(pes + 9) + by) % kWrap + kWrap) % kWrap);
    if (stamps == 3) WritePesStamp(pes + 14, ((ReadPesStamp(pes + 14) + by) % kWrap + kWrap) % kWrap);
    const int carried = (pes[4] << 8 | pes[5]) - 3 - pes[8];
    return WriteAll(path, bytes, error) ? carried : 0;
  }
  error = path + ": no sound PES stamped from " + std::to_string(at) + " s";
  return 0;
}

bool ShiftMatroskaSoundStamp(const std::string& path, double at, double shift, std::string& error) {
  Bytes bytes;
  if (!ReadAll(path, bytes, error)) return false;
  double scale = 1e-3;  // seconds a stamp counts
  std::optional<uint64_t> soundTrack;
  uint64_t clusterTime = 0;
  bool shifted = false;
  error = path + ": no sound block stamped from " + std::to_string(at) + " s";
  // A block's track number and its stamp in its cluster open its data.
  const auto visitBlock = [&](const Element& block) {
    size_t p = block.data;
    const auto number = ReadVint(bytes, p, false);
    if (!number || !soundTrack || *number != *soundTrack || p + 2 > block.data + block.size) return;
    const int relative = int16_t(uint16_t(bytes[p] << 8 | bytes[p + 1]));
    if (double(int64_t(clusterTime) + relative) * scale < at - scale / 2) return;
    const long moved = relative + std::lround(shift / scale);
    shifted = true;
    if (moved < INT16_MIN || moved > INT16_MAX) {
      error = path + ": the shift leaves the block's cluster";
      return;
    }
    bytes[p] = uint8_t(uint16_t(moved) >> 8);
    bytes[p + 1] = uint8_t(moved);
    error.clear();
  };
  const auto walk = [&](auto& self, size_t from, size_t end) -> void {
    for (size_t p = from; p < end && !shifted;) {
      const auto e = ReadElement(bytes, p, end);
      if (!e) return;
      switch (e->id) {
        case kSegment:
        case kInfo:
        case kTracks:
        case kCluster:
        case kBlockGroup:
          self(self, e->data, e->data + e->size);
          break;
        case kTimecodeScale:
          scale = double(ReadUnsigned(bytes, *e)) * 1e-9;
          break;
        case kTrackEntry: {
          uint64_t number = 0, type = 0;
          for (size_t q = e->data; q < e->data + e->size;) {
            const auto field = ReadElement(bytes, q, e->data + e->size);
            if (!field) break;
            if (field->id == kTrackNumber) number = ReadUnsigned(bytes, *field);
            if (field->id == kTrackType) type = ReadUnsigned(bytes, *field);
          }
          if (type == kAudioTrack && !soundTrack) soundTrack = number;
          break;
        }
        case kClusterTimecode:
          clusterTime = ReadUnsigned(bytes, *e);
          break;
        case kSimpleBlock:
        case kBlock:
          visitBlock(*e);
          break;
        default:
          break;
      }
    }
  };
  // The EBML header, then the segment.
  walk(walk, 0, bytes.size());
  return shifted && error.empty() && WriteAll(path, bytes, error);
}

bool ShiftMp4SoundStamp(const std::string& path, double at, double shift, std::string& error) {
  Bytes bytes;
  if (!ReadAll(path, bytes, error)) return false;
  const std::vector<Box> top = Boxes(bytes, 0, bytes.size());
  const auto moov = std::find_if(top.begin(), top.end(), [](const Box& b) { return b.type == Fourcc("moov"); });
  const auto mdat = std::find_if(top.begin(), top.end(), [](const Box& b) { return b.type == Fourcc("mdat"); });
  if (moov == top.end() || mdat == top.end() || moov->start < mdat->start || !(shift > 0)) {
    error = path + ": not an MP4 with its index after its samples, or no shift ahead";
    return false;
  }
  for (const Box& trak : Boxes(bytes, moov->data, moov->end)) {
    if (trak.type != Fourcc("trak")) continue;
    const Box none;
    const Box mdia = Child(bytes, trak, Fourcc("mdia")).value_or(none);
    if (Field(bytes, Child(bytes, mdia, Fourcc("hdlr")).value_or(none), 8) != Fourcc("soun")) continue;
    const Box mdhd = Child(bytes, mdia, Fourcc("mdhd")).value_or(none);
    const Box minf = Child(bytes, mdia, Fourcc("minf")).value_or(none);
    const Box stbl = Child(bytes, minf, Fourcc("stbl")).value_or(none);
    const Box stts = Child(bytes, stbl, Fourcc("stts")).value_or(none);
    const Box stsz = Child(bytes, stbl, Fourcc("stsz")).value_or(none);
    // Version 0 of the media header; no composition table yet.
    const uint32_t scale = Field(bytes, mdhd, 0) == 0 ? Field(bytes, mdhd, 12) : 0;
    if (scale == 0 || stts.end == 0 || stsz.end == 0 || Child(bytes, stbl, Fourcc("ctts"))) {
      error = path + ": the sound track's tables are not as the muxer writes them";
      return false;
    }
    // Where the edit list starts the presentation, in the track's units.
    double begin = 0;
    const Box elst = Child(bytes, Child(bytes, trak, Fourcc("edts")).value_or(none), Fourcc("elst")).value_or(none);
    if (Field(bytes, elst, 0) == 0)
      for (uint32_t i = 0, n = Field(bytes, elst, 4); i < n; ++i)
        if (const auto mediaTime = int32_t(Field(bytes, elst, 8 + 12 * size_t(i) + 4)); mediaTime >= 0) {
          begin = mediaTime;
          break;
        }
    const uint32_t samples = Field(bytes, stsz, 8);
    uint32_t index = 0;
    double time = 0;
    const auto before = [&] { return (time - begin) / scale < at; };
    for (uint32_t e = 0, n = Field(bytes, stts, 4); e < n && before(); ++e) {
      const uint32_t count = Field(bytes, stts, 8 + 8 * size_t(e)), delta = Field(bytes, stts, 12 + 8 * size_t(e));
      for (uint32_t i = 0; i < count && before(); ++i, ++index) time += delta;
    }
    if (before() || index + 1 >= samples) {
      error = path + ": no sound sample from " + std::to_string(at) + " s";
      return false;
    }
    // Every sample presented at its decoding time but the one.
    const uint32_t entries[3][2] = {{index, 0}, {1, uint32_t(std::lround(shift * scale))}, {samples - index - 1, 0}};
    Bytes ctts(16);
    PutBe32(ctts, 4, Fourcc("ctts"));
    uint32_t count = 0;
    for (const auto& entry : entries) {
      if (entry[0] == 0) continue;
      ctts.resize(ctts.size() + 8);
      PutBe32(ctts, ctts.size() - 8, entry[0]);
      PutBe32(ctts, ctts.size() - 4, entry[1]);
      ++count;
    }
    PutBe32(ctts, 0, uint32_t(ctts.size()));
    PutBe32(ctts, 12, count);
    // The table closes the sample table; every box around it grows by it.
    for (const Box* outer : {&*moov, &trak, &mdia, &minf, &stbl})
      PutBe32(bytes, outer->start, Be32(bytes, outer->start) + uint32_t(ctts.size()));
    bytes.insert(bytes.begin() + std::ptrdiff_t(stbl.end), ctts.begin(), ctts.end());
    return WriteAll(path, bytes, error);
  }
  error = path + ": no sound track";
  return false;
}
