// The device viewer's end of a camera session: the partner's mobile device announces its
// camera stream ("A": u32 width, u32 height), sends each VP8-coded picture in chunks ("B":
// a last-chunk byte, then chunk bytes) and probes the link ("#" 0). The session answers the
// probes, builds a decoder for every announced size, joins the chunks of a picture, decodes it
// on its last chunk and hands the picture to the window; it acknowledges every message with
// one ECNPacket (not the device's own acknowledgements, type 13, nor type 64), a probe's reply
// going out before the probe's acknowledgement. The window's pause and sketch messages go out
// through the same queue. Nothing is counted for congestion control, and no probe is started.
//
// What the device sends is checked before use: a message too short for its fields is dropped
// (Warning) and still acknowledged; a stream size outside 1..4096 per side builds no decoder
// and is not announced; a chunk that arrives without a decoder or would overflow the
// collection buffer drops the picture being collected (one Warning per picture).
//
// Threads:
// - The channel reader: OnPacket, and with it the decoder and both listener calls.
// - The window thread (and the session itself): QueuePacket.
// - The send thread (inside the crash guard, "DeviceReceiverSession") hands every queued
//   message to the tunnel, in order.
//
// Call order: construct (the send thread starts) → the reader hands over messages → the
// reader has ended → Stop (returns at once; messages still queued are not sent and are freed)
// → destroy. The tunnel and the listener outlive the session's thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "codec/Vp8DecoderContext.h"
#include "core/BlockingQueue.h"
#include "session/DeviceReceiverSessionListener.h"
#include "session/Packet.h"
#include "session/RateMeter.h"
#include "session/Tunnel.h"

namespace torvix {

class DeviceReceiverSession final : public ITunnelIncoming {
 public:
  DeviceReceiverSession(DeviceReceiverSessionListener& listener, ITunnelOutgoing& tunnel);
  ~DeviceReceiverSession();
  DeviceReceiverSession(const DeviceReceiverSession&) = delete;
  DeviceReceiverSession& operator=(const DeviceReceiverSession&) = delete;

  // Channel reader: one whole message from the device, type byte first.
  void OnPacket(const uint8_t* message, size_t length) override;

  // Any thread: queues one serialised message for the send thread; the session owns it from
  // now on. Not counted.
  void QueuePacket(QueuedMessage message);

  // Ends and joins the send thread. Idempotent.
  void Stop();

  // The meter stays in its initial state: this end starts no probes and counts nothing.
  RateMeter& Meter() { return meter_; }

 private:
  void OnKeepAlive(const uint8_t* message, size_t length);
  void OnStreamSize(const uint8_t* message, size_t length);
  void OnChunk(const uint8_t* message, size_t length);
  void DropPicture(const char* why);

  void SendThread();

  DeviceReceiverSessionListener& listener_;
  ITunnelOutgoing& tunnel_;
  RateMeter meter_;
  BlockingQueue<QueuedMessage> outgoing_;
  std::atomic<bool> stop_{false};

  // Channel reader only.
  Vp8DecoderContext decoder_;
  bool streamStarted_ = false;  // the decoder was built for the last announced size
  int32_t width_ = 0;
  int32_t height_ = 0;
  bool droppingPicture_ = false;  // the picture being collected lost a chunk
  bool decodeFailureLogged_ = false;  // once per stream

  std::thread sendThread_;
};

}  // namespace torvix
