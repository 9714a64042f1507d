// Message catalogues: MO file reading, locale fall-backs and lookups.
#include "yrLocalization.h"

#include <stdint.h>
#include <string.h>

#include <new>

#include "yrEnvironment.h"
#include "yrFile.h"
#include "yrLog.h"

namespace {

// The magic is read in the byte order of the machine, so a file written in the other order shows
// up as the swapped constant; Swap32 turns 0xde120495 into 0x950412de.
constexpr uint32_t kMOMagic = 0x950412deu;
constexpr uint32_t kMOMagicSwapped = 0xde120495u;
// Seven 32-bit words. LoadFile wants a file longer than this, so its reads at offsets 8, 12 and 16
// stay inside the buffer.
constexpr uint64_t kMOHeaderSize = 28;
constexpr uint64_t kMaxFileSize = 0x100000000ULL;  // 4 GiB
constexpr const char kCharSetKey[] = "Content-Type: text/plain; charset=";

uint32_t Swap32(uint32_t aValue) {
  return ((aValue & 0xFFu) << 24) | ((aValue & 0xFF00u) << 8) | ((aValue >> 8) & 0xFF00u) | (aValue >> 24);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// One catalogue

uint32_t yrLocalizationLibraryContent::Word(uint64_t anOffset) const {
  // No bounds check here: the caller must have made sure that anOffset + 4 does not pass mSize.
  // The memcpy allows offsets that are not aligned to four bytes.
  uint32_t theValue = 0;
  memcpy(&theValue, mData.get() + anOffset, sizeof(theValue));
  return mfNeedSwap ? Swap32(theValue) : theValue;
}

// A table is a row of 8-byte entries, the string's length first and then its file offset. With a
// table at 28, index 2 is the entry at 44: length at 44, offset at 48.
const char* yrLocalizationLibraryContent::GetString(uint32_t aTableOffset, uint32_t anIndex,
                                                    uint32_t* aLength) const {
  // All arithmetic in 64 bits: table offset + index x 8 + 8 cannot wrap.
  uint64_t theEntry = static_cast<uint64_t>(aTableOffset) + static_cast<uint64_t>(anIndex) * 8;
  if (theEntry + 8 > mSize) return nullptr;
  uint32_t theLength = Word(theEntry);
  uint32_t theOffset = Word(theEntry + 4);
  // The string and its terminating NUL must lie inside the file.
  if (static_cast<uint64_t>(theOffset) + theLength >= mSize) return nullptr;
  // The length leaves the terminator out. Checking it here lets FillCharSet and FillHash run
  // strstr and strlen on the result without leaving the file.
  if (mData[static_cast<uint64_t>(theOffset) + theLength] != '\0') return nullptr;
  *aLength = theLength;
  return mData.get() + theOffset;
}

bool yrLocalizationLibraryContent::LoadFile(const char* aPath) {
  // The buffer returned by Release is dropped and so freed here. A caller that has handed out
  // texts must take the buffer out first, as yrLocalizationLibrary::Load does.
  Release();
  yrFile theFile;
  // Most candidate files do not exist (one per locale level); the module says once when none does.
  if (!theFile.Open(aPath, yrFile::kOpenRead)) return false;
  uint64_t theSize = theFile.GetLength();
  // On a 32-bit target the buffer (size + 1) must also fit in size_t.
  if ((theSize >= kMaxFileSize) || (theSize >= static_cast<uint64_t>(SIZE_MAX))) {
    yrLogError(kyrLocalization_LogModule, "Invalid length for localization library file '%s'\n", aPath);
    return false;
  }
  std::unique_ptr<char[]> theData(new (std::nothrow) char[theSize + 1]);
  if (!theData) {
    yrLogError(kyrLocalization_LogModule, "Cannot allocate memory to manage library file '%s' (size = %llu)\n", aPath,
               static_cast<unsigned long long>(theSize));
    return false;
  }
  // Read until the whole size is in: a read may return less than asked.
  uint64_t theRead = 0;
  while (theRead < theSize) {
    int64_t theCount = theFile.ReadAt(theRead, theData.get() + theRead, static_cast<size_t>(theSize - theRead));
    // An error or an early end leaves the loop, and the comparison below then rejects the file.
    if (theCount <= 0) break;
    theRead += static_cast<uint64_t>(theCount);
  }
  if (theRead != theSize) {
    yrLogError(kyrLocalization_LogModule, "Cannot read content of library file '%s' (size = %llu)\n", aPath,
               static_cast<unsigned long long>(theSize));
    return false;
  }
  // mSize does not count this extra byte, so GetString still refuses a last string that lacks its
  // own terminator.
  theData[theSize] = '\0';
  mData = std::move(theData);
  mSize = theSize;

  uint32_t theMagic = 0;
  // A file of 28 bytes or fewer keeps theMagic at 0, which matches neither constant and so takes
  // the same error path.
  if (mSize > kMOHeaderSize) memcpy(&theMagic, mData.get(), sizeof(theMagic));
  if ((theMagic != kMOMagic) && (theMagic != kMOMagicSwapped)) {
    yrLogError(kyrLocalization_LogModule, "'%s' is not a valid localization library\n", aPath);
    Release();
    return false;
  }
  // Must be set before the first call of Word, which consults it for the values read below.
  mfNeedSwap = (theMagic == kMOMagicSwapped);
  mStringCount = Word(8);
  mOriginalTable = Word(12);
  mTranslatedTable = Word(16);
  // mData is already set at this point, so a failure has to go through Release; otherwise IsLoaded
  // would report a catalogue that was refused.
  if (!FillCharSet(aPath)) {
    Release();
    return false;
  }
  FillHash();
  return true;
}

// The header of an MO file is the translation of the empty id. Ids are sorted in the file, so the
// empty one can only be entry 0 and no other entry is looked at.
bool yrLocalizationLibraryContent::FillCharSet(const char* aPath) {
  mCharSet.Empty();
  uint32_t theLength = 0;
  const char* theID = (mStringCount > 0) ? GetString(mOriginalTable, 0, &theLength) : nullptr;
  if ((theID != nullptr) && (theLength == 0)) {
    uint32_t theHeaderLength = 0;
    const char* theHeader = GetString(mTranslatedTable, 0, &theHeaderLength);
    const char* theKey = (theHeader != nullptr) ? strstr(theHeader, kCharSetKey) : nullptr;
    if (theKey != nullptr) {
      const char* theStart = theKey + strlen(kCharSetKey);
      // The value ends at the line break or at the terminator: "charset=UTF-8" followed by a
      // newline gives "UTF-8".
      size_t theCount = strcspn(theStart, "\r\n");
      mCharSet = yrCString(theStart, theCount);
      mCharSet.Trim();
      // "CHARSET" is the placeholder that gettext templates carry until someone fills it in, so it
      // counts as no charset.
      if (mCharSet == "CHARSET") mCharSet.Empty();
    }
  }
  if (mCharSet.IsEmpty()) {
    yrLogError(kyrLocalization_LogModule, "No charset specified in localization library '%s'\n", aPath);
    return false;
  }
  // Texts are handed out as they stand in the file and yrLocalization_WideFromUTF8 decodes nothing
  // but UTF-8, so a catalogue in another charset is refused as a whole.
  if (!mCharSet.Equals("utf-8", true)) {
    yrLogError(kyrLocalization_LogModule,
               "Unknown charset '%s' specified for localization library '%s' (only UTF8 is supported)\n",
               mCharSet.c_str(), aPath);
    return false;
  }
  return true;
}

// Keys are copies, but the values point into mData, so the table must be cleared whenever that
// buffer leaves the object.
void yrLocalizationLibraryContent::FillHash() {
  for (uint32_t i = 0; i < mStringCount; i++) {
    uint32_t theIDLength = 0;
    uint32_t theLength = 0;
    const char* theID = GetString(mOriginalTable, i, &theIDLength);
    const char* theText = (theID != nullptr) ? GetString(mTranslatedTable, i, &theLength) : nullptr;
    // The first entry outside the file ends the loop, which also bounds it when the string count
    // is far too large. Entries added before it stay, and the load still succeeds.
    if (theText == nullptr) break;
    if ((theIDLength == 0) || (theLength == 0)) continue;  // the catalogue header, or no translation
    // The key is the singular message id (the text up to its first NUL).
    std::string theKey(theID);
    // Plural forms: NUL-separated inside the entry; form n > 0 is keyed by the id plus one byte n.
    uint32_t thePosition = 0;
    // For the id "file" and the text "Datei", NUL, "Dateien" (length 13), form 0 starts at 0 and
    // form 1 at 6; the next position is 14, past the length, and the loop ends. The limit of 256
    // keeps the form number within its one key byte.
    for (unsigned theForm = 0; (thePosition <= theLength) && (theForm < 256); theForm++) {
      const char* theFormText = theText + thePosition;
      std::string theFormKey = theKey;
      if (theForm > 0) theFormKey.push_back(static_cast<char>(theForm));
      // emplace keeps an existing key, so of two entries with the same id the first one wins.
      mMessageHashTable.emplace(std::move(theFormKey), theFormText);
      thePosition += static_cast<uint32_t>(strlen(theFormText)) + 1;
    }
  }
}

std::unique_ptr<char[]> yrLocalizationLibraryContent::Release() {
  mMessageHashTable.clear();
  mSize = 0;
  mStringCount = mOriginalTable = mTranslatedTable = 0;
  mCharSet.Empty();
  mfNeedSwap = false;
  // Moving out of the member leaves mData null, which is what IsLoaded and Find test.
  return std::move(mData);
}

const char* yrLocalizationLibraryContent::Find(const char* aText) const {
  if (mData == nullptr) return nullptr;
  auto theIt = mMessageHashTable.find(aText);
  return (theIt != mMessageHashTable.end()) ? theIt->second : nullptr;
}

// ---------------------------------------------------------------------------------------------
// One module

yrLocalizationLibrary::yrLocalizationLibrary(const yrCString& aRootPath, const yrCString& aVariantName,
                                             const char* aModuleName, const char* aFileName)
    : mRootPath(aRootPath), mVariantName(aVariantName), mModuleName(aModuleName), mFileName(aFileName) {}

// Language "de", country "AT" and modifier "euro" give the directory "de_AT.euro". The language
// must not be empty, because MakeLocale asserts on that.
yrCString yrLocalizationLibrary::GetFullPath(const yrCString& aLanguage, const yrCString& aCountry,
                                             const yrCString& aModifier) const {
  yrCString theLocale = yrLocalization::MakeLocale(aLanguage, aCountry, aModifier);
  theLocale.Replace("@", ".");
  yrCString thePath;
  thePath.Format("%s/%s/%s/Lang/%s/%s.mo", mRootPath.c_str(), mVariantName.c_str(), mModuleName.c_str(),
                 theLocale.c_str(), mFileName.c_str());
  return thePath;
}

bool yrLocalizationLibrary::Load(const yrCString& aLanguage, const yrCString& aCountry, const yrCString& aModifier,
                                 std::vector<std::unique_ptr<char[]>>& aRetired) {
  // Has to come before the LoadFile calls, which would free the old buffers while texts from them
  // may still be in use.
  for (auto& theContent : mContents) {
    auto theData = theContent.Release();
    if (theData) aRetired.push_back(std::move(theData));
  }
  // The wide texts were converted from the catalogues just released and would otherwise keep
  // answering in the old locale.
  mWMessageHashTable.clear();
  bool theResult = false;
  // The slot number is the priority, since Find starts at slot 0. A level the locale does not have
  // is skipped and stays empty after the release above. The |= has no short circuit, so a hit on
  // one level does not stop the next from loading.
  if (!aModifier.IsEmpty())
    theResult |= mContents[0].LoadFile(GetFullPath(aLanguage, aCountry, aModifier).c_str());
  if (!aCountry.IsEmpty()) theResult |= mContents[1].LoadFile(GetFullPath(aLanguage, aCountry, "").c_str());
  theResult |= mContents[2].LoadFile(GetFullPath(aLanguage, "", "").c_str());
  if (!theResult)
    yrLogInfo(kyrLocalization_LogModule,
              "No localization library for '%s' in locale '%s' ('%s'): texts stay as written\n",
              mModuleName.c_str(), yrLocalization::MakeLocale(aLanguage, aCountry, aModifier).c_str(),
              GetFullPath(aLanguage, "", "").c_str());
  return theResult;
}

bool yrLocalizationLibrary::HasCatalogue() const {
  for (const auto& theContent : mContents)
    if (theContent.IsLoaded()) return true;
  return false;
}

// The search goes on per text, not per file: a text that the "de_AT" catalogue lacks can still
// come from the "de" one.
const char* yrLocalizationLibrary::Find(const char* aText) const {
  for (const auto& theContent : mContents) {
    const char* theResult = theContent.Find(aText);
    if (theResult != nullptr) return theResult;
  }
  return nullptr;
}

// Keeps each converted text so that later calls need no decoding. It changes the table, so it must
// run under the mutex of the owning yrLocalization. On false, aWide may hold the part decoded
// before a malformed sequence and must not be used.
bool yrLocalizationLibrary::FindW(const char* aText, std::wstring& aWide) {
  auto theIt = mWMessageHashTable.find(aText);
  if (theIt != mWMessageHashTable.end()) {
    aWide = theIt->second;
    return true;
  }
  const char* theText = Find(aText);
  if ((theText == nullptr) || !yrLocalization_WideFromUTF8(theText, aWide)) return false;
  mWMessageHashTable.emplace(aText, aWide);
  return true;
}

// ---------------------------------------------------------------------------------------------
// The instance

yrLocalization* yrLocalization::sLocalization = nullptr;

// The locale has to be settled here because AddModule loads its catalogues at once with whatever
// is current.
yrLocalization::yrLocalization(const char* aRootPath, const char* aVariantName)
    : mVariantName(aVariantName), mRootPath(aRootPath) {
  ParseLocale(GetSystemLocale().c_str(), mLanguage, mCountry, mModifier);
  UpdateNeedLocalization();
  sLocalization = this;
}

yrLocalization::~yrLocalization() {
  // Destroying an older instance leaves the newer one in charge. Once the current one is gone, the
  // static calls find no instance, even if an older one still lives.
  if (sLocalization == this) sLocalization = nullptr;
}

// Must follow each change of the three locale parts, because the flag decides whether catalogues
// are loaded and searched.
void yrLocalization::UpdateNeedLocalization() {
  mfNeedLocalization = !mLanguage.IsEmpty() || !mCountry.IsEmpty() || !mModifier.IsEmpty();
}

bool yrLocalization::AddModule(const char* aModuleName, const char* aFileName) {
  yrMutexLocker theLock(mMutex);
  auto theLibrary = std::make_unique<yrLocalizationLibrary>(mRootPath, mVariantName, aModuleName, aFileName);
  bool theResult = true;
  if (mfNeedLocalization) theResult = theLibrary->Load(mLanguage, mCountry, mModifier, mRetiredData);
  // The module is kept even when no catalogue was found, so that a later SetLocale can load one
  // for it.
  mLocalizationLibraryList.push_back(std::move(theLibrary));
  return theResult;
}

void yrLocalization::SetLocale(const char* aLocale) {
  yrMutexLocker theLock(mMutex);
  if ((aLocale == nullptr) || (*aLocale == '\0')) {
    yrLogWarning(kyrLocalization_LogModule, "No locale specified\n");
    return;
  }
  // Parsing into locals leaves the current locale untouched when the new one is refused, as "_AT"
  // is for its missing language.
  yrCString theLanguage, theCountry, theModifier;
  if (!ParseLocale(aLocale, theLanguage, theCountry, theModifier)) {
    yrLogError(kyrLocalization_LogModule, "Invalid locale '%s'\n", aLocale);
    return;
  }
  // Setting the same locale again must not reload: each reload moves the old buffers to
  // mRetiredData, which is not emptied before destruction.
  if ((theLanguage == mLanguage) && (theCountry == mCountry) && (theModifier == mModifier)) return;
  mLanguage = theLanguage;
  mCountry = theCountry;
  mModifier = theModifier;
  UpdateNeedLocalization();
  if (mfNeedLocalization)
    for (auto& theLibrary : mLocalizationLibraryList) theLibrary->Load(mLanguage, mCountry, mModifier, mRetiredData);
}

// For de_AT@euro, mask 0 gives "de", mask 1 gives "de_AT" and mask 2 gives "de_AT@euro".
yrCString yrLocalization::GetLocale(unsigned aMask) const {
  yrMutexLocker theLock(mMutex);
  yrCString theLocale(mLanguage);
  if (((aMask & 3u) != 0) && !mCountry.IsEmpty()) theLocale.AppendFormat("_%s", mCountry.c_str());
  if (((aMask & 2u) != 0) && !mModifier.IsEmpty()) theLocale.AppendFormat("@%s", mModifier.c_str());
  return theLocale;
}

const char* yrLocalization::GetLocalizedString(const char* aText) {
  if (aText == nullptr) return nullptr;
  yrMutexLocker theLock(mMutex);
  if (mfNeedLocalization) {
    // When two modules translate the same text, the one added first wins.
    for (const auto& theLibrary : mLocalizationLibraryList) {
      const char* theResult = theLibrary->Find(aText);
      if (theResult != nullptr) return theResult;
    }
  }
  ReportMissingTranslation(aText);
  // This is the caller's own memory, so its lifetime is the caller's concern and not that of the
  // instance.
  return aText;
}

void yrLocalization::ReportMissingTranslation(const char* aText) const {
  // Without any catalogue the texts are meant to be shown as written: nothing is missing.
  if (!mfNeedLocalization) return;
  // One module with a catalogue is enough for a warning, and the return limits it to one per
  // lookup. Nothing records what was reported, so a repeated lookup warns again.
  for (const auto& theLibrary : mLocalizationLibraryList)
    if (theLibrary->HasCatalogue()) {
      yrLogWarning(kyrLocalization_LogModule, "No translation available in locale '%s' for string '%s'\n",
                   GetLocale(2).c_str(), aText);
      return;
    }
}

std::wstring yrLocalization::GetLocalizedWString(const char* aText) {
  std::wstring theWide;
  if (aText == nullptr) return theWide;
  yrMutexLocker theLock(mMutex);
  if (mfNeedLocalization) {
    for (const auto& theLibrary : mLocalizationLibraryList)
      if (theLibrary->FindW(aText, theWide)) return theWide;
  }
  ReportMissingTranslation(aText);
  // This table holds source texts converted as written, not translations. They do not depend on
  // the locale, so SetLocale has no need to clear it.
  auto theIt = mWMessageHashTable.find(aText);
  if (theIt != mWMessageHashTable.end()) return theIt->second;
  if (!yrLocalization_WideFromUTF8(aText, theWide)) {
    yrLogError(kyrLocalization_LogModule, "Unable to compute wide char translation in locale '%s' for string '%s'\n",
               GetLocale(2).c_str(), aText);
    // theWide may hold the characters decoded before the malformed one, so a fresh empty string is
    // returned. The failure is not stored and is logged again next time.
    return std::wstring();
  }
  mWMessageHashTable.emplace(aText, theWide);
  return theWide;
}

const char* yrLocalization::GetString(const char* aText) {
  return (sLocalization != nullptr) ? sLocalization->GetLocalizedString(aText) : aText;
}

// Unlike GetString, which hands the text back when there is no instance, this asserts and returns
// an empty string.
std::wstring yrLocalization::GetWString(const char* aText) {
  if (sLocalization == nullptr) {
    _yrAssert("sLocalization != NULL", __FILE__, __LINE__);
    return std::wstring();
  }
  return sLocalization->GetLocalizedWString(aText);
}

yrCString yrLocalization::GetSystemLocale() {
  // The usual order of the message locale variables; "C" and "POSIX" name no language.
  for (const char* theName : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* theValue = yrEnvironment_Get(theName);
    // An empty variable counts as unset: with LC_ALL empty and LANG "de_AT" the result is "de_AT".
    if ((theValue == nullptr) || (*theValue == '\0')) continue;
    yrCString theLocale(theValue);
    // Leaves the loop instead of trying the next variable, so LC_ALL "C" overrides LANG "de_AT"
    // and gives "en".
    if ((theLocale == "C") || theLocale.StartsWith("C.") || (theLocale == "POSIX")) break;
    return theLocale;
  }
  return yrCString("en");
}

// The outputs are emptied before aLocale is copied, so aLocale must not point into one of them.
// They are also written when the result is false: "_AT" leaves the country "AT".
bool yrLocalization::ParseLocale(const char* aLocale, yrCString& aLanguage, yrCString& aCountry,
                                 yrCString& aModifier) {
  aLanguage.Empty();
  aCountry.Empty();
  aModifier.Empty();
  yrCString theLocale(aLocale);
  // The modifier is cut off first, so that an underscore inside it is not taken for the start of a
  // country.
  size_t theAt = theLocale.Find('@');
  if (theAt != yrCString::npos) {
    aModifier = theLocale.SubString(theAt + 1);
    theLocale.Truncate(theAt);
  }
  size_t theUnderscore = theLocale.Find('_');
  if (theUnderscore != yrCString::npos) {
    aCountry = theLocale.SubString(theUnderscore + 1);
    theLocale.Truncate(theUnderscore);
  }
  aLanguage = theLocale;
  return !aLanguage.IsEmpty();
}

// Puts together what ParseLocale takes apart: "de", "AT" and "euro" give "de_AT@euro", and empty
// parts drop out with their separator.
yrCString yrLocalization::MakeLocale(const yrCString& aLanguage, const yrCString& aCountry,
                                     const yrCString& aModifier) {
  if (aLanguage.IsEmpty()) _yrAssert("!aLanguage.IsEmpty()", __FILE__, __LINE__);
  yrCString theLocale(aLanguage);
  if (!aCountry.IsEmpty()) theLocale.AppendFormat("_%s", aCountry.c_str());
  if (!aModifier.IsEmpty()) theLocale.AppendFormat("@%s", aModifier.c_str());
  return theLocale;
}

// ---------------------------------------------------------------------------------------------

bool yrLocalization_WideFromUTF8(const char* aText, std::wstring& aWide) {
  aWide.clear();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(aText);
  while (*p != 0) {
    uint32_t theCode = 0;
    int theMore = 0;
    // The lead byte tells how many bytes follow. 0x80 to 0xBF are continuation bytes, 0xC0 and
    // 0xC1 could only start overlong forms, and 0xF5 upwards would pass 0x10FFFF, so these fall
    // through to the failure.
    if (*p < 0x80) {
      theCode = *p;
    } else if ((*p >= 0xC2) && (*p <= 0xDF)) {
      theCode = *p & 0x1Fu;
      theMore = 1;
    } else if ((*p >= 0xE0) && (*p <= 0xEF)) {
      theCode = *p & 0x0Fu;
      theMore = 2;
    } else if ((*p >= 0xF0) && (*p <= 0xF4)) {
      theCode = *p & 0x07u;
      theMore = 3;
    } else {
      return false;
    }
    p++;
    for (int i = 0; i < theMore; i++, p++) {
      // A text cut off inside a sequence fails here, since its NUL is no continuation byte; the
      // loop therefore cannot run past the end. E2 82 AC builds 0x2, 0x82 and then 0x20AC.
      if ((*p & 0xC0u) != 0x80u) return false;
      theCode = (theCode << 6) | (*p & 0x3Fu);
    }
    static const uint32_t kMinimum[4] = {0, 0x80, 0x800, 0x10000};  // overlong forms are malformed
    // E0 9F BF decodes to 0x7FF, below the 0x800 that three bytes require. ED A0 80 gives the
    // surrogate 0xD800, and F4 90 80 80 gives 0x110000, past the last code point.
    if ((theCode < kMinimum[theMore]) || (theCode > 0x10FFFF) || ((theCode >= 0xD800) && (theCode <= 0xDFFF)))
      return false;
    // Where wchar_t has 16 bits, such a character becomes a surrogate pair: 0x1F600 less 0x10000
    // is 0xF600, giving 0xD83D and 0xDE00.
    if ((sizeof(wchar_t) == 2) && (theCode > 0xFFFF)) {
      theCode -= 0x10000;
      aWide.push_back(static_cast<wchar_t>(0xD800 + (theCode >> 10)));
      aWide.push_back(static_cast<wchar_t>(0xDC00 + (theCode & 0x3FF)));
    } else {
      aWide.push_back(static_cast<wchar_t>(theCode));
    }
  }
  return true;
}
