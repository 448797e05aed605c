// Conversion: one WAV file converted to big-endian PCM through a filter graph of its own, as a
// host program on the platform does it: the WAV source, the PCM wrapper (made by a
// WrapperMaker) and the file writer joined in a standin::FilterGraph, connected with
// ConnectDirect, the range sought through the wrapper's output pin (its seeking pass-through
// carries the positions to the source), run, awaited until every renderer completed, stopped.
//
// The writer keeps the output under a temporary name beside the target and renames it only at
// the end of the stream, so whatever stops a conversion early (a failure, a time-out, an
// interruption) leaves neither the output nor a temporary file; an existing file at the
// target is replaced only by a complete output.
//
// Checks, in order, each ending the conversion with its exit code (convert_settings.h) and a
// one-line problem: the input (unreadable 2, refused 3), the output (the input itself or a
// folder 4), the container's fit for the audio (3), the wrapper and the graph (5), the
// connections (a type the wrapper refuses 3, any other failure 5), the range (--start at or
// past the end 1), the run (an output that cannot be created 4, anything else 5), then the
// stream (a write failure 4, a read failure 2, anything else or the time-out 5).
//
// Threads: Run runs on the calling thread, which must have entered COM (CoInitializeEx); the
// graph's filters stream on threads of their own. `interruption` is read on that thread every
// poll (a tenth of a second): once it holds a signal number, the graph is stopped and the
// outcome says interrupted. The observer is called on the calling thread only.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "host/convert_settings.h"
#include "host/wrapper_maker.h"

// What a conversion says while it runs.
class ConversionObserver {
 public:
  // A line for --verbose.
  virtual void Note(const std::string& line) = 0;
  // A warning: the conversion goes on.
  virtual void Warning(const std::string& line) = 0;
  // The part of the range converted so far, from 0 to 1.
  virtual void Progress(double fraction) = 0;

 protected:
  ~ConversionObserver() = default;
};

struct ConversionOutcome {
  int exitCode = kConvertDone;
  HRESULT result = S_OK;  // the code behind a failure
  // "in.wav: not a RIFF/WAVE file": the file it concerns and what is wrong; empty on success.
  std::string problem;
};

class Conversion {
 public:
  // `maker` (prepared), `interruption` and `observer` outlive the conversion.
  Conversion(const ConversionRequest& request, WrapperMaker* maker,
             const std::atomic<int>* interruption, ConversionObserver* observer) noexcept;

  ConversionOutcome Run() noexcept;

 private:
  ConversionOutcome RunGraph();
  ConversionOutcome Fail(int exitCode, HRESULT result, const std::string& file,
                         const std::string& what) const;
  int Interrupted() const noexcept { return interruption->load(); }

  const ConversionRequest request;
  WrapperMaker* const maker;                   // not owned
  const std::atomic<int>* const interruption;  // not owned
  ConversionObserver* const observer;          // not owned
};

// One line about a failed file operation's code: "the folder does not exist", "permission
// denied", "the disk is full", ...; the code by name for any other.
std::string FileProblem(HRESULT hr);
