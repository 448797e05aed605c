#include "host/conversion_batch.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "host/output_place.h"
#include "platform/com_runtime.h"

namespace {

// Tells one conversion's news to the console, as that input's.
class ItemObserver final : public ConversionObserver {
 public:
  ItemObserver(ProgressConsole* console, std::size_t item) noexcept
      : console(console), item(item) {}
  void Note(const std::string& line) override { console->Note(line); }
  void Warning(const std::string& line) override { console->Warning(line); }
  void Progress(double fraction) override { console->Progress(item, fraction); }

 private:
  ProgressConsole* const console;  // not owned
  const std::size_t item;
};

// What stops request `i` before anything is written: its output is another input of the run,
// or an earlier request's output. Empty for nothing. `inputsAt` lists the requests of each
// input identity (Key), `firstOutput` the first request of each output identity.
std::string Clash(const std::vector<ConversionRequest>& requests,
                  const std::unordered_multimap<std::string, std::size_t>& inputsAt,
                  const std::unordered_map<std::string, std::size_t>& firstOutput,
                  const std::string& output, std::size_t i) {
  const ConversionRequest& request = requests[i];
  std::size_t other = requests.size();
  const auto [from, to] = inputsAt.equal_range(output);
  // Its own input is the conversion's to refuse, in its own words; the first other in the list
  // is named.
  for (auto it = from; it != to; ++it) {
    if (it->second != i) other = std::min(other, it->second);
  }
  if (other < requests.size()) {
    return request.output + ": is " + requests[other].input + ", an input of this run; " +
           request.input + " not converted";
  }
  const std::size_t first = firstOutput.at(output);
  if (first < i) {
    return request.output + ": is also the output of " + requests[first].input + "; " +
           request.input + " not converted";
  }
  return {};
}

// Each input weighs its size on the progress line, an empty or missing one a byte.
std::vector<double> Weights(const std::vector<ConversionRequest>& requests) {
  std::vector<double> weights;
  for (const ConversionRequest& request : requests) {
    struct stat status {};
    const bool sized = request.input != "-" && stat(request.input.c_str(), &status) == 0 &&
                       S_ISREG(status.st_mode) && status.st_size > 0;
    weights.push_back(sized ? static_cast<double>(status.st_size) : 1.0);
  }
  return weights;
}

}  // namespace

unsigned AvailableProcessors() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the processors the calling thread may run on: 2 for a thread confined to 2 of 16. The
  // fallback may report 0 for unknown, hence the minimum of 1.
  if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
  return std::max(std::thread::hardware_concurrency(), 1u);
}

BatchOutcome RunConversions(const std::vector<ConversionRequest>& requests, unsigned jobs,
                            WrapperMaker* maker, const std::atomic<int>* interruption,
                            ProgressConsole* console) {
  BatchOutcome batch;
  batch.outcomes.resize(requests.size());
  std::vector<bool> refused(requests.size(), false);
  // Looked up by identity, so that a batch of thousands compares each name once.
  std::unordered_multimap<std::string, std::size_t> inputsAt;
  std::unordered_map<std::string, std::size_t> firstOutput;
  std::vector<std::string> outputs;
  // Found once: each conversion and its writer go where this check looked. A place that
  // cannot be found is the conversion's to report (null).
  std::vector<OutputPlace> places(requests.size());
  std::vector<bool> found(requests.size(), false);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    inputsAt.emplace(InputIdentity(requests[i].input).Key(), i);
    found[i] = SUCCEEDED(FindOutputPlace(requests[i].output, &places[i]));
    outputs.push_back(OutputIdentity(places[i]).Key());
    firstOutput.emplace(outputs.back(), i);
  }
  for (std::size_t i = 0; i < requests.size(); ++i) {
    std::string clash = Clash(requests, inputsAt, firstOutput, outputs[i], i);
    if (clash.empty()) continue;
    ConversionOutcome& outcome = batch.outcomes[i];
    outcome.exitCode = kConvertOutputUnwritable;
    outcome.result = E_INVALIDARG;
    outcome.problem = std::move(clash);
    refused[i] = true;
  }

  console->StartProgress(Weights(requests));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (!refused[i]) continue;
    console->Error(batch.outcomes[i].problem);
    console->Finish(i);
  }
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    // Each conversion thread is a thread of the multithreaded apartment, as a host's would be.
    const HRESULT entered = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (std::size_t i; (i = next.fetch_add(1)) < requests.size();) {
      if (refused[i]) continue;
      ConversionOutcome& outcome = batch.outcomes[i];
      if (const int signal = interruption->load()) {
        outcome.exitCode = kConvertInterrupted + signal;
        outcome.result = E_ABORT;
      } else {
        ItemObserver observer(console, i);
        outcome = Conversion(requests[i], maker, interruption, &observer,
                             found[i] ? &places[i] : nullptr)
                      .Run();
        // The interruption is announced once, by the caller.
        if (outcome.exitCode != kConvertDone && outcome.exitCode < kConvertInterrupted)
          console->Error(outcome.problem);
      }
      console->Finish(i);
    }
    if (SUCCEEDED(entered)) CoUninitialize();
  };
  const std::size_t threads =
      std::clamp<std::size_t>(jobs, 1, std::max<std::size_t>(requests.size(), 1));
  std::vector<std::thread> workers;
  try {
    for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads than asked for only make the batch take longer.
  }
  work();
  for (std::thread& worker : workers) worker.join();
  console->StopProgress();

  // A signal that came after every output was complete changes nothing.
  for (const ConversionOutcome& outcome : batch.outcomes) {
    if (outcome.exitCode >= kConvertInterrupted) {
      batch.exitCode = outcome.exitCode;
      return batch;
    }
  }
  for (const ConversionOutcome& outcome : batch.outcomes) {
    if (outcome.exitCode != kConvertDone) {
      batch.exitCode = outcome.exitCode;
      break;
    }
  }
  return batch;
}
