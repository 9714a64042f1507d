// A playlist served as an M3U document made on the fly ("audio/x-mpegurl"): "#EXTM3U\r\n" and one
// URL line per entry, every line of the same length, so that a byte position names an entry and the
// stream seeks without making what lies before it. The URLs come from PlaylistParser::GetURLFor.
//
// Read with PullGet only: one read delivers at most the rest of the current line.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "PlaylistParser.h"
#include "yrPathName.h"
#include "yrStream.h"

class yrPlaylistStream : public yrStream {
public:
  // Takes the parser. anIPAddress (host order), aPort and anID make the server URL of the entries.
  yrPlaylistStream(PlaylistParser* aPlaylist, uint32_t anIPAddress, uint16_t aPort, const char* anID);
  ~yrPlaylistStream() override;

  const char* GetID() const override { return "yrPlaylistStream"; }
  yruint64 GetStreamSize() const override { return kyruint64_max; }
  yruint64 GetStreamPosition() const override { return mStreamPosition; }
  yrCString GetMimeType() const override { return mMimeType; }
  yrCString GetFileName() const override { return mFileName.GetFileName(); }
  yrCString GetFilePath() const override { return mFileName.GetFullPath(); }
  yrCString GetExtension() const override { return mFileName.GetExtension(); }
  yruint64 GetAvailableReadSize() const override;
  bool Support(int aCapability) const override;

  // 8 (ReadError) when the position lies behind the last entry; the position is then unknown and
  // reads fail until the next good seek.
  yrStreamingStatus SeekBytes(yruint64 aPosition) override;
  yrStreamingStatus PullGet(uint8_t* aBuffer, uint32_t* aSize, bool afExact) override;
  yrStreamingStatus PullTake(uint8_t** aBuffer, uint32_t* aSize, bool afExact) override;
  yrStreamingStatus PullRelease(uint8_t* aBuffer, uint32_t aSize) override;

  static constexpr const char kHeader[] = "#EXTM3U\r\n";
  static constexpr size_t kHeaderLength = sizeof(kHeader) - 1;

protected:
  bool DefaultSupport(int aCapability) const override;

private:
  PlaylistParser* mPlaylist;
  yrCString mMimeType;
  yrPathName mFileName;
  yruint64 mStreamPosition = 0;
  PlaylistParserEntry mEntry;
  yrCString mData;  // made, not yet delivered
  yrCString mURLPrefix;
  size_t mPlaylistLineLength = 0;
};
