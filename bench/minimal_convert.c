/* The start-up baseline of bench/convert_bench: the least a program can do to turn a WAV file
 * of integer PCM into raw big-endian samples. It finds the fmt and data chunks, then reads,
 * swaps and writes 64 KiB at a time, one thread, no checks beyond what it needs to stop.
 *
 *   minimal_convert IN.wav OUT.raw */
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

static unsigned char buffer[65536 * 3];

static uint32_t Word(const unsigned char* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  int in = open(argv[1], O_RDONLY);
  if (in < 0) return 1;
  unsigned char header[12];
  if (read(in, header, 12) != 12 || memcmp(header, "RIFF", 4) || memcmp(header + 8, "WAVE", 4))
    return 1;
  unsigned width = 2;
  uint32_t left = 0;
  for (;;) {
    unsigned char chunk[8];
    if (read(in, chunk, 8) != 8) return 1;
    uint32_t size = Word(chunk + 4);
    if (!memcmp(chunk, "data", 4)) {
      left = size;
      break;
    }
    unsigned char body[64];
    if (!memcmp(chunk, "fmt ", 4) && size >= 16 && size <= sizeof(body)) {
      if (read(in, body, size) != (ssize_t)size) return 1;
      width = (body[14] | body[15] << 8) / 8u;
    } else if (lseek(in, size, SEEK_CUR) < 0) {
      return 1;
    }
    if (size & 1) lseek(in, 1, SEEK_CUR);
  }
  if (width == 0) return 1;
  int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (out < 0) return 1;
  const size_t chunkBytes = 65536 * width;
  while (left > 0) {
    ssize_t n = read(in, buffer, left < chunkBytes ? left : chunkBytes);
    if (n <= 0) break;
    for (ssize_t i = 0; i + (ssize_t)width <= n; i += width) {
      for (unsigned a = 0, b = width - 1; a < b; ++a, --b) {
        unsigned char t = buffer[i + a];
        buffer[i + a] = buffer[i + b];
        buffer[i + b] = t;
      }
    }
    if (write(out, buffer, (size_t)n) != n) return 1;
    left -= (uint32_t)n;
  }
  return close(out) != 0;
}
