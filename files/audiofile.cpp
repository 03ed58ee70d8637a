#include "files/audiofile.h"

#include <samplerate.h>
#include <sndfile.h>
#ifdef SC_HAVE_FLAC
#include <FLAC/stream_decoder.h>
#endif

#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace classification {

namespace {
constexpr long kChunk = 16384;  // input frames per read
constexpr long kMaxInterleaved = 8 * kChunk;  // samples: files with many channels read fewer frames

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return path != "-" && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

#ifndef _WIN32
// Standard input, a named pipe, process substitution (/dev/fd/N), a socket.
bool isStream(const std::string& path) {
  struct stat st {};
  return path == "-" ||
         (::stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode)));
}
#endif

// Tells whether an Ogg stream ends where its last page says it does: a
// stream cut short ends inside a page or on a page not marked as its last.
// Fed the bytes in order; stops looking at anything that is not Ogg.
class OggEnd {
 public:
  void feed(const unsigned char* data, size_t size) {
    while (size > 0 && !broken) {
      size_t take = 0;
      if (headerSize < sizeof header) {
        take = std::min(size, sizeof header - headerSize);
        std::memcpy(header + headerSize, data, take);
        headerSize += take;
        if (headerSize == sizeof header) {
          if (std::memcmp(header, "OggS", 4) != 0) broken = true;
          lacing = header[26];
          body = 0;
        }
      } else if (lacing > 0) {
        for (; take < size && lacing > 0; ++take, --lacing) body += data[take];
      } else {
        take = static_cast<size_t>(std::min<uint64_t>(size, body));
        body -= take;
      }
      data += take;
      size -= take;
      if (headerSize == sizeof header && lacing == 0 && body == 0) pageDone();
    }
  }
  // "" when the stream ended on its last page (or is no Ogg stream).
  std::string fault() const {
    if (broken || pages == 0) return "";
    if (headerSize > 0) return "it ends inside an Ogg page";
    if (!lastPageEnds) return "its last Ogg page does not end the stream";
    return "";
  }

 private:
  void pageDone() {
    ++pages;
    lastPageEnds = (header[5] & 0x04) != 0;  // end of stream
    headerSize = 0;
  }
  unsigned char header[27] = {};
  size_t headerSize = 0;
  unsigned lacing = 0;
  uint64_t body = 0;
  uint64_t pages = 0;
  bool lastPageEnds = false;
  bool broken = false;
};

std::string oggFileFault(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "";
  OggEnd ogg;
  std::vector<unsigned char> buf(1 << 16);
  for (size_t n; (n = std::fread(buf.data(), 1, buf.size(), f)) > 0;) ogg.feed(buf.data(), n);
  std::fclose(f);
  return ogg.fault();
}

#ifndef _WIN32
// The write end is written by the signal handler; the read end is never
// drained, so every relay, present and later, sees it readable.
int interruptFds[2] = {-1, -1};
std::atomic<bool> interrupted{false};

// Reads from fd, or -2 as soon as reads are interrupted.
ssize_t readUnlessInterrupted(int fd, void* buf, size_t size) {
  for (;;) {
    if (interrupted.load()) return -2;
    pollfd fds[2] = {{fd, POLLIN, 0}, {interruptFds[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (fds[1].revents) return -2;
    const ssize_t n = ::read(fd, buf, size);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return n;
  }
}

bool sendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A pipe, process substitution or standard input can be read only once, but
// the format must be known before the decoder opens it: its first bytes are
// read here and the stream handed on, those bytes first, through a socket
// pair that the decoders read like the pipe itself. The relay counts the
// bytes and follows Ogg pages, so that a stream that ends early is told.
struct PipeRelay {
  int fd = -1;  // the decoder's end
  char head[4] = {};
  size_t headSize = 0;
  std::thread thread;
  // Set before the decoder's end sees the end of the stream: the source
  // ended (not an interruption, not a failure).
  std::atomic<bool> sourceEnded{false};
  std::atomic<bool> wasInterrupted{false};
  uint64_t bytes = 0;  // read after sourceEnded
  OggEnd ogg;

  bool start(int source) {
    while (headSize < sizeof head) {
      const ssize_t n = readUnlessInterrupted(source, head + headSize, sizeof head - headSize);
      if (n == -2) wasInterrupted = true;
      if (n <= 0) break;
      headSize += static_cast<size_t>(n);
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      ::close(source);
      return false;
    }
    fd = ends[0];
    thread = std::thread([this, source, out = ends[1]] {
      bool ended = false;
      if (!wasInterrupted.load() && sendAll(out, head, headSize)) {
        account(head, headSize);
        std::vector<char> buf(1 << 16);
        for (;;) {
          const ssize_t n = readUnlessInterrupted(source, buf.data(), buf.size());
          if (n == -2) wasInterrupted = true;
          ended = n == 0;
          if (n <= 0 || !sendAll(out, buf.data(), static_cast<size_t>(n))) break;
          account(buf.data(), static_cast<size_t>(n));
        }
      }
      if (ended) sourceEnded.store(true, std::memory_order_release);
      ::close(out);
      ::close(source);
    });
    return true;
  }
  void account(const char* data, size_t size) {
    bytes += size;
    if (isOgg()) ogg.feed(reinterpret_cast<const unsigned char*>(data), size);
  }
  bool isFlac() const { return headSize == 4 && std::memcmp(head, "fLaC", 4) == 0; }
  bool isOgg() const { return headSize == 4 && std::memcmp(head, "OggS", 4) == 0; }
  // After the decoder closed its end: the relay ends with a failed send.
  void join() {
    if (thread.joinable()) thread.join();
  }
  ~PipeRelay() { join(); }
};
#endif

// A number after key in libsndfile's log ("data : 176400"), -1 without one.
long long logNumber(SNDFILE* file, const char* key) {
  char log[8192] = {};
  sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
  const char* at = std::strstr(log, key);
  return at ? std::strtoll(at + std::strlen(key), nullptr, 10) : -1;
}

// libsndfile takes a data chunk longer than the file as far as the file goes
// and notes it in its log as "data : 176400 (should be 99956)" (AIFF:
// "SSND", AU: "Data Size", W64 only for the whole file: "riff"). The
// promised and the present byte counts, when it did.
std::string headerShortfall(SNDFILE* file) {
  char log[8192] = {};
  sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
  for (const char* key : {"data : ", "SSND : ", "Data Size   : ", "riff : "}) {
    for (const char* at = std::strstr(log, key); at; at = std::strstr(at + 1, key)) {
      char* end = nullptr;
      const long long promised = std::strtoll(at + std::strlen(key), &end, 10);
      const char* should = std::strstr(end, "(should be ");
      const char* lineEnd = std::strchr(end, '\n');
      if (!should || (lineEnd && should > lineEnd)) continue;
      const long long present = std::strtoll(should + 11, nullptr, 10);
      if (present < promised)
        return "its header promises " + std::to_string(promised) +
               (std::strcmp(key, "riff : ") == 0 ? " bytes, it holds " : " bytes of audio, it holds ") +
               std::to_string(present > 0 ? present : 0);
    }
  }
  return "";
}
}  // namespace

struct AudioStream::Impl {
#ifndef _WIN32
  std::unique_ptr<PipeRelay> relay;  // for a pipe or standard input; joined after the decoders close
#endif
  SNDFILE* file = nullptr;
#ifdef SC_HAVE_FLAC
  // FLAC is decoded by libFLAC directly: libsndfile's copy out of the
  // decoder's frames costs as much as the rest of a run. Only where its
  // samples are the same to the bit (16 and 24 bits scale exactly).
  FLAC__StreamDecoder* flac = nullptr;
  unsigned flacBits = 0;
  unsigned flacMaxBlock = 0;
  bool flacUsable = false;
  std::string flacError;
#endif
  SF_INFO info{};
  int rate = 0;
  SRC_STATE* src = nullptr;
  double ratio = 1.0;
  std::vector<float> interleaved;
  std::vector<float> mono;  // mixed-down input; [monoStart, monoEnd) not yet handed on
  size_t monoEnd = 0;
  size_t monoStart = 0;
  bool endOfFile = false;
  bool done = false;
  std::string shortfall;
  int64_t framesIn = 0;       // decoded, before resampling
  int64_t headerFrames = -1;  // what the header promises; -1: it does not say
  int64_t streamBytes = -1;   // the whole stream's length by its header (W64 in a pipe); -1: not known

  ~Impl() {
    if (src) src_delete(src);
    if (file) sf_close(file);
#ifdef SC_HAVE_FLAC
    if (flac) FLAC__stream_decoder_delete(flac);
#endif
#ifndef _WIN32
    if (relay) {
      if (relayFdOpen) ::close(relay->fd);
      relay->join();
    }
#endif
  }
  bool relayFdOpen = false;  // the decoder's end not handed to a decoder that closes it

  bool isOpen() const {
#ifdef SC_HAVE_FLAC
    if (flac) return true;
#endif
    return file != nullptr;
  }

#ifdef SC_HAVE_FLAC
  static void flacMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* user) {
    Impl& s = *static_cast<Impl*>(user);
    if (m->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    const FLAC__StreamMetadata_StreamInfo& si = m->data.stream_info;
    s.info.samplerate = static_cast<int>(si.sample_rate);
    s.info.channels = static_cast<int>(si.channels);
    s.info.frames = static_cast<sf_count_t>(si.total_samples);
    s.flacBits = si.bits_per_sample;
    s.flacMaxBlock = si.max_blocksize;
    s.flacUsable = (si.bits_per_sample == 16 || si.bits_per_sample == 24) && si.channels >= 1 &&
                   si.sample_rate >= 1;
  }

  static FLAC__StreamDecoderWriteStatus flacWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                  const FLAC__int32* const buffer[], void* user) {
    Impl& s = *static_cast<Impl*>(user);
    const int ch = static_cast<int>(frame->header.channels);
    if (ch != s.info.channels || frame->header.bits_per_sample != s.flacBits) {
      s.flacError = "a frame's channels or sample size differ from the stream's";
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const float norm = 1.0f / static_cast<float>(1L << (s.flacBits - 1));
    const size_t n = frame->header.blocksize;
    const size_t at = s.monoEnd;
    if (at + n > s.mono.size()) s.mono.resize(at + n);  // sized for the largest frame at open
    s.monoEnd = at + n;
    float* __restrict out = s.mono.data() + at;
    if (ch == 1) {
      const FLAC__int32* __restrict in = buffer[0];
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>(in[i]) * norm;
    } else {
      for (size_t i = 0; i < n; ++i) {
        float sum = 0.0f;
        for (int c = 0; c < ch; ++c) sum += static_cast<float>(buffer[c][i]) * norm;
        out[i] = sum / static_cast<float>(ch);
      }
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }

  static void flacErrorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* user) {
    Impl& s = *static_cast<Impl*>(user);
    if (s.flacError.empty()) s.flacError = FLAC__StreamDecoderErrorStatusString[status];
  }

  // Opens path with libFLAC when it is a native FLAC file of a sample size
  // decoded exactly; false leaves the file to libsndfile.
  // The FLAC in a pipe (libsndfile loses sync in a piped FLAC stream).
  bool openFlacStream(FILE* in) {
    flac = FLAC__stream_decoder_new();
    if (flac && FLAC__stream_decoder_init_FILE(flac, in, flacWrite, flacMetadata, flacErrorCallback, this) ==
                    FLAC__STREAM_DECODER_INIT_STATUS_OK &&
        FLAC__stream_decoder_process_until_end_of_metadata(flac) && flacUsable && flacError.empty()) {
      mono.resize(flacMaxBlock);
      return true;
    }
    return false;
  }

  bool openFlac(const std::string& path) {
    if (!isRegularFile(path)) return false;
    char magic[4] = {};
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      const size_t got = std::fread(magic, 1, 4, f);
      std::fclose(f);
      if (got != 4 || std::memcmp(magic, "fLaC", 4) != 0) return false;
    } else {
      return false;
    }
    flac = FLAC__stream_decoder_new();
    if (flac && FLAC__stream_decoder_init_file(flac, path.c_str(), flacWrite, flacMetadata, flacErrorCallback,
                                               this) == FLAC__STREAM_DECODER_INIT_STATUS_OK &&
        FLAC__stream_decoder_process_until_end_of_metadata(flac) && flacUsable && flacError.empty()) {
      mono.resize(flacMaxBlock);  // frames are no longer than the header says, or mono grows
      return true;
    }
    if (flac) FLAC__stream_decoder_delete(flac);
    flac = nullptr;
    info = SF_INFO{};
    flacError.clear();
    return false;
  }

  // Decodes frames until there is something in mono or the stream ends.
  bool fillFlac(std::string& error) {
    monoStart = monoEnd = 0;
    while (monoEnd == 0 && !endOfFile) {
      const bool ok = FLAC__stream_decoder_process_single(flac);
      if (!flacError.empty() || !ok) {
        if (flacError.empty()) flacError = FLAC__StreamDecoderStateString[FLAC__stream_decoder_get_state(flac)];
        error = "FLAC decoding failed: " + flacError;
        monoEnd = 0;
        return false;
      }
      if (FLAC__stream_decoder_get_state(flac) == FLAC__STREAM_DECODER_END_OF_STREAM) endOfFile = true;
    }
    framesIn += static_cast<int64_t>(monoEnd);
    return true;
  }
#endif

#ifndef _WIN32
  bool openPipe(const std::string& path, std::string& error) {
    // A FIFO without a writer would block the open itself: opened without
    // waiting, and waited on where an interruption can end the wait.
    const int source = path == "-" ? ::fcntl(0, F_DUPFD_CLOEXEC, 0) : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (source < 0) {
      error = std::string(std::strerror(errno));
      return false;
    }
    if (path != "-") ::fcntl(source, F_SETFL, ::fcntl(source, F_GETFL) & ~O_NONBLOCK);
    relay = std::make_unique<PipeRelay>();
    if (!relay->start(source)) {
      error = "cannot relay the stream";
      relay.reset();
      return false;
    }
#ifdef SC_HAVE_FLAC
    if (relay->isFlac()) {
      FILE* in = ::fdopen(relay->fd, "rb");
      if (in && openFlacStream(in)) return true;  // the decoder closes it
      if (!in) relayFdOpen = true;
      error = "FLAC decoding failed: " + (flacError.empty() ? std::string("not a usable FLAC stream") : flacError);
      return false;
    }
#endif
    file = sf_open_fd(relay->fd, SFM_READ, &info, 1);
    if (!file) {
      error = sf_strerror(nullptr);
      relayFdOpen = true;
      return false;
    }
    shortfall = headerShortfall(file);
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_W64) {
      const long long riff = logNumber(file, "riff : ");  // includes the header
      if (riff > 0 && riff < (1LL << 60)) streamBytes = riff;
    }
    return true;
  }
#endif

  // The frame count of the header, where it is one: not for compressed
  // formats that estimate it, nor the sizes that writers into a pipe put
  // there for "unknown" (sox 0x7ffff000, others 0xffffffff), which are
  // taken as such, so only a stream shorter than about 2 GiB is checked.
  void noteHeaderFrames(bool stream) {
    if (info.frames <= 0 || info.frames >= (sf_count_t{1} << 60)) return;
    switch (info.format & SF_FORMAT_TYPEMASK) {
      case SF_FORMAT_WAV:
      case SF_FORMAT_WAVEX:
      case SF_FORMAT_AIFF:
      case SF_FORMAT_AU:
      case SF_FORMAT_RF64:
      case SF_FORMAT_CAF:
      case SF_FORMAT_FLAC:
        break;
      default:
        return;
    }
    if (stream)
      for (const char* key : {"data : ", "SSND : ", "Data Size   : "}) {
        const long long promised = logNumber(file, key);
        if (promised >= 0x7f000000LL || promised < -1) return;
      }
    headerFrames = info.frames;
  }

  // At the end of the input: what the header or the stream itself promised
  // and did not hold.
  void checkEnd() {
    if (!shortfall.empty()) return;
    if (headerFrames > 0 && framesIn < headerFrames) {
      shortfall = "its header promises " + std::to_string(headerFrames) + " frames, it holds " +
                  std::to_string(framesIn);
      return;
    }
#ifndef _WIN32
    if (relay && relay->sourceEnded.load(std::memory_order_acquire)) {
      if (streamBytes > 0 && relay->bytes < static_cast<uint64_t>(streamBytes))
        shortfall = "its header promises " + std::to_string(streamBytes) + " bytes, it holds " +
                    std::to_string(relay->bytes);
      else if (relay->isOgg())
        shortfall = relay->ogg.fault();
    }
#endif
  }

  // A short file needs no full-size buffers: one more frame than its header
  // gives, so that one read still reaches its end.
  long framesPerRead() const {
    long n = std::min(kChunk, kMaxInterleaved / info.channels);
    if (info.frames > 0 && info.frames < n) n = static_cast<long>(info.frames) + 1;
    return std::max(1L, n);
  }

  // Refills mono from the file when it is used up. False on a read error.
  bool fill(std::string& error) {
    if (monoStart < monoEnd || endOfFile) return true;
#ifdef SC_HAVE_FLAC
    if (flac) return fillFlac(error);
#endif
    const int ch = info.channels;
    const long frames = framesPerRead();
    if (mono.size() < static_cast<size_t>(frames)) mono.resize(frames);
    const sf_count_t got = sf_readf_float(file, ch == 1 ? mono.data() : interleaved.data(), frames);
    if (got < 0 || (got == 0 && sf_error(file) != SF_ERR_NO_ERROR)) {
      error = sf_strerror(file);
      monoStart = monoEnd = 0;
      return false;
    }
    if (got < frames) endOfFile = true;
    framesIn += got;
    monoEnd = static_cast<size_t>(got);
    monoStart = 0;
    if (ch == 1) return true;
    for (sf_count_t i = 0; i < got; ++i) {
      float sum = 0.0f;
      for (int c = 0; c < ch; ++c) sum += interleaved[static_cast<size_t>(i) * ch + c];
      mono[static_cast<size_t>(i)] = sum / static_cast<float>(ch);
    }
    return true;
  }
};

AudioStream::AudioStream() : impl(std::make_unique<Impl>()) {}
AudioStream::~AudioStream() = default;

bool AudioStream::open(const std::string& path, int rate, std::string& error, Converter converter) {
  impl = std::make_unique<Impl>();
  bool stream = false;
#ifndef _WIN32
  stream = isStream(path);
  if (stream) {
    if (!impl->openPipe(path, error)) return false;
  } else
#endif
#ifdef SC_HAVE_FLAC
  if (!impl->openFlac(path))
#endif
  {
    impl->file = sf_open(path.c_str(), SFM_READ, &impl->info);
    if (!impl->file) {
      error = sf_strerror(nullptr);
      return false;
    }
    impl->shortfall = headerShortfall(impl->file);
    if (impl->shortfall.empty() && (impl->info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG)
      impl->shortfall = oggFileFault(path);
  }
  if (impl->file)
    impl->noteHeaderFrames(stream);
#ifdef SC_HAVE_FLAC
  else if (impl->flac && impl->info.frames > 0)
    impl->headerFrames = impl->info.frames;  // STREAMINFO's total, 0 when unknown
#endif
  if (impl->info.channels < 1 || impl->info.samplerate < 1) {
    error = "no audio channels";
    return false;
  }
  impl->rate = rate;
  if (impl->info.channels > 1 && impl->file)
    impl->interleaved.resize(static_cast<size_t>(impl->framesPerRead()) * impl->info.channels);
  if (impl->info.samplerate != rate) {
    int rc = 0;
    impl->src = src_new(converter == Converter::Linear ? SRC_LINEAR : SRC_SINC_BEST_QUALITY, 1, &rc);
    if (!impl->src) {
      error = std::string("resampling failed: ") + src_strerror(rc);
      return false;
    }
    impl->ratio = static_cast<double>(rate) / impl->info.samplerate;
  }
  return true;
}

long AudioStream::read(float* out, long max, std::string& error) {
  Impl& s = *impl;
  if (!s.isOpen() || s.done || max <= 0) return 0;
  if (!s.src) {
    long n = 0;
    while (n < max) {
      if (!s.fill(error)) return -1;
      const size_t left = s.monoEnd - s.monoStart;
      if (left == 0) break;
      const size_t take = std::min(left, static_cast<size_t>(max - n));
      std::memcpy(out + n, s.mono.data() + s.monoStart, take * sizeof(float));
      s.monoStart += take;
      n += static_cast<long>(take);
    }
    if (n == 0) {
      s.done = true;
      s.checkEnd();
    }
    return n;
  }
  // The converter may hold input back; feed it until it gives something or
  // has flushed its tail after the end of the input.
  for (;;) {
    if (!s.fill(error)) return -1;
    SRC_DATA d{};
    d.data_in = s.mono.data() + s.monoStart;
    d.input_frames = static_cast<long>(s.monoEnd - s.monoStart);
    d.data_out = out;
    d.output_frames = max;
    d.src_ratio = s.ratio;
    d.end_of_input = s.endOfFile ? 1 : 0;  // what is left in mono is the last of the file
    const int rc = src_process(s.src, &d);
    if (rc != 0) {
      error = std::string("resampling failed: ") + src_strerror(rc);
      return -1;
    }
    s.monoStart += static_cast<size_t>(d.input_frames_used);
    if (d.output_frames_gen > 0) return d.output_frames_gen;
    if (d.end_of_input && d.input_frames_used == d.input_frames) {
      s.done = true;
      s.checkEnd();
      return 0;
    }
  }
}

const std::string& AudioStream::endsEarly() const { return impl->shortfall; }

bool AudioStream::interrupted() const {
#ifndef _WIN32
  return impl->relay && impl->relay->wasInterrupted.load();
#else
  return false;
#endif
}

void prepareReadInterruption() {
#ifndef _WIN32
  if (interruptFds[0] < 0 && ::pipe2(interruptFds, O_CLOEXEC | O_NONBLOCK) != 0) interruptFds[0] = interruptFds[1] = -1;
#endif
}

void interruptReads() {
#ifndef _WIN32
  interrupted.store(true);
  if (interruptFds[1] >= 0) {
    const int saved = errno;
    const ssize_t written = ::write(interruptFds[1], "!", 1);
    (void)written;
    errno = saved;
  }
#endif
}

int AudioStream::originalRate() const { return impl->info.samplerate; }
int AudioStream::channels() const { return impl->info.channels; }
bool AudioStream::resampled() const { return impl->src != nullptr; }

double audioFileSeconds(const std::string& path) {
  if (!isRegularFile(path)) return 0.0;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return 0.0;
  sf_close(f);
  return info.samplerate > 0 && info.frames > 0 ? static_cast<double>(info.frames) / info.samplerate : 0.0;
}

bool readAudioFile(const std::string& path, int rate, AudioFile& out, std::string& error) {
  AudioStream stream;
  if (!stream.open(path, rate, error)) return false;
  out.originalRate = stream.originalRate();
  out.channels = stream.channels();
  out.resampled = stream.resampled();
  out.samples.clear();
  std::vector<float> chunk(65536);
  for (;;) {
    const long n = stream.read(chunk.data(), static_cast<long>(chunk.size()), error);
    if (n < 0) return false;
    if (n == 0) break;
    out.samples.insert(out.samples.end(), chunk.begin(), chunk.begin() + n);
  }
  return true;
}

bool writeWavFile(const std::string& path, const float* samples, long count, int rate,
                  std::string& error) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) {
    error = sf_strerror(nullptr);
    return false;
  }
  const sf_count_t written = sf_writef_float(f, samples, count);
  const std::string writeError = written != count ? sf_strerror(f) : "";
  if (sf_close(f) != 0 && writeError.empty()) {
    error = "cannot close the file";
    return false;
  }
  if (written != count) {
    error = "short write: " + writeError;
    return false;
  }
  return true;
}

}  // namespace classification
