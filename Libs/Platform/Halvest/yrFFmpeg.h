// FFmpeg entry points the container parsers use, loaded on first need.
//
// Linking FFmpeg pulls in well over a hundred shared libraries and about 24 MB of resident memory at
// start-up; most libraries (MP3, FLAC, MP4, MKV, pictures) never need it. So the libraries are opened
// the first time a container file the in-house readers leave aside shows up, and only then.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

struct yrFFmpegAPI {
  decltype(&::av_log_set_level) av_log_set_level;
  decltype(&::av_find_input_format) av_find_input_format;
  decltype(&::av_malloc) av_malloc;
  decltype(&::av_free) av_free;
  decltype(&::avio_alloc_context) avio_alloc_context;
  decltype(&::avio_context_free) avio_context_free;
  decltype(&::avformat_alloc_context) avformat_alloc_context;
  decltype(&::avformat_open_input) avformat_open_input;
  decltype(&::avformat_find_stream_info) avformat_find_stream_info;
  decltype(&::avformat_close_input) avformat_close_input;
  decltype(&::av_dict_get) av_dict_get;
  decltype(&::av_max_alloc) av_max_alloc;
};

// The largest single allocation FFmpeg may make while it reads a file's headers. A file of a few
// hundred bytes can declare tables of billions of entries; without a bound the scanner would try to
// allocate gigabytes for it. The index of a day of 60-frame video fits well below this.
#define kyrFFmpeg_MaxAllocation (256u * 1024u * 1024u)

// The entry points, or null when the libraries cannot be opened (logged once).
const yrFFmpegAPI* yrFFmpeg_Get();
// True once the libraries were opened (tests check that picture and MP3 work leaves them closed).
bool yrFFmpeg_IsLoaded();
