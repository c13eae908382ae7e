// Trace files: a debugging facility through which processors and algorithms expose internal
// signals.
//
// A host creates one registry (FIO_TRACE) and hands it to the processors, whose modules register
// trace groups (FIO_GROUP): a group name, an option letter and a declaring callback that offers
// the module's signals through FIO_GROUP::open. The host selects traces per option letter
// (set_opt_arg), opens them under a read and a write directory prefix (open) and then reads or
// writes one frame per call (read, write).
//
// Traces with a rate are RIFF/WAVE files (FIO_WFILE): a 44-byte header, then per frame, for each
// of the valuesPerFrame positions i, value i of every channel in channel order. Traces without a
// rate are raw files written and read through a per-trace callback (FIO_FILE).
//
// Every operation returns 0 on success, 1 on an error and 2 at the end of a file read back, with
// the message in the string it is given (a group keeps its own in `error`). Nothing throws.
// With no registry, or nothing selected, nothing is opened or written. Not thread-safe: the
// registry and fio_instance_ are process-wide and belong to one thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

struct FIO_GROUP;

// Raw-trace callback. Writing: (frame, variable, buffer) returns the byte count it put into the
// buffer. Reading: (frame, variable, FILE*) returns 0, 1 (read error) or 2 (end of file).
using FioRawCallback = int (*)(long, void*, void*);
// Declaring callback of a group: reads group->states[group->stateIndex] and opens its traces.
using FioDeclareCallback = int (*)(FIO_GROUP*);

// File mode of the typed FIO_GROUP::open forms.
enum FIO_FILE_MODE : int {
  FIO_MODE_READ = 0,   // "rb"
  FIO_MODE_WRITE = 1,  // "wb"
};

// One trace declaration.
struct FIO_LIST {
  char letter;             // selection letter
  char const* name;        // appended to the group name, e.g. ".fast.gain.wav"
  char const* mode;        // fopen mode: rb, rt, wb, wt, ab or at
  FioRawCallback callback;  // raw-trace callback; null for WAVE traces
};

// One open trace file, owned by its group. As a plain FIO_FILE it is a raw trace.
class FIO_FILE {
 public:
  // Kind of a traced variable. Sample size in a file: 2 bytes for SHORT, 4 bytes for the others.
  enum DATA : int {
    SHORT = 0,         // short[]
    INT = 1,           // int[]
    FLOAT = 2,         // float[]
    VECTOR_INT = 3,    // std::vector<int>
    VECTOR_FLOAT = 4,  // std::vector<float>
  };

  FIO_FILE() = default;
  FIO_FILE(FIO_FILE const&) = delete;
  FIO_FILE& operator=(FIO_FILE const&) = delete;
  virtual ~FIO_FILE();

  // Opens readDir + name for modes "rb"/"rt" and writeDir + name for "wb", "wt", "ab", "at".
  virtual int open(std::string const& readDir, std::string const& writeDir, std::string const& name,
                   char const* mode, char letter, FioRawCallback callback, std::string* err);
  // One frame of a raw trace through the callback (read mode only).
  virtual int read_trace(long frame, void* variable, std::string* err);
  // One frame of a raw trace through the callback into buffer[bufferSize] (write mode only).
  virtual int write_trace(long frame, void* variable, void* buffer, unsigned long bufferSize,
                          std::string* err);

  // WAVE helpers. read_hdr leaves the file at the first sample of the data chunk.
  int read_hdr(unsigned short* channels, unsigned int* sampleRate, DATA* kind,
               unsigned int* chunkSize, std::string* err);
  // Positions the file at the data of the first chunk with this id; 0 found, 1 not found.
  int seek_chunk(char const* id, unsigned int* size);
  // Writes file length - 8 at offset 4 and dataBytes at offset 40.
  int set_chunk_size(unsigned int dataBytes);
  // count 16-bit units. Short read: "End of file " + path (2); short write: "Cannot write " + path.
  int read(void* buffer, unsigned long count, std::string* err);
  int write(void const* data, unsigned long count, std::string* err);

  std::FILE* file = nullptr;
  std::string path;
  int writing = 0;  // 1 for the write and append modes
  FioRawCallback callback = nullptr;
  char letter = 0;
  void* variable = nullptr;  // the traced object the group passes to read_trace/write_trace
};

// A WAVE trace: one variable per channel, valuesPerFrame values of each per frame.
class FIO_WFILE : public FIO_FILE {
 public:
  FIO_WFILE(DATA kind, unsigned long valuesPerFrame);
  ~FIO_WFILE() override;  // completes the header of a file opened for writing

  int open(std::string const& readDir, std::string const& writeDir, std::string const& name,
           char const* mode, char letter, FioRawCallback callback, std::string* err) override;
  int read_trace(long frame, void* variable, std::string* err) override;
  int write_trace(long frame, void* variable, void* buffer, unsigned long bufferSize,
                  std::string* err) override;

  int write_hdr(DATA kind, unsigned long valuesPerFrame, unsigned short channels, int sampleRate,
                std::string* err);
  // Interleaved samples of `frames` frames of all channels.
  int read_dat(short* const* channels, unsigned long frames, std::string* err);
  int read_dat(int* const* channels, unsigned long frames, std::string* err);
  int write_dat(short* const* channels, unsigned long frames, std::string* err);
  // Sizes `variables` to `channels` entries and binds one; std::out_of_range beyond.
  void set_state_variable(unsigned long channel, void* variable);
  unsigned sample_size() const;

  DATA fileKind = SHORT;  // kind found in the header when reading
  DATA kind;              // declared kind
  std::vector<void*> variables;
  unsigned long valuesPerFrame;
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint32_t dataBytes = 0;  // written so far, or still unread when reading

 private:
  template <typename T>
  int readSamples(T* const* out, unsigned long frames, std::string* err);
};

// One trace group of a module.
struct FIO_GROUP {
  FIO_GROUP(std::string const& name, char letter, FioDeclareCallback declare,
            FioDeclareCallback trigger, std::vector<void*> const& states, int rate);
  FIO_GROUP(FIO_GROUP const&) = delete;
  FIO_GROUP& operator=(FIO_GROUP const&) = delete;
  ~FIO_GROUP();

  // Declaration pass, then one opening pass per state. 1 on failure (message in `error`).
  int open(char const* readDir, char const* writeDir);
  // Declares (listing) or opens the entries of one signal: data holds valuesPerFrame values
  // (a std::vector for the vector kinds); rate 0 makes raw traces.
  int open(FIO_LIST const* list, int count, FIO_FILE::DATA kind, void* data,
           unsigned long valuesPerFrame, int rate);
  int open(char letter, std::string const& name, std::vector<float> const* v, unsigned long n,
           int rate);
  int open(char letter, std::string const& name, std::vector<int> const* v, unsigned long n,
           int rate);
  int open(char letter, std::string const& name, float const* p, unsigned long n, int rate,
           FIO_FILE_MODE mode);
  int open(char letter, std::string const& name, int const* p, unsigned long n, int rate,
           FIO_FILE_MODE mode);
  int open(char letter, std::string const& name, short const* p, unsigned long n, int rate,
           FIO_FILE_MODE mode);

  int read(long frame);
  int write(void* buffer, unsigned long size, long frame, FioDeclareCallback trigger);
  void help();

  std::string name;
  char optionLetter;
  FioDeclareCallback declare;
  FioDeclareCallback trigger;
  std::vector<void*> states;
  std::vector<std::vector<FIO_FILE*>> files;  // per opened trace its files
  std::string optionArgument;
  std::string readDirectory;
  std::string writeDirectory;
  std::string error;
  int traceCount = 0;
  unsigned long stateIndex = 0;
  bool listing = false;
  int rate;
  std::map<std::string, int> declaredNames;
  std::map<std::string, FIO_WFILE*> fileOfName;
  std::map<std::string, unsigned long> opensOfName;
  std::ostringstream helpText;

 private:
  int declarationPass();
  int openEntry(FIO_LIST const& entry, FIO_FILE::DATA kind, void* data, unsigned long n,
                int rate, bool multichannel);
  void closeFiles();
};

// The registry of trace groups.
class FIO_TRACE {
 public:
  static constexpr unsigned long kScratchBytes = 262144;

  FIO_TRACE();
  FIO_TRACE(FIO_TRACE const&) = delete;
  FIO_TRACE& operator=(FIO_TRACE const&) = delete;
  ~FIO_TRACE();

  // Appends a group named namePrefix + name; 0, or 1 when it cannot be created.
  int add(char const* name, char letter, FioDeclareCallback declare,
          std::vector<void*> const& states, int rate);
  // The same with `declare` as the group's trigger; this registry becomes fio_instance_.
  int add_trigged_rw(char const* name, char letter, FioDeclareCallback declare,
                     std::vector<void*> const& states, int rate);
  // add_trigged_rw when triggered, else add.
  int add_group(char const* name, char letter, FioDeclareCallback declare,
                std::vector<void*> const& states, int rate, bool triggered);
  // 0 when at least one group has this letter, else 1.
  int set_opt_arg(char letter, char const* arg);
  int open(char const* readDir, char const* writeDir, std::string* err);
  int read(long frame, std::string* err);
  int write(long frame, std::string* err, FioDeclareCallback trigger);
  // Writes frame 0 of fio_instance_'s groups with this trigger; 1 without trigger or instance.
  static int write(FioDeclareCallback trigger);
  void help();
  char get_opt_char(int i) const;

  std::vector<FIO_GROUP*> groups;
  std::string namePrefix;

  static FIO_TRACE* fio_instance_;

 private:
  std::vector<unsigned char> scratch_;
};

// Frames per second: truncation of sampleRate / frameSize + 0.5 in single precision.
int fio_frame_rate(int sampleRate, int frameSize);
