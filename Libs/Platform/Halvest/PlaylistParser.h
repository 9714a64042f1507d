// Base of the playlist parsers (M3U, PLS, ASX, WPL and the database's own playlists), the entry record
// they report, and the factory that picks a parser by MIME type or extension.
//
// A parser reports entries to a plain callback (true from the callback stops the parse). The fetch
// operations are built on ParseAll and SeekBytes, so a parser only has to implement those two. Entry
// references are made full URLs by GetFullURLFor: a local file becomes "file://" with its path
// percent-encoded, relative references are taken against the playlist's folder (or the parent URL
// given at construction, for playlists fetched over HTTP).
//
// The served M3U form (yrPlaylistStream) needs every URL line to have the same length, so that a byte
// position maps to an entry: GetURLPrefix and GetURLFor make such lines.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "yrCString.h"
#include "yrPathName.h"
#include "yrTypes.h"

class yrStream;

struct PlaylistParserEntry {
  yrCString mTitle;
  yrCString mURI;
  uint32_t mDuration = 0;  // seconds as the playlist states them
  yruint64 mStreamPos = 0;           // where the entry's text begins in the playlist
  yruint64 mNextEntryStreamPos = 0;  // just behind it
  uint32_t mRelativeEntryIndex = 0;
  yrCString mSpecificTags;

  // Empty texts, zero numbers.
  void Clear();
};

// True asks the parser to stop.
typedef bool (*PlaylistParserCallback)(PlaylistParserEntry* anEntry, void* aUserData);

class PlaylistParser {
public:
  PlaylistParser();
  // aParentURL: what relative references are resolved against (an http URL or a file path).
  explicit PlaylistParser(const char* aParentURL);
  virtual ~PlaylistParser();
  PlaylistParser(const PlaylistParser&) = delete;
  PlaylistParser& operator=(const PlaylistParser&) = delete;

  // Reports every entry from the current position on; false when the callback stopped it or on an error.
  virtual bool ParseAll(PlaylistParserCallback aCallback, void* aUserData) = 0;
  // The first entry that starts at or after aPosition.
  virtual bool FetchEntryAtPos(const yruint64& aPosition, PlaylistParserEntry* anEntry);
  // The entry of that index (counting from the start of the playlist).
  virtual bool FetchEntryAtIndex(uint32_t anIndex, PlaylistParserEntry* anEntry);
  // The entry after anEntry (by its index).
  virtual bool FetchNextEntry(PlaylistParserEntry* anEntry);
  // A reference of the playlist as a full URL; empty when it cannot be one (an empty reference).
  virtual yrCString GetFullURLFor(const yrCString& aReference);
  // Restarts the running entry counter at the start of the playlist; subclasses also move their reader.
  virtual bool SeekBytes(const yruint64& aPosition);

  // Trims the texts and makes the title valid UTF-8; an empty title becomes the referenced file's name.
  static void FixEntry(PlaylistParserEntry* anEntry);

  // The served M3U form: aLineLength gets the length of every line GetURLFor makes with this prefix.
  // anIPAddress in host order (192.168.0.1 is 0xC0A80001).
  static yrCString GetURLPrefix(uint32_t anIPAddress, uint16_t aPort, const char* anID, size_t* aLineLength);
  // "<prefix><key, 19 digits>/<x...>.<extension>\r\n", the key being the entry's stream position and
  // the extension its URI (database playlists store them there); always the same length.
  static yrCString GetURLFor(const yrCString& aPrefix, const PlaylistParserEntry* anEntry);

  const yrCString& GetMimeType() const { return mMimeType; }
  void SetMimeType(const char* aMimeType) { mMimeType = aMimeType; }
  const yrPathName& GetFilePath() const { return mFilePath; }
  void SetFilePath(const yrPathName& aPath) { mFilePath = aPath; }
  // The playlist's path from a stream's file path ("file://" URLs are decoded).
  void MakeFilePath(const yrCString& aStreamPath);
  const yrCString& GetParentURL() const { return mParentURL; }

protected:
  // The index the next reported entry gets (then counted).
  uint32_t TakeEntryIndex() { return mEntryCounter++; }
  uint32_t GetEntryCounter() const { return mEntryCounter; }

  yrCString mMimeType;
  yrPathName mFilePath;
  yrCString mParentURL;
  uint32_t mEntryCounter = 0;
};

// Parser makers by MIME type and extension (compared without case).
typedef PlaylistParser* (*PlaylistParserCreateFunction)(yrStream* aStream);

class PlaylistParserFactory {
public:
  void Register(PlaylistParserCreateFunction aCreate, const char* aMimeType, const char* anExtension);
  // A new parser on the stream: by MIME type first, then by extension; null when none is registered.
  PlaylistParser* Create(yrStream* aStream, const char* aMimeType, const char* anExtension = nullptr) const;
  bool Handles(const char* aMimeType, const char* anExtension = nullptr) const;

private:
  struct Row {
    PlaylistParserCreateFunction mCreate;
    yrCString mMimeType;
    yrCString mExtension;
  };
  const Row* Find(const char* aMimeType, const char* anExtension) const;
  std::vector<Row> mRows;
};

// Percent-encoding of a path for a URL ("/" kept) and its reverse (bad escapes are kept as they are).
yrCString PlaylistParser_EscapePath(const char* aPath);
yrCString PlaylistParser_UnescapePath(const char* aText);
