#include "engine/job/codeclist.h"

namespace {

template <typename TStream, typename CloseFn>
void CloseList(TCodecItemOf<TStream>*& head, CloseFn close) {
  while (head) {
    auto* item = head;
    head = item->Next;
    if (item->st) close(*item->st);
    delete item;
  }
}

void FreeCodecContext(AVCodecContext*& ctx) {
  if (ctx && ff::avcodec.avcodec_free_context) ff::avcodec.avcodec_free_context(&ctx);
}

}  // namespace

void CloseEncoderList(TEncoderItem*& head) {
  CloseList(head, [](TAVOutputStream& ost) {
    // A join clone shares its owner's context; the owner's node closes it.
    if (!ost.encoding_needed || ost.owner || !ost.enc_ctx) return;
    if (ff::avutil.av_freep) ff::avutil.av_freep(&ost.enc_ctx->stats_in);
    FreeCodecContext(ost.enc_ctx);
  });
}

void CloseDecoderList(TDecoderItem*& head) {
  CloseList(head, [](TAVInputStream& ist) {
    if (ist.decoding_needed) FreeCodecContext(ist.dec_ctx);
  });
}

std::mutex& CodecLock() {
  static std::mutex lock;
  return lock;
}

std::mutex& PostHookLock() {
  static std::mutex lock;
  return lock;
}
