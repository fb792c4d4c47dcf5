#include "player/read/packetqueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/testmedia.h"

namespace vq::player {
namespace {

using namespace std::chrono_literals;

// Payloads whose release is counted, so a test sees each freed exactly once.
struct TPayloads {
  std::atomic<int> freed{0};

  static void Free(void* opaque, uint8_t* data) {
    ++static_cast<TPayloads*>(opaque)->freed;
    delete[] data;
  }
  // A packet owning size bytes; its first int is the tag.
  void Make(AVPacket* packet, int size, int tag = 0) {
    auto* data = new uint8_t[size + AV_INPUT_BUFFER_PADDING_SIZE]();
    if (size >= int(sizeof tag)) std::memcpy(data, &tag, sizeof tag);
    packet->buf = ff::avutil.av_buffer_create(data, size + AV_INPUT_BUFFER_PADDING_SIZE, &Free, this, 0);
    packet->data = data;
    packet->size = size;
  }
};

uint8_t kFlushText[] = "FLUSH";

// Public: the table's cases reach the fixture from outside.
class PlayerPacketQueue : public ::testing::Test {
 public:
  void SetUp() override {
    LoadMediaLibrariesForTest();
    flush.data = kFlushText;
    packet = ff::avcodec.av_packet_alloc();
  }
  void TearDown() override { ff::avcodec.av_packet_free(&packet); }

  void PutData(int size, int tag = 0) {
    AVPacket* p = ff::avcodec.av_packet_alloc();
    payloads.Make(p, size, tag);
    ASSERT_EQ(queue.Put(p, &flush), 0);
    // The queue took the payload: the caller's packet is blank.
    EXPECT_EQ(p->buf, nullptr);
    ff::avcodec.av_packet_free(&p);
  }

  TPayloads payloads;
  AVPacket flush{};
  AVPacket* packet = nullptr;
  TPacketQueue queue;
};

TEST_F(PlayerPacketQueue, CountsHandsOutAndReleasesEachPayloadOnce) {
  struct Case {
    const char* name;
    std::function<void(PlayerPacketQueue&)> run;
  };
  const Case cases[] = {
      {"sizes count payload plus 80",
       [](PlayerPacketQueue& t) {
         t.PutData(100);
         t.PutData(37);
         EXPECT_EQ(t.queue.Size(), 297);
         EXPECT_EQ(t.queue.NbPackets(), 2);
         ASSERT_EQ(t.queue.Get(t.packet, true), 1);
         EXPECT_EQ(t.packet->size, 100);
         EXPECT_EQ(t.queue.Size(), 117);
         ff::avcodec.av_packet_unref(t.packet);
         EXPECT_EQ(t.payloads.freed, 1);
       }},
      {"the flush packet keeps its pointer, counts 80 and owns nothing",
       [](PlayerPacketQueue& t) {
         AVPacket* flush = &t.flush;
         ASSERT_EQ(t.queue.Put(flush, flush), 0);
         EXPECT_EQ(t.flush.data, kFlushText);
         EXPECT_EQ(t.queue.Size(), 80);
         ASSERT_EQ(t.queue.Get(t.packet, true), 1);
         EXPECT_EQ(t.packet->data, kFlushText);
         EXPECT_EQ(t.packet->size, 0);
         ff::avcodec.av_packet_unref(t.packet);
         // A flushed copy releases nothing either.
         ASSERT_EQ(t.queue.Put(flush, flush), 0);
         t.queue.Flush();
         EXPECT_EQ(t.queue.Size(), 0);
       }},
      {"the empty end-of-input packet stays empty",
       [](PlayerPacketQueue& t) {
         AVPacket* empty = ff::avcodec.av_packet_alloc();
         empty->stream_index = 3;
         ASSERT_EQ(t.queue.Put(empty, &t.flush), 0);
         ff::avcodec.av_packet_free(&empty);
         EXPECT_EQ(t.queue.Size(), 80);
         ASSERT_EQ(t.queue.Get(t.packet, false), 1);
         EXPECT_EQ(t.packet->data, nullptr);
         EXPECT_EQ(t.packet->size, 0);
         EXPECT_EQ(t.packet->stream_index, 3);
       }},
      {"a packet without a buffer of its own is copied",
       [](PlayerPacketQueue& t) {
         uint8_t bytes[16] = {7};
         AVPacket* borrowed = ff::avcodec.av_packet_alloc();
         borrowed->data = bytes;
         borrowed->size = 16;
         ASSERT_EQ(t.queue.Put(borrowed, &t.flush), 0);
         ff::avcodec.av_packet_free(&borrowed);
         bytes[0] = 9;
         ASSERT_EQ(t.queue.Get(t.packet, false), 1);
         EXPECT_NE(t.packet->data, bytes);
         EXPECT_EQ(t.packet->data[0], 7);
       }},
      {"a non-blocking get on an empty queue leaves the packet alone",
       [](PlayerPacketQueue& t) {
         t.packet->stream_index = 42;
         EXPECT_EQ(t.queue.Get(t.packet, false), 0);
         EXPECT_EQ(t.packet->stream_index, 42);
       }},
      {"after a flush the queue is empty and every payload released",
       [](PlayerPacketQueue& t) {
         for (int i = 0; i < 5; ++i) t.PutData(10);
         t.queue.Flush();
         EXPECT_EQ(t.payloads.freed, 5);
         EXPECT_EQ(t.queue.Size(), 0);
         EXPECT_EQ(t.queue.NbPackets(), 0);
         EXPECT_EQ(t.queue.Get(t.packet, false), 0);
       }},
      {"an aborted queue hands out nothing and keeps what is put, for End",
       [](PlayerPacketQueue& t) {
         t.PutData(10);
         t.queue.Abort();
         EXPECT_EQ(t.queue.Get(t.packet, true), -1);
         EXPECT_EQ(t.queue.Get(t.packet, false), -1);
         t.PutData(20);
         EXPECT_EQ(t.queue.NbPackets(), 2);
         EXPECT_EQ(t.payloads.freed, 0);
         t.queue.End();
         EXPECT_EQ(t.payloads.freed, 2);
         // Init makes it usable again.
         t.queue.Init();
         t.PutData(30);
         EXPECT_EQ(t.queue.Get(t.packet, true), 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    payloads.freed = 0;
    queue.Init();
    c.run(*this);
    ff::avcodec.av_packet_unref(packet);
    queue.End();
  }
}

TEST_F(PlayerPacketQueue, BlockingGetWakesOnPutAndOnAbort) {
  for (const bool byAbort : {false, true}) {
    SCOPED_TRACE(byAbort ? "abort" : "put");
    queue.Init();
    std::atomic<int> result{2};
    std::thread reader([&] {
      AVPacket* p = ff::avcodec.av_packet_alloc();
      result = queue.Get(p, true);
      ff::avcodec.av_packet_free(&p);
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(result, 2) << "the get did not wait";
    if (byAbort)
      queue.Abort();
    else
      PutData(8);
    reader.join();
    EXPECT_EQ(result, byAbort ? -1 : 1);
    queue.End();
  }
  EXPECT_EQ(payloads.freed, 1);
}

TEST_F(PlayerPacketQueue, ManyProducersAndConsumersLoseAndDoubleNothing) {
  constexpr int kProducers = 4;
  constexpr int kConsumers = 2;
  constexpr int kPerProducer = 2500;
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        AVPacket* packet = ff::avcodec.av_packet_alloc();
        payloads.Make(packet, 8, p * kPerProducer + i);
        queue.Put(packet, &flush);
        ff::avcodec.av_packet_free(&packet);
      }
    });
  }
  std::mutex seenMutex;
  std::vector<int> seen;
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&] {
      AVPacket* packet = ff::avcodec.av_packet_alloc();
      while (queue.Get(packet, true) == 1) {
        int tag;
        std::memcpy(&tag, packet->data, sizeof tag);
        ff::avcodec.av_packet_unref(packet);
        std::lock_guard lock(seenMutex);
        seen.push_back(tag);
      }
      ff::avcodec.av_packet_free(&packet);
    });
  }
  for (int p = 0; p < kProducers; ++p) threads[p].join();
  while (queue.NbPackets() > 0) std::this_thread::sleep_for(1ms);
  queue.Abort();
  for (size_t c = kProducers; c < threads.size(); ++c) threads[c].join();
  queue.End();

  std::set<int> unique(seen.begin(), seen.end());
  EXPECT_EQ(seen.size(), size_t(kProducers * kPerProducer));
  EXPECT_EQ(unique.size(), seen.size());
  EXPECT_EQ(payloads.freed, kProducers * kPerProducer);
  EXPECT_EQ(queue.Size(), 0);
}

}  // namespace
}  // namespace vq::player
