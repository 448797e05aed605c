// The wrapper's sample path: conversion and delivery, end of stream and flushing.
#include <algorithm>
#include <cstddef>

#include "filter/pcm_wrapper_filter.h"

void PcmWrapperFilter::DeliverConverted_Locked(const BYTE* data, LONG n) noexcept {
  // A received sample larger than an output buffer goes out in pieces, each a sync point with
  // the remembered times and each a whole number of audio samples but for the last piece.
  // Failures downstream are not reported upstream; they end the delivery of this sample.
  // What a round needs is read from the filter again after each call rather than held across
  // them: one piece is the rule, and a held value costs a saved register.
  std::size_t left = static_cast<std::size_t>(n);
  for (;;) {
    XformOutputPin* output = OutputPin();
    if (FAILED(output->AcquireOutput(&outputSample, 1))) return;
    std::size_t piece = std::min(left, static_cast<std::size_t>(outputSample.size));
    if (piece < left) [[unlikely]] {
      piece -= piece % conversion.sampleBytes;
      if (piece == 0) {
        // An output buffer smaller than one audio sample can carry nothing of it.
        outputSample.Reset();
        return;
      }
    }
    conversion.convert(data, outputSample.data, piece);
    // Every piece a sync point with the remembered times; nothing else of the received sample
    // goes with it.
    const SampleStamp stamp{AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID,
                            lastStart, lastStop};
    if (output->Deliver(&outputSample, static_cast<LONG>(piece), stamp) != S_OK) return;
    left -= piece;
    if (left == 0) return;
    data += piece;
  }
}

HRESULT PcmWrapperFilter::HandleSample(IMediaSample* sample) noexcept {
  // Filled for this very sample by the input pin's Receive, under the same receive lock.
  const AM_SAMPLE2_PROPERTIES& props = InputPin()->SampleProps();
  XformOutputPin* output = OutputPin();
  // Other streams pass untouched, even after end of stream.
  if (props.dwStreamId != AM_STREAM_MEDIA) return output->Send(sample);
  // A type change that the input pin accepted takes effect with this very sample, whatever
  // becomes of the sample's data: the samples after it are of that type.
  if ((props.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && props.pMediaType) {
    if (PcmConversion taken = ConversionFor(*props.pMediaType)) conversion = taken;
  }
  if (endOfStreamSent) return S_FALSE;

  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data))) return S_FALSE;
  // The length a sample reports is not trusted beyond its buffer, whose size the input pin
  // has recorded for this sample already.
  LONG n = sample->GetActualDataLength();
  if (n > props.cbBuffer) n = props.cbBuffer;

  // Every media sample, also an empty one, may bring the times of the next outputs.
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
  if (sample->IsSyncPoint() == S_OK && timed) {
    lastStart = start;
    lastStop = stop;
  }
  // A sample without data is no reason for the upstream filter to stop sending.
  if (n <= 0) return S_OK;
  if (!data) return S_FALSE;
  DeliverConverted_Locked(data, n);
  return S_OK;
}

HRESULT PcmWrapperInputPin::Receive(IMediaSample* sample) noexcept {
  return ReceiveAs<PcmWrapperInputPin, PcmWrapperFilter>(sample);
}

HRESULT PcmWrapperFilter::HandleEndOfStream() noexcept {
  endOfStreamSent = TRUE;
  XformOutputPin* output = OutputPin();
  return output ? output->SendEndOfStream() : S_OK;
}

HRESULT PcmWrapperFilter::HandleEndFlush() noexcept {
  // Neither end of stream nor the remembered times change with a flush.
  XformOutputPin* output = OutputPin();
  return output ? output->SendEndFlush() : S_OK;
}

HRESULT PcmWrapperFilter::OnStreamStart() noexcept { return S_OK; }

HRESULT PcmWrapperFilter::OnStreamStop() noexcept { return S_OK; }
