// The input of sample_stream_fuzzer: the connection, then a list of stream events for the
// wrapper's input pin. The seed maker writes inputs with the same definitions.
//
// The connection: the depth of the input type (a choice from kStreamDepths), the size of the
// upstream allocator's buffers (16 bits, 1 + value modulo kMostBufferBytes) and how many times
// larger the buffers of a second pool are (1 + a choice below 8): samples from that pool may be
// larger than an output buffer. Then each event is an opcode byte (modulo kCount) and its
// operands.
#pragma once

#include <cstdint>

#include "platform/result_codes.h"

inline constexpr std::uint16_t kStreamDepths[] = {8, 16, 24, 32};
inline constexpr unsigned kMostBufferBytes = 1024;

enum class StreamOp : std::uint8_t {
  kSample,  // flags, 16-bit length, [times], [stream id], [type choice], a 16-bit count
            // of data bytes given, those bytes (the rest of the length is a fixed pattern)
  kEndOfStream,
  kBeginFlush,
  kEndFlush,
  kNewSegment,  // start, stop (64 bits each), rate (a 16-bit count of hundredths)
  kStop,
  kPause,
  kDownstream,       // a choice of what downstream answers samples with (kDownstreamAnswers)
  kQueryAccept,      // a type choice: asked of the input pin, which must not change the stream
  kReceiveMultiple,  // a count (1 to 3), then that many samples, each written as for
                     // kSample but without the opcode
  kReconnect,        // a depth choice: stop, and connect the input again at that depth
  kCount
};

// Sample flags.
inline constexpr std::uint8_t kFromLargePool = 1;
inline constexpr std::uint8_t kTimed = 2;  // 64-bit start and stop follow
inline constexpr std::uint8_t kSyncPoint = 4;
inline constexpr std::uint8_t kDiscontinuity = 8;
inline constexpr std::uint8_t kPreroll = 16;
inline constexpr std::uint8_t kOtherStream = 32;  // a 32-bit stream identifier follows
inline constexpr std::uint8_t kTypeChange = 64;   // a type choice follows

// Types a sample or a query may carry: PCM at each depth the wrapper converts, then types it
// refuses.
enum class StreamType : std::uint8_t {
  kPcm8,
  kPcm16,
  kPcm24,
  kPcm32,
  kFloat,       // format tag 3
  kPcm12,       // a depth the wrapper does not convert
  kShortBlock,  // PCM with a format block shorter than the fields read
  kByteStream,  // the wrapper's own output type
  kCount
};

// What downstream answers a sample with.
inline constexpr HRESULT kDownstreamAnswers[] = {S_OK, S_FALSE, E_FAIL};
