/*
 * Gathers numbered keys into one entry at a time and reports it when the number changes. ParseAll
 * splits each line at the equals sign and asks CheckNewEntry before it stores the value; mIndex
 * carries the number of the open entry between the calls, and kNoIndex means none is open. A final
 * call with the flush flag closes the last entry.
 */
#include "PLSParser.h"

#include "yrStream.h"

namespace {

enum Key { kKey_File, kKey_Title, kKey_Length };

constexpr struct {
  const char* mPrefix;
  Key mKey;
} kKeys[] = {{"file", kKey_File}, {"title", kKey_Title}, {"length", kKey_Length}};

}  // namespace

PLSParser::PLSParser(yrStream* aStream) : PlaylistParser(), TextLineParser(aStream) {
  SetMimeType("audio/x-scpls");
  if (aStream != nullptr) MakeFilePath(aStream->GetFilePath());
}

PlaylistParser* PLSParser::Create(yrStream* aStream) { return new PLSParser(aStream); }

void PLSParser::RegisterTo(PlaylistParserFactory* aFactory) {
  if (aFactory != nullptr) aFactory->Register(Create, "audio/x-scpls", "pls");
}

bool PLSParser::SeekBytes(const yruint64& aPosition) {
  return TextLineParser::SeekBytes(aPosition) && PlaylistParser::SeekBytes(aPosition);
}

bool PLSParser::ParseAll(PlaylistParserCallback aCallback, void* aUserData) {
  PlaylistParserEntry theEntry;
  mIndex = kNoIndex;
  bool theContinue = true;
  char* theText = nullptr;
  while (theContinue && GetNextLine(&theText) == 0) {
    yrCString theLine(theText);
    theLine.Trim();
    if (theLine.IsEmpty() || theLine == "[playlist]") continue;
    const size_t theEquals = theLine.Find('=');
    // The prefixes in kKeys are lower case, hence the lowering below; the trim lets "File1 = x"
    // work.
    yrCString theName = theLine.Left(theEquals);
    theName.ToLower();
    theName.TrimRight();
    yrCString theValue = theEquals == yrCString::npos ? yrCString() : theLine.SubString(theEquals + 1);
    theValue.TrimLeft();
    for (const auto& theKey : kKeys) {
      if (!theName.StartsWith(theKey.mPrefix)) continue;
      const yrCString theNumber = theName.SubString(yrCString(theKey.mPrefix).GetLength());
      // This call may report and empty the entry, so it comes before the value is stored; the
      // other way round, File2 would overwrite the URI of entry 1.
      theContinue = CheckNewEntry(&theEntry, aCallback, aUserData, theNumber, theValue, false);
      if (!theContinue) break;
      if (theKey.mKey == kKey_File) {
        theEntry.mURI = theValue;
      } else if (theKey.mKey == kKey_Title) {
        theEntry.mTitle = theValue;
      } else {
        uint32_t theDuration = 0;
        theEntry.mDuration = theValue.ToUInt32(theDuration) ? theDuration : 0;
      }
      break;
    }
  }
  if (!theContinue) return false;
  // The last entry has no following key to end it.
  return CheckNewEntry(&theEntry, aCallback, aUserData, yrCString(), yrCString(), true) && !GotError();
}

bool PLSParser::CheckNewEntry(PlaylistParserEntry* anEntry, PlaylistParserCallback aCallback, void* aUserData,
                              const yrCString& aNumber, const yrCString& /*aValue*/, bool afFlush) {
  uint32_t theNumber = kNoIndex;
  // The marker value is refused as a key number, or an entry with it would look like no entry.
  if (!afFlush && (!aNumber.ToUInt32(theNumber) || theNumber == kNoIndex)) return false;
  // With File1, Title1, File2 the first key opens entry 1 here, the second changes nothing, and
  // the third reports entry 1 and opens 2. A flush with nothing open also ends here and succeeds.
  if (mIndex == kNoIndex) {
    mIndex = theNumber;
    anEntry->mStreamPos = GetLinePosition();
    return true;
  }
  if (afFlush || theNumber != mIndex) {
    mIndex = theNumber;
    anEntry->mURI = GetFullURLFor(anEntry->mURI);
    // An entry without a usable URI is dropped and uses up no index.
    if (!anEntry->mURI.IsEmpty()) {
      anEntry->mNextEntryStreamPos = GetLinePosition();
      anEntry->mRelativeEntryIndex = TakeEntryIndex();
      FixEntry(anEntry);
      if (aCallback != nullptr && aCallback(anEntry, aUserData)) return false;
    }
    anEntry->mStreamPos = GetLinePosition();
    anEntry->mTitle.Empty();
    anEntry->mURI.Empty();
    anEntry->mDuration = 0;
    anEntry->mRelativeEntryIndex = 0;
    // The key that ended the entry is the first of the next one.
    mIndex = theNumber;
  }
  return true;
}
