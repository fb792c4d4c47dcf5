// Bindings of the media libraries. Nothing links FFmpeg: every entry point the
// engine calls is listed here once, bound at run time by the loader into one
// table per exporting library, and called as ff::avcodec.avcodec_open2(...).
// Members are declared with decltype(&::name), so the compiler checks each
// signature against the installed headers.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/avfft.h>
#include <libavcodec/bsf.h>
#include <libavdevice/avdevice.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/avstring.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

// Keep each list to the names the code calls; add a name where it is first used.
#define VQ_AVUTIL_FUNCS(X)            \
  X(av_get_token)                     \
  X(av_pix_fmt_get_chroma_sub_sample) \
  X(av_frame_copy_props)              \
  X(av_frame_move_ref)                \
  X(av_buffer_alloc)                  \
  X(av_buffer_pool_init)              \
  X(av_buffer_pool_get)               \
  X(av_buffer_pool_uninit)            \
  X(av_image_fill_linesizes)          \
  X(av_image_fill_plane_sizes)        \
  X(av_opt_set_bin)                   \
  X(av_int_list_length_for_size)      \
  X(av_get_picture_type_char)         \
  X(av_frame_ref)                     \
  X(av_frame_is_writable)             \
  X(av_frame_copy)                    \
  X(av_samples_fill_arrays)           \
  X(av_audio_fifo_write)              \
  X(av_audio_fifo_read)               \
  X(av_audio_fifo_size)               \
  X(av_compare_ts)                    \
  X(av_fast_malloc)                   \
  X(av_get_packed_sample_fmt)         \
  X(av_mallocz)                       \
  X(av_opt_copy)                      \
  X(av_opt_next)                      \
  X(av_opt_set_from_string)           \
  X(av_sample_fmt_is_planar)          \
  X(av_samples_set_silence)           \
  X(avutil_version)                   \
  X(av_log)                           \
  X(av_log_set_callback)              \
  X(av_log_default_callback)          \
  X(av_log_set_level)                 \
  X(av_log_get_level)                 \
  X(av_default_item_name)             \
  X(av_strerror)                      \
  X(av_frame_alloc)                   \
  X(av_frame_free)                    \
  X(av_frame_unref)                   \
  X(av_frame_get_buffer)              \
  X(av_frame_make_writable)           \
  X(av_channel_layout_default)        \
  X(av_channel_layout_uninit)         \
  X(av_channel_layout_copy)           \
  X(av_rescale_q)                     \
  X(av_parse_time)                    \
  X(av_parse_video_rate)              \
  X(av_parse_video_size)              \
  X(av_d2q)                           \
  X(av_get_pix_fmt)                   \
  X(av_get_pix_fmt_string)            \
  X(av_pix_fmt_desc_next)             \
  X(av_pix_fmt_desc_get_id)           \
  X(av_pix_fmt_desc_get)              \
  X(av_get_sample_fmt)                \
  X(av_get_sample_fmt_string)         \
  X(av_dict_set)                      \
  X(av_dict_free)                     \
  X(av_dict_copy)                     \
  X(av_opt_set_int)                   \
  X(av_opt_get_int)                   \
  X(av_reduce)                        \
  X(av_get_pix_fmt_name)              \
  X(av_channel_layout_from_mask)      \
  X(av_opt_find)                      \
  X(av_opt_set)                       \
  X(av_opt_get)                       \
  X(av_dict_get)                      \
  X(av_strdup)                        \
  X(av_free)                          \
  X(av_malloc)                        \
  X(av_image_check_size)              \
  X(av_image_get_buffer_size)         \
  X(av_image_fill_arrays)             \
  X(av_image_copy)                    \
  X(av_dict_count)                    \
  X(av_gcd)                           \
  X(av_realloc)                       \
  X(av_freep)                         \
  X(av_gettime_relative)              \
  X(av_audio_fifo_alloc)              \
  X(av_channel_layout_compare)        \
  X(av_display_rotation_get)          \
  X(av_channel_layout_describe)       \
  X(av_get_sample_fmt_name)           \
  X(av_get_bytes_per_sample)          \
  X(av_find_nearest_q_idx)            \
  X(av_audio_fifo_free)               \
  X(av_buffer_create)

#define VQ_SWRESAMPLE_FUNCS(X) \
  X(swr_set_compensation) \
  X(swr_alloc_set_opts2) \
  X(swr_init) \
  X(swr_set_matrix) \
  X(swr_convert) \
  X(swr_get_out_samples) \
  X(swresample_version)        \
  X(swr_free)

#define VQ_SWSCALE_FUNCS(X) \
  X(swscale_version)        \
  X(sws_get_class)          \
  X(sws_getContext)         \
  X(sws_freeContext)        \
  X(sws_getCachedContext)   \
  X(sws_scale)

#define VQ_AVCODEC_FUNCS(X)          \
  X(av_bsf_alloc)                    \
  X(av_bsf_init)                     \
  X(av_bsf_receive_packet)           \
  X(av_bsf_send_packet)              \
  X(av_packet_get_side_data)         \
  X(av_packet_make_refcounted)       \
  X(av_packet_ref)                   \
  X(av_new_packet)                   \
  X(avcodec_decode_subtitle2)        \
  X(avcodec_encode_subtitle)         \
  X(avcodec_flush_buffers)           \
  X(avsubtitle_free)                 \
  X(av_rdft_init)                    \
  X(av_rdft_calc)                    \
  X(av_rdft_end)                     \
  X(avcodec_version)                 \
  X(avcodec_find_encoder)            \
  X(avcodec_find_encoder_by_name)    \
  X(avcodec_get_name)                \
  X(avcodec_string)                  \
  X(avcodec_find_decoder)            \
  X(avcodec_find_decoder_by_name)    \
  X(av_packet_move_ref)              \
  X(avcodec_alloc_context3)          \
  X(avcodec_free_context)            \
  X(avcodec_open2)                   \
  X(avcodec_send_frame)              \
  X(avcodec_receive_packet)          \
  X(avcodec_send_packet)             \
  X(avcodec_receive_frame)           \
  X(avcodec_parameters_from_context) \
  X(avcodec_parameters_to_context)   \
  X(avcodec_parameters_copy)         \
  X(av_packet_alloc)                 \
  X(av_packet_free)                  \
  X(av_packet_unref)                 \
  X(av_packet_rescale_ts)            \
  X(av_codec_iterate)                \
  X(avcodec_get_class)               \
  X(av_bsf_free)                     \
  X(av_bsf_get_by_name)

#define VQ_AVFORMAT_FUNCS(X)        \
  X(av_pkt_dump_log2)               \
  X(av_sdp_create)                  \
  X(avformat_version)               \
  X(avformat_alloc_context)         \
  X(av_find_input_format)           \
  X(avio_size)                      \
  X(avio_open2)                     \
  X(avio_seek)                      \
  X(avformat_alloc_output_context2) \
  X(avformat_new_stream)            \
  X(av_codec_get_id)                \
  X(av_codec_get_tag)               \
  X(av_codec_get_tag2)              \
  X(avformat_query_codec)           \
  X(av_stream_get_side_data)        \
  X(av_stream_new_side_data)        \
  X(avformat_write_header)          \
  X(avformat_free_context)          \
  X(avformat_open_input)            \
  X(avformat_find_stream_info)      \
  X(avformat_close_input)           \
  X(av_interleaved_write_frame)     \
  X(av_write_trailer)               \
  X(av_read_frame)                  \
  X(avformat_seek_file)             \
  X(av_seek_frame)                  \
  X(avio_feof)                      \
  X(av_dump_format)                 \
  X(av_guess_codec)                 \
  X(av_filename_number_test)        \
  X(avio_enum_protocols)            \
  X(av_stream_get_codec_timebase)   \
  X(av_new_program)                 \
  X(av_program_add_stream_index)    \
  X(avio_open)                      \
  X(avio_closep)                    \
  X(av_muxer_iterate)               \
  X(av_demuxer_iterate)             \
  X(av_guess_format)                \
  X(avformat_get_class)             \
  X(avio_write)                     \
  X(av_find_best_stream)            \
  X(av_read_pause)                  \
  X(av_read_play)

#define VQ_AVFILTER_FUNCS(X) \
  X(avfilter_graph_alloc) \
  X(avfilter_get_by_name) \
  X(avfilter_graph_create_filter) \
  X(avfilter_link) \
  X(avfilter_inout_alloc) \
  X(avfilter_inout_free) \
  X(avfilter_graph_parse_ptr) \
  X(avfilter_graph_config) \
  X(av_buffersrc_add_frame_flags) \
  X(av_buffersink_get_frame) \
  X(av_buffersink_get_w) \
  X(av_buffersink_get_h) \
  X(av_buffersink_get_format) \
  X(av_buffersink_get_sample_aspect_ratio) \
  X(av_buffersink_get_time_base) \
  X(avfilter_version)        \
  X(avfilter_graph_free)

#define VQ_AVDEVICE_FUNCS(X) \
  X(avdevice_version)        \
  X(avdevice_register_all)

namespace ff {

#define VQ_BINDING_MEMBER(name) decltype(&::name) name = nullptr;
struct AvUtilTable { VQ_AVUTIL_FUNCS(VQ_BINDING_MEMBER) };
struct SwResampleTable { VQ_SWRESAMPLE_FUNCS(VQ_BINDING_MEMBER) };
struct SwScaleTable { VQ_SWSCALE_FUNCS(VQ_BINDING_MEMBER) };
struct AvCodecTable { VQ_AVCODEC_FUNCS(VQ_BINDING_MEMBER) };
struct AvFormatTable { VQ_AVFORMAT_FUNCS(VQ_BINDING_MEMBER) };
struct AvFilterTable { VQ_AVFILTER_FUNCS(VQ_BINDING_MEMBER) };
struct AvDeviceTable { VQ_AVDEVICE_FUNCS(VQ_BINDING_MEMBER) };
#undef VQ_BINDING_MEMBER

extern AvUtilTable avutil;
extern SwResampleTable swresample;
extern SwScaleTable swscale;
extern AvCodecTable avcodec;
extern AvFormatTable avformat;
extern AvFilterTable avfilter;
extern AvDeviceTable avdevice;

// Visits every member of a table as (name, reference to the pointer); the
// loader binds and clears tables through this.
#define VQ_VISIT_ENTRY(name) fn(#name, table.name);
template <typename Fn> void ForEachEntry(AvUtilTable& table, Fn&& fn) { VQ_AVUTIL_FUNCS(VQ_VISIT_ENTRY) }
template <typename Fn> void ForEachEntry(SwResampleTable& table, Fn&& fn) { VQ_SWRESAMPLE_FUNCS(VQ_VISIT_ENTRY) }
template <typename Fn> void ForEachEntry(SwScaleTable& table, Fn&& fn) { VQ_SWSCALE_FUNCS(VQ_VISIT_ENTRY) }
template <typename Fn> void ForEachEntry(AvCodecTable& table, Fn&& fn) { VQ_AVCODEC_FUNCS(VQ_VISIT_ENTRY) }
template <typename Fn> void ForEachEntry(AvFormatTable& table, Fn&& fn) { VQ_AVFORMAT_FUNCS(VQ_VISIT_ENTRY) }
template <typename Fn> void ForEachEntry(AvFilterTable& table, Fn&& fn) { VQ_AVFILTER_FUNCS(VQ_VISIT_ENTRY) }
template <typename Fn> void ForEachEntry(AvDeviceTable& table, Fn&& fn) { VQ_AVDEVICE_FUNCS(VQ_VISIT_ENTRY) }
#undef VQ_VISIT_ENTRY

}  // namespace ff
