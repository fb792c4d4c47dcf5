// The lists of a job's open codecs, so that whatever the conversion left open
// (after an exception, say) is closed at the end of the run. Every change and
// the final closing happen under CodecLock(), shared by all jobs.
#pragma once

#include <mutex>

#include "engine/job/jobstate.h"

// One node of a doubly linked list; new nodes go to the head.
template <typename TStream>
struct TCodecItemOf {
  TStream* st = nullptr;
  TCodecItemOf* Prev = nullptr;
  TCodecItemOf* Next = nullptr;
};
using TEncoderItem = TCodecItemOf<TAVOutputStream>;  // encoder list
using TDecoderItem = TCodecItemOf<TAVInputStream>;   // decoder list

template <typename TStream>
TCodecItemOf<TStream>* AddCodecItem(TCodecItemOf<TStream>*& head, TStream* st) {
  auto* item = new TCodecItemOf<TStream>{st, nullptr, head};
  if (head) head->Prev = item;
  head = item;
  return item;
}

// Unlinks and frees the node of that stream; nothing when there is none.
template <typename TStream>
void RemoveCodecItem(TCodecItemOf<TStream>*& head, TStream* st) {
  for (auto* item = head; item; item = item->Next) {
    if (item->st != st) continue;
    if (item->Prev) item->Prev->Next = item->Next;
    else head = item->Next;
    if (item->Next) item->Next->Prev = item->Prev;
    delete item;
    return;
  }
}

// Frees the encoder context (and its statistics text) of every listed stream
// that encodes, leaving its pointer null, and every node; head becomes null.
void CloseEncoderList(TEncoderItem*& head);
// The same for decoding input streams.
void CloseDecoderList(TDecoderItem*& head);

// Guards the codec lists of all jobs; held briefly, never across a wait for
// another thread.
std::mutex& CodecLock();
// Guards the preview outputs and their delivery.
std::mutex& PostHookLock();
