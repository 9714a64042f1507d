/*
 * Turns protocolInfo text into yrDLNAProtocolInfo records and back, and keeps lists of such
 * records and of profile names. Text goes through ParseInto, which cuts it at three colons and
 * hands the last part to ParseFourthField; output goes the other way through FourthField. A fourth
 * field is held either raw in mRawInfo or as separate members, and the raw text wins on output, so
 * the setters for single parameters empty it first. Lists are cut by SplitEscapedList, and their
 * entries then take the same parsing path as single texts. Records returned by the New and
 * Duplicate functions belong to the caller until a list takes them.
 */
#include "yrDLNAProtocolInfo.h"

#include <ctype.h>
#include <string.h>

#include <algorithm>

namespace {

// Hex value of 8 digits; false when any is not hex.
bool ParseHex32(const yrCString& aText, uint32_t* aValue) {
  // Only the first 8 digits make the value, but a longer text is accepted, since DLNA.ORG_FLAGS
  // carries more digits after the primary word.
  if (aText.GetLength() < 8) return false;
  uint32_t theValue = 0;
  for (size_t i = 0; i < 8; ++i) {
    char c = aText[i];
    uint32_t theDigit;
    if (c >= '0' && c <= '9') {
      theDigit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      theDigit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      theDigit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    // Each digit moves the earlier ones up by four bits, so "01700000" becomes 0x01700000. Eight
    // digits fill the 32 bits exactly, so nothing is shifted out.
    theValue = (theValue << 4) | theDigit;
  }
  // The digits after the eighth must be hex too, but their value is dropped. *aValue is written
  // only after this check, so a rejected text leaves the caller's value alone.
  for (size_t i = 8; i < aText.GetLength(); ++i) {
    if (!isxdigit(static_cast<unsigned char>(aText[i]))) return false;
  }
  *aValue = theValue;
  return true;
}

// Expects a freshly made anInfo: an empty field or "*" changes nothing, so the defaults then stand
// for "no parameters".
void ParseFourthField(yrDLNAProtocolInfo* anInfo, const yrCString& aField) {
  yrCString theField = aField;
  theField.Trim();
  if (theField.IsEmpty() || theField == "*") return;
  // A single "=" anywhere makes the field a parameter list; without one the text is kept whole and
  // FourthField later returns it unchanged.
  if (theField.Find('=') == yrCString::npos) {
    anInfo->mRawInfo = theField;
    return;
  }
  size_t theStart = 0;
  while (theStart <= theField.GetLength()) {
    size_t theSemicolon = theField.Find(';', theStart);
    yrCString theParameter = theField.SubString(
        theStart, theSemicolon == yrCString::npos ? yrCString::npos : theSemicolon - theStart);
    theParameter.Trim();
    if (!theParameter.IsEmpty()) {
      // The cut is at the first "=", so a value may itself contain "=".
      size_t theEquals = theParameter.Find('=');
      yrCString theName = theEquals == yrCString::npos ? theParameter : theParameter.Left(theEquals);
      yrCString theValue = theEquals == yrCString::npos ? yrCString() : theParameter.SubString(theEquals + 1);
      theName.Trim();
      theValue.Trim();
      bool theKnown = true;
      // Names are matched through Equals with its second argument true, and the values of OP, CI
      // and FLAGS are tested in the same condition. A known name with an unfit value, such as
      // "DLNA.ORG_OP=2", therefore falls through to the last branch. When a parameter comes twice
      // with fit values, the later one replaces the earlier.
      if (theName.Equals("DLNA.ORG_PN", true)) {
        anInfo->mProfileName = theValue;
        anInfo->mfHasProfile = true;
      } else if (theName.Equals("DLNA.ORG_OP", true) && theValue.GetLength() == 2 &&
                 (theValue[0] == '0' || theValue[0] == '1') && (theValue[1] == '0' || theValue[1] == '1')) {
        anInfo->mfHasOP = true;
        // The first digit is time-based seek and the second byte-based, so "01" means byte-based
        // only.
        anInfo->mfTimeBasedSeek = theValue[0] == '1';
        anInfo->mfByteBasedSeek = theValue[1] == '1';
      } else if (theName.Equals("DLNA.ORG_PS", true)) {
        anInfo->mfHasPlaySpeeds = true;
        anInfo->mPlaySpeeds = theValue;
      } else if (theName.Equals("DLNA.ORG_CI", true) && (theValue == "0" || theValue == "1")) {
        anInfo->mConversionIndicator = theValue == "1" ? 1 : 0;
      } else if (theName.Equals("DLNA.ORG_FLAGS", true) && ParseHex32(theValue, &anInfo->mFlags)) {
        anInfo->mfHasFlags = true;
      } else {
        theKnown = false;
      }
      // Unknown or unfit parameters are kept in the order they came, so that writing the text
      // again does not lose them.
      if (!theKnown) anInfo->mOtherParameters.emplace_back(theName, theValue);
    }
    if (theSemicolon == yrCString::npos) break;
    theStart = theSemicolon + 1;
  }
}

// Builds the fourth field in a fixed order, whatever order the parameters were parsed in. With
// afFull false, the flags and the other parameters are left out.
yrCString FourthField(const yrDLNAProtocolInfo* anInfo, bool afFull) {
  // Raw text hides every other member, which is why a setter that forgot to empty mRawInfo would
  // have no visible effect.
  if (!anInfo->mRawInfo.IsEmpty()) return anInfo->mRawInfo;
  yrCString theText;
  // Puts the ";" before each parameter except the first, so no caller needs to know what was
  // written earlier.
  auto theAdd = [&theText](const char* aName, const yrCString& aValue) {
    if (!theText.IsEmpty()) theText += ";";
    theText += aName;
    theText += "=";
    theText += aValue;
  };
  if (anInfo->mfHasProfile) theAdd("DLNA.ORG_PN", anInfo->mProfileName);
  if (anInfo->mfHasOP) {
    theAdd("DLNA.ORG_OP", yrCString::MakeFormat("%d%d", anInfo->mfTimeBasedSeek ? 1 : 0, anInfo->mfByteBasedSeek ? 1 : 0));
  }
  if (anInfo->mfHasPlaySpeeds) theAdd("DLNA.ORG_PS", anInfo->mPlaySpeeds);
  // -1 marks an absent indicator, while 0 is a real value and is written.
  if (anInfo->mConversionIndicator >= 0) theAdd("DLNA.ORG_CI", yrCString::FromInt32(anInfo->mConversionIndicator));
  if (afFull) {
    if (anInfo->mfHasFlags) {
      // Padding to 8 digits keeps the primary word where ParseHex32 looks for it: 0x00100000 is
      // written as "00100000" and then the zeros. The later digits of a parsed text were not
      // stored, so they come out as zeros.
      theAdd("DLNA.ORG_FLAGS", yrCString::MakeFormat("%08X000000000000000000000000", anInfo->mFlags));
    }
    for (const auto& theParameter : anInfo->mOtherParameters) {
      if (!theText.IsEmpty()) theText += ";";
      theText += theParameter.first;
      theText += "=";
      theText += theParameter.second;
    }
  }
  // With no parameter to write the field must still be there, and "*" is what ParseFourthField
  // reads back as empty.
  return theText.IsEmpty() ? yrCString("*") : theText;
}

// Fills a local record and assigns it only at the end, so a text with fewer than three colons
// returns false and leaves *anInfo as it was.
bool ParseInto(yrDLNAProtocolInfo* anInfo, const char* aText, size_t aLength) {
  if (aText == nullptr) return false;
  // strnlen stops at a NUL inside the given length, so aLength is an upper limit and the text need
  // not be terminated within it.
  yrCString theText(aText, strnlen(aText, aLength));
  theText.Trim();
  // Only the first three colons separate fields; later ones belong to the fourth. In
  // "http-get:*:video/mp4:DLNA.ORG_OP=01" they are at 8, 10 and 20, so the MIME type starts at 11
  // and has 20 - 10 - 1 = 9 characters.
  size_t theFirst = theText.Find(':');
  if (theFirst == yrCString::npos) return false;
  size_t theSecond = theText.Find(':', theFirst + 1);
  if (theSecond == yrCString::npos) return false;
  size_t theThird = theText.Find(':', theSecond + 1);
  if (theThird == yrCString::npos) return false;
  yrDLNAProtocolInfo theInfo;
  // The mode is not part of the text, so it has to be carried over before the whole record is
  // replaced.
  theInfo.mMode = anInfo->mMode;
  theInfo.mProtocol = theText.Left(theFirst);
  theInfo.mNetwork = theText.SubString(theFirst + 1, theSecond - theFirst - 1);
  theInfo.mMimeType = theText.SubString(theSecond + 1, theThird - theSecond - 1);
  ParseFourthField(&theInfo, theText.SubString(theThird + 1));
  *anInfo = theInfo;
  return true;
}

// Splits at "," not escaped by "\"; the escapes are removed.
std::vector<yrCString> SplitEscapedList(const char* aText) {
  std::vector<yrCString> theItems;
  if (aText == nullptr) return theItems;
  yrCString theItem;
  for (const char* p = aText; *p != '\0'; ++p) {
    // The character after a backslash is taken literally, so "a\,b,c" gives "a,b" and "c". A
    // backslash at the very end has nothing to escape and is kept as an ordinary character.
    if (*p == '\\' && p[1] != '\0') {
      theItem += p[1];
      ++p;
    } else if (*p == ',') {
      theItems.push_back(theItem);
      theItem.Empty();
    } else {
      theItem += *p;
    }
  }
  // The last item has no comma after it and must be added here.
  theItems.push_back(theItem);
  for (yrCString& theEntry : theItems) theEntry.Trim();
  // Blank items are dropped after trimming, so "a, ,b" gives two entries and an empty text gives
  // none.
  theItems.erase(std::remove_if(theItems.begin(), theItems.end(), [](const yrCString& s) { return s.IsEmpty(); }),
                 theItems.end());
  return theItems;
}

}  // namespace

yrDLNAProtocolInfo* yrDLNAProtocolInfo_New(const char* aText, size_t aLength, int aMode) {
  yrDLNAProtocolInfo* theInfo = new yrDLNAProtocolInfo();
  // Set before parsing, because ParseInto copies the mode from the record it is given.
  theInfo->mMode = aMode;
  if (!ParseInto(theInfo, aText, aLength)) {
    // On failure the record is freed here, so the caller gets null and has nothing to delete.
    delete theInfo;
    return nullptr;
  }
  return theInfo;
}

yrDLNAProtocolInfo* yrDLNAProtocolInfo_NewEmpty(int aMode) {
  yrDLNAProtocolInfo* theInfo = new yrDLNAProtocolInfo();
  theInfo->mMode = aMode;
  theInfo->mProtocol = "http-get";
  theInfo->mNetwork = "*";
  theInfo->mMimeType = "*";
  return theInfo;
}

// Every member is held by value, so the copy shares nothing with anInfo and needs its own delete.
yrDLNAProtocolInfo* yrDLNAProtocolInfo_Duplicate(const yrDLNAProtocolInfo* anInfo) {
  return anInfo != nullptr ? new yrDLNAProtocolInfo(*anInfo) : nullptr;
}

void yrDLNAProtocolInfo_Delete(yrDLNAProtocolInfo* anInfo) { delete anInfo; }

bool yrDLNAProtocolInfo_SetFromString(yrDLNAProtocolInfo* anInfo, const char* aText, size_t aLength) {
  return anInfo != nullptr && ParseInto(anInfo, aText, aLength);
}

// An empty network or MIME type is written as "*", while the protocol is written as it stands.
// yrDLNAProtocolInfoList_Merge uses this text to decide whether two entries are the same.
yrCString yrDLNAProtocolInfo_GetString(const yrDLNAProtocolInfo* anInfo) {
  if (anInfo == nullptr) return yrCString();
  yrCString theText = anInfo->mProtocol;
  theText += ":";
  theText += anInfo->mNetwork.IsEmpty() ? yrCString("*") : anInfo->mNetwork;
  theText += ":";
  theText += anInfo->mMimeType.IsEmpty() ? yrCString("*") : anInfo->mMimeType;
  theText += ":";
  theText += FourthField(anInfo, true);
  return theText;
}

yrCString yrDLNAProtocolInfo_GetDLNAInfoStr(const yrDLNAProtocolInfo* anInfo, int aFull, int /*aReserved*/) {
  return anInfo != nullptr ? FourthField(anInfo, aFull != 0) : yrCString();
}

yrCString yrDLNAProtocolInfo_GetProtocol(const yrDLNAProtocolInfo* anInfo) {
  return anInfo != nullptr ? anInfo->mProtocol : yrCString();
}

// A null aProtocol leaves the old value. mRawInfo stays too, since the protocol is not part of the
// fourth field.
void yrDLNAProtocolInfo_SetProtocol(yrDLNAProtocolInfo* anInfo, const char* aProtocol) {
  if (anInfo != nullptr && aProtocol != nullptr) anInfo->mProtocol = aProtocol;
}

yrCString yrDLNAProtocolInfo_GetMimeType(const yrDLNAProtocolInfo* anInfo) {
  return anInfo != nullptr ? anInfo->mMimeType : yrCString();
}

void yrDLNAProtocolInfo_SetMimeType(yrDLNAProtocolInfo* anInfo, const char* aMimeType) {
  if (anInfo != nullptr && aMimeType != nullptr) anInfo->mMimeType = aMimeType;
}

yrCString yrDLNAProtocolInfo_GetProfileName(const yrDLNAProtocolInfo* anInfo) {
  return anInfo != nullptr && anInfo->mfHasProfile ? anInfo->mProfileName : yrCString();
}

void yrDLNAProtocolInfo_SetProfileName(yrDLNAProtocolInfo* anInfo, const char* aProfile) {
  if (anInfo == nullptr) return;
  anInfo->mRawInfo.Empty();
  anInfo->mProfileName = aProfile;
  // The flag follows the text, so an empty name takes DLNA.ORG_PN out of the output.
  anInfo->mfHasProfile = !anInfo->mProfileName.IsEmpty();
}

int yrDLNAProtocolInfo_GetTimeBasedSeek(const yrDLNAProtocolInfo* anInfo) {
  return anInfo != nullptr && anInfo->mfHasOP && anInfo->mfTimeBasedSeek ? 1 : 0;
}

int yrDLNAProtocolInfo_GetByteBasedSeek(const yrDLNAProtocolInfo* anInfo) {
  return anInfo != nullptr && anInfo->mfHasOP && anInfo->mfByteBasedSeek ? 1 : 0;
}

// DLNA.ORG_OP holds both digits, so setting one creates the parameter and the other keeps its
// stored value. On a record without it, setting 1 here gives "DLNA.ORG_OP=10", and setting 0 gives
// "00" rather than no parameter.
void yrDLNAProtocolInfo_SetTimeBasedSeek(yrDLNAProtocolInfo* anInfo, int aValue) {
  if (anInfo == nullptr) return;
  anInfo->mRawInfo.Empty();
  anInfo->mfHasOP = true;
  anInfo->mfTimeBasedSeek = aValue != 0;
}

void yrDLNAProtocolInfo_SetByteBasedSeek(yrDLNAProtocolInfo* anInfo, int aValue) {
  if (anInfo == nullptr) return;
  anInfo->mRawInfo.Empty();
  anInfo->mfHasOP = true;
  anInfo->mfByteBasedSeek = aValue != 0;
}

// Counts the non-empty pieces between commas: for "2,,1/2" the pieces start at 0, 2 and 3, the
// middle one has no length, and the result is 2.
int yrDLNAProtocolInfo_GetPlaySpeedCount(const yrDLNAProtocolInfo* anInfo) {
  if (anInfo == nullptr || !anInfo->mfHasPlaySpeeds || anInfo->mPlaySpeeds.IsEmpty()) return 0;
  int theCount = 0;
  size_t theStart = 0;
  while (theStart <= anInfo->mPlaySpeeds.GetLength()) {
    size_t theComma = anInfo->mPlaySpeeds.Find(',', theStart);
    size_t theEnd = theComma == yrCString::npos ? anInfo->mPlaySpeeds.GetLength() : theComma;
    if (theEnd > theStart) ++theCount;
    if (theComma == yrCString::npos) break;
    theStart = theComma + 1;
  }
  return theCount;
}

yrCString yrDLNAProtocolInfo_GetPlaySpeeds(const yrDLNAProtocolInfo* anInfo) {
  return anInfo != nullptr && anInfo->mfHasPlaySpeeds ? anInfo->mPlaySpeeds : yrCString();
}

void yrDLNAProtocolInfo_SetPlaySpeeds(yrDLNAProtocolInfo* anInfo, const char* aSpeeds) {
  if (anInfo == nullptr) return;
  anInfo->mRawInfo.Empty();
  anInfo->mPlaySpeeds = aSpeeds;
  // As with the profile name, an empty text removes the parameter;
  // yrDLNAProtocolInfo_RemovePlaySpeeds relies on this.
  anInfo->mfHasPlaySpeeds = !anInfo->mPlaySpeeds.IsEmpty();
}

void yrDLNAProtocolInfo_RemovePlaySpeeds(yrDLNAProtocolInfo* anInfo) { yrDLNAProtocolInfo_SetPlaySpeeds(anInfo, ""); }

int yrDLNAProtocolInfo_GetConversionIndicator(const yrDLNAProtocolInfo* anInfo) {
  return anInfo != nullptr ? anInfo->mConversionIndicator : -1;
}

void yrDLNAProtocolInfo_SetConversionIndicator(yrDLNAProtocolInfo* anInfo, int aValue) {
  if (anInfo == nullptr) return;
  anInfo->mRawInfo.Empty();
  // Reduces any int to the three stored states: -3 becomes -1 (absent), 0 stays 0 and 7 becomes 1.
  anInfo->mConversionIndicator = aValue < 0 ? -1 : (aValue != 0 ? 1 : 0);
}

uint32_t yrDLNAProtocolInfo_GetFlags(const yrDLNAProtocolInfo* anInfo) {
  // Absent flags read as 0, which lets the functions for single bits work without checking
  // mfHasFlags.
  return anInfo != nullptr && anInfo->mfHasFlags ? anInfo->mFlags : 0;
}

void yrDLNAProtocolInfo_SetFlags(yrDLNAProtocolInfo* anInfo, uint32_t aFlags) {
  if (anInfo == nullptr) return;
  anInfo->mRawInfo.Empty();
  anInfo->mfHasFlags = true;
  anInfo->mFlags = aFlags;
}

int yrDLNAProtocolInfo_GetFlag(const yrDLNAProtocolInfo* anInfo, int aBit) {
  // Shifting a 32-bit value by a negative count or by 32 and more is undefined in C++, so such
  // bits read as 0.
  if (aBit < 0 || aBit > 31) return 0;
  return (yrDLNAProtocolInfo_GetFlags(anInfo) >> aBit) & 1u ? 1 : 0;
}

// Reads the whole word, changes one bit and stores it through yrDLNAProtocolInfo_SetFlags. Setting
// bit 24 in 0x00100000 gives 0x01100000. Clearing a bit on a record without flags still adds
// DLNA.ORG_FLAGS, with the value 0.
void yrDLNAProtocolInfo_SetFlag(yrDLNAProtocolInfo* anInfo, int aBit, int aValue) {
  if (anInfo == nullptr || aBit < 0 || aBit > 31) return;
  uint32_t theFlags = yrDLNAProtocolInfo_GetFlags(anInfo);
  theFlags = aValue ? (theFlags | (1u << aBit)) : (theFlags & ~(1u << aBit));
  yrDLNAProtocolInfo_SetFlags(anInfo, theFlags);
}

int yrDLNAProtocolInfo_IsDLNA_1_5(const yrDLNAProtocolInfo* anInfo) {
  return yrDLNAProtocolInfo_GetFlag(anInfo, kyrDLNAFlag_DLNAV15);
}

int yrDLNAProtocolInfo_GetTransmitStreaming(const yrDLNAProtocolInfo* anInfo) {
  return yrDLNAProtocolInfo_GetFlag(anInfo, kyrDLNAFlag_StreamingTransfer);
}

int yrDLNAProtocolInfo_GetTransmitInteractive(const yrDLNAProtocolInfo* anInfo) {
  return yrDLNAProtocolInfo_GetFlag(anInfo, kyrDLNAFlag_InteractiveTransfer);
}

int yrDLNAProtocolInfo_GetTransmitBackground(const yrDLNAProtocolInfo* anInfo) {
  return yrDLNAProtocolInfo_GetFlag(anInfo, kyrDLNAFlag_BackgroundTransfer);
}

void yrDLNAProtocolInfo_SetSNIncreasing(yrDLNAProtocolInfo* anInfo, int aValue, int afMarkDLNA15) {
  yrDLNAProtocolInfo_SetFlag(anInfo, kyrDLNAFlag_SNIncreasing, aValue);
  // The version bit is only ever set here: clearing the SN flag with afMarkDLNA15 on still marks
  // the record, and with it off the bit stays as it was.
  if (afMarkDLNA15) yrDLNAProtocolInfo_SetFlag(anInfo, kyrDLNAFlag_DLNAV15, 1);
}

// Version 1 with minor 5 or more sets the bit. A pair such as 1.0 clears it but keeps, or even
// adds, the flags word, whereas 0.0 removes the word and with it the other flags.
void yrDLNAProtocolInfo_SetDLNAVersion(yrDLNAProtocolInfo* anInfo, int aMajor, int aMinor) {
  if (anInfo == nullptr) return;
  if (aMajor == 1 && aMinor >= 5) {
    yrDLNAProtocolInfo_SetFlag(anInfo, kyrDLNAFlag_DLNAV15, 1);
  } else if (aMajor == 0 && aMinor == 0) {
    anInfo->mfHasFlags = false;
    anInfo->mFlags = 0;
  } else {
    yrDLNAProtocolInfo_SetFlag(anInfo, kyrDLNAFlag_DLNAV15, 0);
  }
}

void yrDLNAProtocolInfo_RemoveDLNAInfo(yrDLNAProtocolInfo* anInfo) {
  if (anInfo == nullptr) return;
  // These four values are saved first because assigning a default record wipes everything,
  // including the raw text and the other parameters.
  int theMode = anInfo->mMode;
  yrCString theProtocol = anInfo->mProtocol, theNetwork = anInfo->mNetwork, theMime = anInfo->mMimeType;
  *anInfo = yrDLNAProtocolInfo();
  anInfo->mMode = theMode;
  anInfo->mProtocol = theProtocol;
  anInfo->mNetwork = theNetwork;
  anInfo->mMimeType = theMime;
}

yrDLNAProtocolInfoList* yrDLNAProtocolInfoList_New(void) { return new yrDLNAProtocolInfoList(); }

void yrDLNAProtocolInfoList_Delete(yrDLNAProtocolInfoList* aList) {
  if (aList == nullptr) return;
  // The list holds plain pointers and owns them, so the entries have to go before the list.
  // Pointers got from yrDLNAProtocolInfoList_Get are dead afterwards.
  for (yrDLNAProtocolInfo* theInfo : aList->mItems) delete theInfo;
  delete aList;
}

// Returns a list even for null text or when no entry parses, so bad input shows as a count of 0
// and not as null. The entries get mode 0.
yrDLNAProtocolInfoList* yrDLNAProtocolInfoList_NewFromString(const char* aText) {
  yrDLNAProtocolInfoList* theList = yrDLNAProtocolInfoList_New();
  for (const yrCString& theEntry : SplitEscapedList(aText)) {
    yrDLNAProtocolInfo* theInfo = yrDLNAProtocolInfo_New(theEntry.c_str(), theEntry.GetLength(), 0);
    if (theInfo != nullptr) theList->mItems.push_back(theInfo);
  }
  return theList;
}

yrDLNAProtocolInfoList* yrDLNAProtocolInfoList_NewFromProfileInfo(const char* aText, int aMode) {
  const char* theProtocol = aMode == 1 ? "http-get" : aMode == 2 ? "rtsp-rtp-udp" : "file";
  yrDLNAProtocolInfoList* theList = yrDLNAProtocolInfoList_New();
  for (const yrCString& theEntry : SplitEscapedList(aText)) {
    // The entry supplies the last two fields: in mode 1, "video/mp4:DLNA.ORG_PN=X" becomes
    // "http-get:*:video/mp4:DLNA.ORG_PN=X". A bare MIME type would leave only two colons, which
    // ParseInto refuses.
    yrCString theText = yrCString::MakeFormat("%s:*:%s", theProtocol, theEntry.c_str());
    // "mime" alone gets an empty fourth field.
    if (theEntry.Find(':') == yrCString::npos) theText += ":*";
    yrDLNAProtocolInfo* theInfo = yrDLNAProtocolInfo_New(theText.c_str(), theText.GetLength(), aMode);
    if (theInfo != nullptr) theList->mItems.push_back(theInfo);
  }
  return theList;
}

void yrDLNAProtocolInfoList_Add(yrDLNAProtocolInfoList* aList, yrDLNAProtocolInfo* anInfo) {
  if (aList == nullptr) {
    // Ownership passes to this call even when there is no list, so the record is freed here and
    // the caller must not touch it again.
    delete anInfo;
    return;
  }
  if (anInfo != nullptr) aList->mItems.push_back(anInfo);
}

// Compares full texts, so entries that differ only in mMode count as equal. Copies are added, and
// anOther keeps its own records.
void yrDLNAProtocolInfoList_Merge(yrDLNAProtocolInfoList* aList, const yrDLNAProtocolInfoList* anOther) {
  if (aList == nullptr || anOther == nullptr) return;
  for (const yrDLNAProtocolInfo* theInfo : anOther->mItems) {
    yrCString theText = yrDLNAProtocolInfo_GetString(theInfo);
    bool theFound = false;
    // Entries added in this call are searched too, so a text that comes twice in anOther is added
    // once.
    for (const yrDLNAProtocolInfo* theExisting : aList->mItems) {
      if (yrDLNAProtocolInfo_GetString(theExisting) == theText) {
        theFound = true;
        break;
      }
    }
    if (!theFound) aList->mItems.push_back(yrDLNAProtocolInfo_Duplicate(theInfo));
  }
}

size_t yrDLNAProtocolInfoList_GetCount(const yrDLNAProtocolInfoList* aList) {
  return aList != nullptr ? aList->mItems.size() : 0;
}

// The record stays owned by the list, so the caller must not delete it. An index past the end
// gives null.
yrDLNAProtocolInfo* yrDLNAProtocolInfoList_Get(const yrDLNAProtocolInfoList* aList, size_t anIndex) {
  return aList != nullptr && anIndex < aList->mItems.size() ? aList->mItems[anIndex] : nullptr;
}

bool yrDLNAProtocolInfoList_HasPN(const yrDLNAProtocolInfoList* aList, const char* aProfile) {
  if (aList == nullptr || aProfile == nullptr) return false;
  for (const yrDLNAProtocolInfo* theInfo : aList->mItems) {
    // Without mfHasProfile an entry is passed over, so asking for an empty name does not match
    // records that have no profile.
    if (theInfo->mfHasProfile && theInfo->mProfileName == aProfile) return true;
  }
  return false;
}

yrCString yrDLNAProtocolInfoList_ToString(const yrDLNAProtocolInfoList* aList, int /*aContext*/) {
  yrCString theText;
  if (aList == nullptr) return theText;
  for (const yrDLNAProtocolInfo* theInfo : aList->mItems) {
    yrCString theEntry = yrDLNAProtocolInfo_GetString(theInfo);
    // Backslashes must be doubled before commas are escaped; the other way round, the backslashes
    // added for commas would be doubled as well. Speeds "2,1/2" come out as "2\,1/2", which
    // SplitEscapedList turns back.
    theEntry.Replace("\\", "\\\\");
    theEntry.Replace(",", "\\,");
    if (!theText.IsEmpty()) theText += ",";
    theText += theEntry;
  }
  return theText;
}

yrDLNAProfileList* yrDLNAProfileList_New(void) { return new yrDLNAProfileList(); }

void yrDLNAProfileList_Delete(yrDLNAProfileList* aList) { delete aList; }

void yrDLNAProfileList_Merge(yrDLNAProfileList* aList, const char* aText) {
  if (aList == nullptr) return;
  for (const yrCString& theEntry : SplitEscapedList(aText)) {
    yrCString theProfile;
    size_t thePN = theEntry.FindNoCase("DLNA.ORG_PN=");
    if (thePN != yrCString::npos) {
      // 12 is the length of "DLNA.ORG_PN=". From "video/mp4:DLNA.ORG_PN=X;DLNA.ORG_OP=01" this
      // leaves "X;DLNA.ORG_OP=01", and the cut at ";" leaves "X".
      theProfile = theEntry.SubString(thePN + 12);
      size_t theEnd = theProfile.Find(';');
      if (theEnd != yrCString::npos) theProfile.Truncate(theEnd);
    } else if (theEntry.Find(':') == yrCString::npos && theEntry.Find('=') == yrCString::npos) {
      theProfile = theEntry;
    }
    theProfile.Trim();
    // The check runs against the growing list, so repeats within aText are dropped as well and the
    // first position is kept.
    if (theProfile.IsEmpty() || yrDLNAProfileList_HasProfile(aList, theProfile.c_str())) continue;
    aList->mProfiles.push_back(theProfile);
  }
}

bool yrDLNAProfileList_HasProfile(const yrDLNAProfileList* aList, const char* aProfile) {
  if (aList == nullptr || aProfile == nullptr) return false;
  for (const yrCString& theProfile : aList->mProfiles) {
    if (theProfile == aProfile) return true;
  }
  return false;
}

yrCString yrDLNAProfileList_ToString(const yrDLNAProfileList* aList) {
  yrCString theText;
  if (aList == nullptr) return theText;
  for (const yrCString& theProfile : aList->mProfiles) {
    if (!theText.IsEmpty()) theText += ",";
    theText += theProfile;
  }
  return theText;
}
