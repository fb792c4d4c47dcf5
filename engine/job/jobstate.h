// The state of one conversion job: the option fields with their defaults, the
// working values beside them, and the records of the job's files, streams and
// maps. Each job keeps all of it in its own object, so jobs run side by side.
//
// Tables are containers; the count beside each (Fnb_...) is the number of
// slots in use, the container may be larger. Records that own library objects
// are owned by their table slot: whoever frees one clears the slot, and the
// job's clean-up frees whatever is left.
#pragma once

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/binding/ffapi.h"
#include "engine/job/packetqueue.h"
#include "engine/picture/formatconverter.h"

class TPreviewer;       // the preview window; its owner supplies the deleter
struct TVideoFilterStages;  // the engine's filter stages of a chain (videofilterchain.h)
struct TVideoFilterStagesFree {
  void operator()(TVideoFilterStages* stages) const;
};
struct TFrameHookEntry; // head of the frame-hook plug-in chain

// One per input file.
struct TAVInputFile {
  TAVInputFile() = default;
  ~TAVInputFile();  // closes ctx
  TAVInputFile(const TAVInputFile&) = delete;
  TAVInputFile& operator=(const TAVInputFile&) = delete;

  AVFormatContext* ctx = nullptr;
  int eof_reached = 0;
  int ist_index = 0;
  int buffer_size = 0;
  int nb_streams = 0;
  // Packets read while probing, handed to the main loop before it reads on.
  TPacketQueue read_ahead;
};

// One per input stream.
struct TAVInputStream {
  TAVInputStream() = default;
  ~TAVInputStream();  // frees dec_ctx and filter_frame
  TAVInputStream(const TAVInputStream&) = delete;
  TAVInputStream& operator=(const TAVInputStream&) = delete;

  int file_index = 0;
  AVStream* st = nullptr;
  int discard = 0;
  int decoding_needed = 0;
  const AVCodec* dec = nullptr;
  AVCodecContext* dec_ctx = nullptr;  // owned
  // Packets counted per stream while probing, the basis of the automatic
  // stream choice.
  int64_t probe_frames = 0;
  int64_t sample_index = 0;
  int frame_number = 0;
  int64_t start = 0;
  int64_t next_pts = 0;
  int64_t pts = 0;
  // Microseconds taken out of this stream's times after a jump of its own.
  int64_t ts_shift = 0;
  // Where the stream's next packet is due (microseconds, after ts_shift): a
  // jump is measured against the packets, as the decoded clock trails them
  // by the pictures a decoder holds back.
  int64_t next_dts = AV_NOPTS_VALUE;
  // The last step ahead let through (microseconds, 0 for none) and where it
  // led: a step back by as much soon after was one damaged time stamp.
  int64_t step_ahead = 0;
  int64_t step_ahead_to = AV_NOPTS_VALUE;
  // Where the decoded sound has reached (microseconds): the end of the last
  // audio frame, before any the time of the first packet. A decoder on frame
  // threads hands a packet's samples out packets later, so the packet clock
  // runs ahead of it.
  int64_t sample_clock = AV_NOPTS_VALUE;
  // The time stamp the last audio frame came with (microseconds): the later
  // frames of a packet may repeat it.
  int64_t last_frame_stamp = AV_NOPTS_VALUE;
  int is_start = 0;
  int showed_multi_packet_warning = 0;
  int is_past_recording_time = 0;
  int decoder_flushed = 0;
  int used = 0;
  // Packets handed to the decoder during the run, and those it refused.
  int decoded_packets = 0;
  int decode_errors = 0;
  AVFrame* filter_frame = nullptr;  // owned
  int has_filter_frame = 0;
};

// One per output stream.
struct TAVOutputStream {
  TAVOutputStream() = default;
  // Frees what the record owns; a join-mode clone leaves its owner's
  // encoder context and bitstream filters alone.
  ~TAVOutputStream();
  TAVOutputStream(const TAVOutputStream&) = delete;
  TAVOutputStream& operator=(const TAVOutputStream&) = delete;

  int file_index = 0;
  int index = 0;
  int source_index = 0;
  AVStream* st = nullptr;
  int encoding_needed = 0;
  int frame_number = 0;
  TAVInputStream* sync_ist = nullptr;
  int64_t sync_opts = 0;
  AVBSFContext* bitstream_filters = nullptr;
  // The chain as given ("vbsf" and the like); the filter contexts are built
  // from it when the run starts.
  std::vector<std::string> bitstream_filter_names;
  const AVCodec* enc = nullptr;
  // Owned. For a stream copy a holder of the settings without a codec.
  AVCodecContext* enc_ctx = nullptr;
  bool stream_copy = false;
  float quality = 0;
  // Join mode: the slot-0 record whose stream, encoder context and bitstream
  // filters this clone uses; null for an owner.
  TAVOutputStream* owner = nullptr;
  int video_resample = 0;
  AVFrame* resample_frame = nullptr;
  SwsContext* img_resample_ctx = nullptr;
  int resample_height = 0;
  int resample_width = 0;
  AVPixelFormat resample_pix_fmt = AV_PIX_FMT_NONE;
  AVRational frame_rate{0, 0};
  float frame_aspect_ratio = 0;
  // A disc target's aspect left to the shape of the stream this one is made
  // from, chosen once the streams are mapped; the ratio flagged when that
  // shape tells nothing. Empty: nothing left to choose.
  std::string unasked_disc_aspect;
  // Forced key frames: the times as given (microseconds), then rescaled into
  // the codec time base once it is known.
  std::vector<int64_t> forced_kf_times_us;
  std::vector<int64_t> forced_kf_pts;
  int forced_kf_count = 0;
  int forced_kf_index = 0;
  int audio_resample = 0;
  // Sample format, layout and rate conversion in one.
  SwrContext* resample = nullptr;
  AVSampleFormat resample_sample_fmt = AV_SAMPLE_FMT_NONE;
  int resample_channels = 0;
  int resample_sample_rate = 0;
  int reformat_pair = 0;
  AVAudioFifo* fifo = nullptr;
  FILE* logfile = nullptr;
  // The video filter chain: source and sink of the library graph, or, when
  // the chain names engine filters, the source of the first graph and the
  // sink of the last one, with the stages and later graphs in filter_stages.
  // Freed together by FreeVideoFilters.
  AVFilterContext* output_video_filter = nullptr;
  AVFilterContext* input_video_filter = nullptr;
  AVFrame* picref = nullptr;
  std::string avfilter;
  AVFilterGraph* graph = nullptr;
  std::unique_ptr<TVideoFilterStages, TVideoFilterStagesFree> filter_stages;
  int sws_flags = 0;
  // The picture last given to the video output (owned), repeated where the
  // output's clock must fill a gap and at the end for its own length; where
  // that length ends, in encoder ticks; the first picture's offset from its
  // tick, which the constant-rate clock keeps.
  AVFrame* last_picture = nullptr;
  double last_picture_end = 0;
  double sync_phase = 0;
  AVCodecID codec_id = AV_CODEC_ID_NONE;
  int show_fps = 0;
};

// Frees the stream's filter chain, stages and graphs, and clears its fields.
void FreeVideoFilters(TAVOutputStream& ost);

struct TAVStreamMap {
  int file_index = 0;
  int stream_index = 0;
  int sync_file_index = 0;
  int sync_stream_index = 0;
};

struct TAVMetaDataMap {
  int file_idx = 0;
  char type_ = 'g';  // 'g' global, 's' stream, 'c' chapter, 'p' program
  int index = 0;
};
// Output side first, then input side.
using TTAVMetaDataMap = std::array<TAVMetaDataMap, 2>;

struct TAVChapterMap {
  int in_file = 0;
  int out_file = 0;
};

struct TPostHookContext {
  std::unique_ptr<TFormatConverter> Converter;
  std::shared_ptr<TPreviewer> Previewer;  // created on demand
  int64_t preview_last_time = 0;
  int64_t preview_cur_time = 0;
  // The first picture is always delivered, whatever the clock reads.
  bool preview_delivered = false;
};

// Frees the preview window and clears the preview times; keeps the converter.
void ResetPostHookContext(TPostHookContext& context);

enum TPostHook : uint8_t { phPreview, phBitmap, phHBITMAP };
// Bit set of TPostHook.
using TPostHooks = uint8_t;
constexpr TPostHooks PostHookBit(TPostHook hook) { return TPostHooks(1u << hook); }

// Quantiser matrix given by option; each encoder context gets its own copy.
struct TQuantMatrix {
  bool set = false;
  std::array<uint16_t, 64> values{};
};

// Per media type: video, audio, data, subtitle (the library's order).
constexpr int kFrameLimitTypes = 4;

// The option fields and working values, with their defaults. The defaults
// hold whether or not the libraries are loaded yet.
struct TJobState {
  explicit TJobState(int maxFiles);

  // Files, streams and maps.
  int FMaxFiles;
  std::vector<std::unique_ptr<TAVInputFile>> Finput_files;
  std::vector<int64_t> Finput_files_ts_offset;               // FMaxFiles
  std::vector<std::vector<double>> Finput_files_ts_scale;    // FMaxFiles
  std::vector<const AVCodec*> Finput_codecs;
  int Fnb_input_files = 0;
  int Fnb_input_codecs = 0;
  std::vector<int> Fnb_input_files_ts_scale;                 // FMaxFiles
  std::vector<std::unique_ptr<TAVInputStream>> Finput_streams;
  int Fnb_input_streams = 0;
  // FMaxFiles; in join mode several slots share one container.
  std::vector<AVFormatContext*> Foutput_files;
  int Fnb_output_files = 0;
  std::vector<TAVStreamMap> Fstream_maps;
  int Fnb_stream_maps = 0;
  std::vector<TTAVMetaDataMap> Fmeta_data_maps;
  int Fnb_meta_data_maps = 0;
  int Fmetadata_global_autocopy = 1;
  int Fmetadata_streams_autocopy = 1;
  int Fmetadata_chapters_autocopy = 1;
  std::vector<TAVChapterMap> Fchapter_maps;
  int Fnb_chapter_maps = 0;
  std::vector<int> Fstreamid_map;
  int Fnb_streamid_map = 0;

  // Options for the next file or stream. Empty texts mean none.
  std::string Flast_asked_format;
  int Fframe_width = 0;
  int Fframe_height = 0;
  float Fframe_aspect_ratio = 0;
  // The next video stream's unasked disc aspect (TAVOutputStream::unasked_disc_aspect).
  std::string Funasked_disc_aspect;
  AVPixelFormat Fframe_pix_fmt = AV_PIX_FMT_NONE;
  int Fframe_bits_per_raw_sample = 0;
  AVSampleFormat Faudio_sample_fmt = AV_SAMPLE_FMT_NONE;
  std::array<int, kFrameLimitTypes> Fmax_frames{INT_MAX, INT_MAX, INT_MAX, INT_MAX};
  AVRational Fframe_rate{0, 0};
  float Fvideo_qscale = 0;
  TQuantMatrix Fintra_matrix;
  TQuantMatrix Finter_matrix;
  std::string Fvideo_rc_override_string;
  bool Fvideo_disable = false;
  int Fvideo_discard = 0;
  std::string Fvideo_codec_name;
  uint32_t Fvideo_codec_tag = 0;
  std::string Fvideo_language;
  bool Fsame_quality = false;
  bool Fdo_deinterlace = false;
  int Ftop_field_first = -1;
  int Fme_threshold = 0;
  int Fintra_dc_precision = 8;
  bool Floop_input = false;
  int Floop_output = -1;
  bool Fqp_hist = false;
  std::string Fvfilters;
  bool FEnableFilter = false;
  bool Fintra_only = false;
  int Faudio_sample_rate = 0;
  float Faudio_qscale = -99999.0f;
  bool Faudio_disable = false;
  int Faudio_channels = 0;
  std::string Faudio_codec_name;
  uint32_t Faudio_codec_tag = 0;
  std::string Faudio_language;
  bool Fsubtitle_disable = false;
  std::string Fsubtitle_codec_name;
  std::string Fsubtitle_language;
  uint32_t Fsubtitle_codec_tag = 0;
  bool Fdata_disable = false;
  std::string Fdata_codec_name;
  uint32_t Fdata_codec_tag = 0;
  float Fmux_preload = 0.5f;
  float Fmux_max_delay = 0.7f;
  int64_t Frecording_time = INT64_MAX;
  int64_t Fstart_time = 0;
  int64_t Frecording_timestamp = 0;
  int64_t Finput_ts_offset = 0;
  AVDictionary* Fmetadata = nullptr;  // owned

  // Run-wide options and working values.
  bool Fdo_hex_dump = false;
  bool Fdo_pkt_dump = false;
  bool Fdo_psnr = false;
  int Fdo_pass = 0;
  std::string Fpass_logfilename_prefix;
  int Faudio_stream_copy = 0;
  int Fvideo_stream_copy = 0;
  int Fsubtitle_stream_copy = 0;
  int Fdata_stream_copy = 0;
  int Fvideo_sync_method = -1;
  int Faudio_sync_method = 0;
  float Faudio_drift_threshold = 0.1f;
  bool Fcopy_ts = false;
  bool Fcopy_tb = false;
  bool Fopt_shortest = false;
  std::string Fvstats_filename;
  FILE* Fvstats_file = nullptr;  // owned
  int Fopt_programid = 0;
  int Fcopy_initial_nonkeyframes = 0;
  bool Frate_emu = false;
  int Fvideo_channel = 0;
  std::string Fvideo_standard;
  int Faudio_volume = 256;
  bool Fexit_on_error = false;
  bool Fusing_vhook = false;
  int Fverbose = 1;
  // 0: the libraries choose (frame and slice threads over the machine's cores).
  int Fthread_count = 0;
  int64_t Fvideo_size = 0;
  int64_t Faudio_size = 0;
  int64_t Fextra_size = 0;
  int Fnb_frames_dup = 0;
  int Fnb_frames_drop = 0;
  bool FShowDupOrDrop = false;
  bool Finput_sync = false;
  int64_t Flimit_filesize = 0;
  bool Fforce_fps = false;
  std::string Fforced_key_frames;
  float Fdts_delta_threshold = 10.0f;
  int64_t Ftimer_start = 0;
  // Audio work buffers (library allocator, owned).
  uint8_t* Faudio_buf = nullptr;
  uint8_t* Faudio_out = nullptr;
  uint32_t Fallocated_audio_out_size = 0;
  uint32_t Fallocated_audio_buf_size = 0;
  uint8_t* Finput_tmp = nullptr;
  int16_t* Fsamples = nullptr;
  uint32_t Fsamples_size = 0;
  // Bitstream filter names for the next stream of each type.
  std::vector<std::string> Fvideo_bitstream_filters;
  std::vector<std::string> Faudio_bitstream_filters;
  std::vector<std::string> Fsubtitle_bitstream_filters;
  std::vector<std::vector<std::unique_ptr<TAVOutputStream>>> Foutput_streams_for_file;  // FMaxFiles
  std::vector<int> Fnb_output_streams_for_file;                                         // FMaxFiles
  int Fbit_buffer_size = 262144;
  uint8_t* Fbit_buffer = nullptr;  // library allocator, owned
};
