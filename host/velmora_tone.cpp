// velmora-tone: writes a WAV file of integer PCM holding a sine tone, so that there is always
// something to convert (the run script's example, the converter benchmark's input). Channel c
// sounds at the frequency times (1 + c / 4), so that the channels can be told apart.
// libsndfile writes the file; the samples are made and written a block at a time, so a file of
// any length takes little memory.
#include <sndfile.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <vector>

#include "server/module_version.h"

namespace {

constexpr int kBlockFrames = 4096;

int Encoding(int bits) {
  switch (bits) {
    case 8:
      return SF_FORMAT_PCM_U8;
    case 16:
      return SF_FORMAT_PCM_16;
    case 24:
      return SF_FORMAT_PCM_24;
    default:
      return SF_FORMAT_PCM_32;
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Writes a WAV file of integer PCM holding a sine tone at half of full scale.",
               "velmora-tone"};
  std::string path;
  double seconds = 3.0;
  double frequency = 440.0;
  int rate = 44100;
  int channels = 2;
  int bits = 16;
  app.add_option("OUT", path, "the WAV file to write")->required();
  app.add_option("-s,--seconds", seconds, "length (default 3)")->check(CLI::NonNegativeNumber);
  app.add_option("-r,--rate", rate, "frames per second (default 44100)")
      ->check(CLI::Range(1, 1'000'000));
  app.add_option("-c,--channels", channels, "channels (default 2)")->check(CLI::Range(1, 64));
  app.add_option("-b,--bits", bits, "bits per sample: 8, 16, 24 or 32 (default 16)")
      ->check(CLI::IsMember({8, 16, 24, 32}));
  app.add_option("--frequency", frequency, "of the first channel, in Hz (default 440)")
      ->check(CLI::PositiveNumber);
  app.set_version_flag("--version", "velmora-tone " VELMORA_VERSION_TEXT);
  CLI11_PARSE(app, argc, argv);
  // A file size limit (ulimit -f) then fails the write (EFBIG) instead of ending the program,
  // so that the file it cut short is removed like any other that cannot be completed.
  std::signal(SIGXFSZ, SIG_IGN);

  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | Encoding(bits);
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) {
    std::fprintf(stderr, "velmora-tone: %s: %s\n", path.c_str(), sf_strerror(nullptr));
    return 1;
  }
  const auto frames = static_cast<long long>(std::llround(seconds * rate));
  std::vector<int> block(static_cast<std::size_t>(kBlockFrames) * channels);
  const double pi = std::acos(-1.0);
  for (long long done = 0; done < frames;) {
    const int count = static_cast<int>(std::min<long long>(kBlockFrames, frames - done));
    for (int f = 0; f < count; ++f) {
      const double time = static_cast<double>(done + f) / rate;
      for (int c = 0; c < channels; ++c) {
        const double value = 0.5 * std::sin(2 * pi * frequency * (1 + c / 4.0) * time);
        // libsndfile scales full-range 32-bit integers to the file's depth.
        block[static_cast<std::size_t>(f) * channels + c] = static_cast<int>(value * 2147483647.0);
      }
    }
    if (sf_writef_int(file, block.data(), count) != count) {
      std::fprintf(stderr, "velmora-tone: %s: %s\n", path.c_str(), sf_strerror(file));
      sf_close(file);
      std::remove(path.c_str());
      return 1;
    }
    done += count;
  }
  if (sf_close(file) != 0) {
    std::fprintf(stderr, "velmora-tone: %s: cannot complete the file\n", path.c_str());
    std::remove(path.c_str());
    return 1;
  }
  return 0;
}
