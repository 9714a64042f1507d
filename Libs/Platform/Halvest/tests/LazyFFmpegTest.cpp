// Its own program: FFmpeg must still be closed when the test starts.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DovraneParsers.h"
#include "yrFFmpeg.h"
#include "yrMediaParserManager.h"

namespace {

TEST(LazyFFmpegTest, OnlyContainerFilesOpenFFmpeg) {
  yrMediaParserManager theManager(nullptr);
  theManager.AddStandardParsers(0);
  theManager.Add(new JPEGParser(nullptr));
  theManager.Add(new MP3Parser(nullptr));
  theManager.Add(new MP4Parser(nullptr));
  theManager.Add(new MKVParser(nullptr));
  theManager.Add(new RIFFParser(nullptr));
  auto theParse = [&theManager](const char* aName) {
    yrFileMediaParserStream theStream((std::string(HALVEST_FIXTURES) + "/" + aName).c_str());
    return std::unique_ptr<yrMediaInfo>(theManager.Parse(theStream));
  };
  // What a music, photo and video library holds is read in-house.
  for (const char* theName : {"song.mp3", "track.flac", "exif.jpg", "list.m3u", "clip.mp4", "audio.m4a", "clip.mov",
                              "clip.mkv", "tags.mkv", "tone.mka"})
    EXPECT_TRUE(theParse(theName) != nullptr) << theName;
  EXPECT_FALSE(yrFFmpeg_IsLoaded());
  EXPECT_TRUE(theParse("clip.avi") != nullptr);
  EXPECT_TRUE(yrFFmpeg_IsLoaded());
}

}  // namespace
