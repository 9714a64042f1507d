/*
 * Opens libavutil and libavformat with dlopen on the first request and fills one shared table of
 * function pointers from them. yrFFmpeg_Get makes the single attempt: callers that arrive
 * meanwhile wait for it, and a failure stays for the life of the process. The flag turns true only
 * after the whole table is filled, so the table can be read without a lock.
 */
#include "yrFFmpeg.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

#include "yrLog.h"

namespace {

constexpr int kLogModule = 60;

// Two steps, so the version macro is expanded before it is quoted: a major of 60 gives "60", where
// a single step would quote the macro's own name.
#define YR_FFMPEG_STRING2(x) #x
#define YR_FFMPEG_STRING(x) YR_FFMPEG_STRING2(x)
// The versions the headers were written for: a library of another major version has another ABI.
const char kFormatLibrary[] = "libavformat.so." YR_FFMPEG_STRING(LIBAVFORMAT_VERSION_MAJOR);
const char kUtilLibrary[] = "libavutil.so." YR_FFMPEG_STRING(LIBAVUTIL_VERSION_MAJOR);

yrFFmpegAPI sAPI;
std::atomic<bool> sLoaded(false);

template <class T>
bool Bind(void* aLibrary, const char* aName, T& aPointer) {
  aPointer = reinterpret_cast<T>(dlsym(aLibrary, aName));
  if (aPointer == nullptr) yrLogError(kLogModule, "FFmpeg: missing entry point %s\n", aName);
  return aPointer != nullptr;
}

bool Load() {
  // Never closed: parsers may run until the process ends.
  void* theUtil = dlopen(kUtilLibrary, RTLD_NOW | RTLD_LOCAL);
  void* theFormat = dlopen(kFormatLibrary, RTLD_NOW | RTLD_LOCAL);
  if (theUtil == nullptr || theFormat == nullptr) {
    yrLogError(kLogModule, "FFmpeg: cannot open %s / %s: %s\n", kFormatLibrary, kUtilLibrary, dlerror());
    return false;
  }
  // Stops at the first missing name. The table may then be partly filled, but yrFFmpeg_Get returns
  // null instead of handing it out.
  bool fOK = Bind(theUtil, "av_log_set_level", sAPI.av_log_set_level) &&
             Bind(theUtil, "av_malloc", sAPI.av_malloc) && Bind(theUtil, "av_free", sAPI.av_free) &&
             Bind(theUtil, "av_dict_get", sAPI.av_dict_get) && Bind(theUtil, "av_max_alloc", sAPI.av_max_alloc) &&
             Bind(theFormat, "av_find_input_format", sAPI.av_find_input_format) &&
             Bind(theFormat, "avio_alloc_context", sAPI.avio_alloc_context) &&
             Bind(theFormat, "avio_context_free", sAPI.avio_context_free) &&
             Bind(theFormat, "avformat_alloc_context", sAPI.avformat_alloc_context) &&
             Bind(theFormat, "avformat_open_input", sAPI.avformat_open_input) &&
             Bind(theFormat, "avformat_find_stream_info", sAPI.avformat_find_stream_info) &&
             Bind(theFormat, "avformat_close_input", sAPI.avformat_close_input);
  if (fOK) {
    sAPI.av_log_set_level(AV_LOG_QUIET);  // its messages are not ours to print
    sAPI.av_max_alloc(kyrFFmpeg_MaxAllocation);
  }
  return fOK;
}

}  // namespace

const yrFFmpegAPI* yrFFmpeg_Get() {
  static std::once_flag sOnce;
  std::call_once(sOnce, [] { sLoaded = Load(); });
  return sLoaded ? &sAPI : nullptr;
}

bool yrFFmpeg_IsLoaded() { return sLoaded; }
