// Message catalogues (GNU gettext MO files) for the texts the program shows to people.
//
// One instance per program part; the last one constructed answers the static GetString. Each module
// adds its catalogue once; a lookup tries the modules in the order added, each in the catalogues of
// lang_COUNTRY@modifier, lang_COUNTRY and lang, and falls back to the text itself.
// Catalogue path: <root>/<variant>/<module>/Lang/<locale, "@" written ".">/<file>.mo
//
// A returned text stays valid for the life of the instance: catalogues replaced by SetLocale are kept
// until destruction, because another thread may still hold one of their texts.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "yrCString.h"
#include "yrMutex.h"

constexpr int kyrLocalization_LogModule = 36;

class yrLocalizationLibrary;

class yrLocalization {
public:
  yrLocalization(const char* aRootPath, const char* aVariantName);
  ~yrLocalization();
  yrLocalization(const yrLocalization&) = delete;
  yrLocalization& operator=(const yrLocalization&) = delete;

  // True when a catalogue was found for the current locale (or no localisation is in use).
  bool AddModule(const char* aModuleName, const char* aFileName);
  void SetLocale(const char* aLocale);
  // Mask bit 1 adds "_COUNTRY"; bit 2 adds "_COUNTRY" and "@modifier".
  yrCString GetLocale(unsigned aMask) const;

  // The translation, or aText itself (the same pointer) when there is none.
  const char* GetLocalizedString(const char* aText);
  std::wstring GetLocalizedWString(const char* aText);

  static const char* GetString(const char* aText);
  static std::wstring GetWString(const char* aText);
  static yrCString GetSystemLocale();
  static bool ParseLocale(const char* aLocale, yrCString& aLanguage, yrCString& aCountry, yrCString& aModifier);
  static yrCString MakeLocale(const yrCString& aLanguage, const yrCString& aCountry, const yrCString& aModifier);

private:
  void UpdateNeedLocalization();
  // Warns of a text missing from the catalogues in use; silent when the locale has none. Under mMutex.
  void ReportMissingTranslation(const char* aText) const;

  mutable yrMutex mMutex;
  std::vector<std::unique_ptr<yrLocalizationLibrary>> mLocalizationLibraryList;
  yrCString mLanguage;
  yrCString mCountry;
  yrCString mModifier;
  yrCString mVariantName;
  yrCString mRootPath;
  bool mfNeedLocalization = false;
  std::unordered_map<std::string, std::wstring> mWMessageHashTable;
  // Catalogue memory replaced by a reload, kept for texts handed out before it.
  std::vector<std::unique_ptr<char[]>> mRetiredData;

  static yrLocalization* sLocalization;
};

// One loaded catalogue file.
class yrLocalizationLibraryContent {
public:
  // Reads and checks the file; false (and empty) when it is missing or not a valid UTF-8 catalogue.
  bool LoadFile(const char* aPath);
  // Hands the file memory over (to keep texts alive) and empties the content.
  std::unique_ptr<char[]> Release();
  const char* Find(const char* aText) const;
  bool IsLoaded() const { return mData != nullptr; }
  const yrCString& GetCharSet() const { return mCharSet; }
  size_t GetMessageCount() const { return mMessageHashTable.size(); }

private:
  uint32_t Word(uint64_t anOffset) const;
  // String i of a table: pointer into the file and length, or null when it lies outside the file.
  const char* GetString(uint32_t aTableOffset, uint32_t anIndex, uint32_t* aLength) const;
  bool FillCharSet(const char* aPath);
  void FillHash();

  std::unique_ptr<char[]> mData;
  uint64_t mSize = 0;
  std::unordered_map<std::string, const char*> mMessageHashTable;
  uint32_t mStringCount = 0;
  uint32_t mOriginalTable = 0;
  uint32_t mTranslatedTable = 0;
  yrCString mCharSet;
  bool mfNeedSwap = false;
};

// One module's catalogues for the current locale.
class yrLocalizationLibrary {
public:
  yrLocalizationLibrary(const yrCString& aRootPath, const yrCString& aVariantName, const char* aModuleName,
                        const char* aFileName);
  // Retired file memory is appended to aRetired. False, logged once at info level, when the locale has
  // no catalogue for the module.
  bool Load(const yrCString& aLanguage, const yrCString& aCountry, const yrCString& aModifier,
            std::vector<std::unique_ptr<char[]>>& aRetired);
  const char* Find(const char* aText) const;
  bool FindW(const char* aText, std::wstring& aWide);
  bool HasCatalogue() const;
  yrCString GetFullPath(const yrCString& aLanguage, const yrCString& aCountry, const yrCString& aModifier) const;

private:
  yrLocalizationLibraryContent mContents[3];
  std::unordered_map<std::string, std::wstring> mWMessageHashTable;
  yrCString mRootPath;
  yrCString mVariantName;
  yrCString mModuleName;
  yrCString mFileName;
};

// Strict UTF-8 to wide text; false on a malformed sequence.
bool yrLocalization_WideFromUTF8(const char* aText, std::wstring& aWide);
