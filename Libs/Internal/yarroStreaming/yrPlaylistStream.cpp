/*
 * Makes M3U text on demand from a playlist parser. SeekBytes turns a byte position into an entry
 * and an offset in its line and leaves the remaining text in mData; PullGet delivers from mData
 * and fetches the next entry once it is empty. Both share mEntry, the current place in the
 * playlist, and mStreamPosition, where kyruint64_max marks a failed seek.
 */
#include "yrPlaylistStream.h"

#include <string.h>

#include "yrLog.h"

constexpr const char yrPlaylistStream::kHeader[];

yrPlaylistStream::yrPlaylistStream(PlaylistParser* aPlaylist, uint32_t anIPAddress, uint16_t aPort, const char* anID)
    : mPlaylist(aPlaylist), mMimeType("audio/x-mpegurl") {
  if (mPlaylist != nullptr) mFileName = mPlaylist->GetFilePath();
  // Also sets mPlaylistLineLength, the divisor of SeekBytes, which refuses to seek while it is 0.
  mURLPrefix = PlaylistParser::GetURLPrefix(anIPAddress, aPort, anID, &mPlaylistLineLength);
}

yrPlaylistStream::~yrPlaylistStream() {
  delete mPlaylist;
  mPlaylist = nullptr;
}

yruint64 yrPlaylistStream::GetAvailableReadSize() const {
  _yrAssert("Not implemented", __FILE__, __LINE__);
  return 0;
}

bool yrPlaylistStream::Support(int aCapability) const {
  // No bytes of our own to lend: readers copy with PullGet.
  if (aCapability == kyrStreamSupport_ZeroCopy) return false;
  return yrStream::Support(aCapability);
}

bool yrPlaylistStream::DefaultSupport(int aCapability) const {
  // Every line has one length, so any byte position names an entry: byte ranges are served (the
  // playlist's protocol info offers them).
  if (aCapability == kyrStreamSupport_ByteSeek) return true;
  return yrStream::DefaultSupport(aCapability);
}

yrStreamingStatus yrPlaylistStream::SeekBytes(yruint64 aPosition) {
  // State is dropped before any check, so each failing return leaves no old text and an unknown
  // position.
  mData.Empty();
  mStreamPosition = kyruint64_max;
  if (mPlaylist == nullptr || mPlaylistLineLength == 0) return kyrStreamingStatus_ReadError;
  yruint64 theIndex = 0;
  yruint64 theOffsetInLine = aPosition;
  // The header takes 9 bytes. With lines of 100 bytes, position 259 gives 250: index 2, offset 50.
  // Position 4 lies in the header: index 0, and the text is the header plus the first line, less 4
  // bytes.
  if (aPosition >= kHeaderLength) {
    const yruint64 theOffset = aPosition - kHeaderLength;
    theIndex = theOffset / mPlaylistLineLength;
    theOffsetInLine = theOffset % mPlaylistLineLength;
  } else {
    mData = kHeader;
  }
  // Entry indexes are 32-bit: a position beyond them names no entry (rather than a wrapped one).
  if (theIndex > 0xFFFFFFFEu || !mPlaylist->FetchEntryAtIndex(static_cast<uint32_t>(theIndex), &mEntry)) {
    // The header may already be in mData and must not be delivered after a failed seek.
    mData.Empty();
    return kyrStreamingStatus_ReadError;
  }
  mData += PlaylistParser::GetURLFor(mURLPrefix, &mEntry);
  mData.Erase(0, static_cast<size_t>(theOffsetInLine < mData.GetLength() ? theOffsetInLine : mData.GetLength()));
  mStreamPosition = aPosition;
  return kyrStreamingStatus_NoError;
}

yrStreamingStatus yrPlaylistStream::PullGet(uint8_t* aBuffer, uint32_t* aSize, bool) {
  if (aSize == nullptr) return kyrStreamingStatus_InvalidState;
  if (IsInterrupted()) {
    *aSize = 0;
    return kyrStreamingStatus_Interrupted;
  }
  if (aBuffer == nullptr && *aSize != 0) {
    *aSize = 0;
    return kyrStreamingStatus_InvalidState;
  }
  yrStreamingStatus theStatus = kyrStreamingStatus_NoError;
  if (mData.IsEmpty()) {
    // Nothing has been read or sought yet: the first read seeks to 0 itself, which puts the header
    // before the first line.
    if (mStreamPosition == 0) {
      theStatus = SeekBytes(0);
    } else if (mStreamPosition == kyruint64_max || mPlaylist == nullptr) {
      theStatus = kyrStreamingStatus_ReadError;  // after a failed seek nothing is known to follow
    } else if (mPlaylist->FetchNextEntry(&mEntry)) {
      mData = PlaylistParser::GetURLFor(mURLPrefix, &mEntry);
    } else {
      theStatus = kyrStreamingStatus_EOS;
    }
    // An entry that yields no text ends the stream; otherwise the read would succeed with 0 bytes
    // and the reader might ask forever.
    if (theStatus == kyrStreamingStatus_NoError && mData.IsEmpty()) theStatus = kyrStreamingStatus_EOS;
  }
  if (theStatus != kyrStreamingStatus_NoError) {
    *aSize = 0;
    return theStatus;
  }
  const uint32_t theCount = mData.GetLength() < *aSize ? static_cast<uint32_t>(mData.GetLength()) : *aSize;
  if (theCount != 0) memcpy(aBuffer, mData.c_str(), theCount);
  mData.Erase(0, theCount);
  mStreamPosition += theCount;
  *aSize = theCount;
  return kyrStreamingStatus_NoError;
}

yrStreamingStatus yrPlaylistStream::PullTake(uint8_t** aBuffer, uint32_t* aSize, bool) {
  _yrAssert("Can't do that", __FILE__, __LINE__);
  // Outputs are cleared so that the caller is not left with a stale buffer or size.
  if (aBuffer != nullptr) *aBuffer = nullptr;
  if (aSize != nullptr) *aSize = 0;
  return kyrStreamingStatus_InvalidState;
}

yrStreamingStatus yrPlaylistStream::PullRelease(uint8_t*, uint32_t) {
  _yrAssert("Can't do that", __FILE__, __LINE__);
  return kyrStreamingStatus_InvalidState;
}
