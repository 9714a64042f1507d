// Ini files over a read-only and a read-write configuration directory.
#include "yrConfig.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "yrLog.h"
#include "yrPathName.h"

namespace {

// Ini files are small; anything bigger is not one of ours.
constexpr off_t kMaxIniFileSize = 8 * 1024 * 1024;

bool IsBlankChar(char aChar) { return aChar == ' ' || aChar == '\t' || aChar == '\r' || aChar == '\n'; }

// Text made only of blanks gives "": the first loop moves theStart up to theEnd and the second has
// nothing left to do.
std::string TrimCopy(const std::string& aText) {
  size_t theStart = 0, theEnd = aText.size();
  while (theStart < theEnd && IsBlankChar(aText[theStart])) ++theStart;
  while (theEnd > theStart && IsBlankChar(aText[theEnd - 1])) --theEnd;
  return aText.substr(theStart, theEnd - theStart);
}

bool SameName(const std::string& a, const char* b) { return yrString_CompareNoCase(a.c_str(), b) == 0; }

// Whole file into aText; false when missing, unreadable or too big.
bool ReadWholeFile(const char* aPath, std::string& aText) {
  int theFile = open(aPath, O_RDONLY | O_CLOEXEC);
  if (theFile < 0) return false;
  struct stat theInfo;
  // The checks use the open descriptor rather than the path, so they describe the very file that
  // is read below. Directories and devices are refused.
  if (fstat(theFile, &theInfo) != 0 || !S_ISREG(theInfo.st_mode) || theInfo.st_size > kMaxIniFileSize) {
    close(theFile);
    return false;
  }
  // From here on a failure can leave part of the file in aText, so callers use the text only after
  // a true result.
  aText.clear();
  char theChunk[8192];
  for (;;) {
    ssize_t theCount = read(theFile, theChunk, sizeof theChunk);
    if (theCount < 0 && errno == EINTR) continue;
    if (theCount < 0) {
      close(theFile);
      return false;
    }
    if (theCount == 0) break;
    aText.append(theChunk, static_cast<size_t>(theCount));
    // Checked again while reading, since the file may have grown after fstat gave its size.
    if (aText.size() > static_cast<size_t>(kMaxIniFileSize)) {
      close(theFile);
      return false;
    }
  }
  close(theFile);
  return true;
}

// write may take fewer bytes than asked: if 4096 of 10000 go out, the next turn starts at offset
// 4096 with 5904 left.
bool WriteAll(int aFile, const std::string& aText) {
  size_t theDone = 0;
  while (theDone < aText.size()) {
    ssize_t theCount = write(aFile, aText.data() + theDone, aText.size() - theDone);
    if (theCount < 0 && errno == EINTR) continue;
    // A count of zero is a failure too; without that the loop could turn forever without progress.
    if (theCount <= 0) return false;
    theDone += static_cast<size_t>(theCount);
  }
  return true;
}

// Keeps temporary names apart between threads and instances of one process; the process id in the
// name keeps processes apart. The first copy made by process 1234 ends in ".tmp-1234-0".
std::atomic<unsigned> sTempCounter{0};

// Removes the temporary copies of aPath that writers killed before their rename left behind (named
// "<file>.tmp-<pid>-<n>", of a process that no longer runs); a live writer's copy stays.
void RemoveStaleTemporaries(const yrCString& aPath, const yrCString& aDirectory) {
  const std::string thePrefix = std::string(yrPathName(aPath).GetFileName().c_str()) + ".tmp-";
  DIR* theDir = opendir(aDirectory.IsEmpty() ? "." : aDirectory.c_str());
  if (theDir == nullptr) return;
  while (const dirent* theEntry = readdir(theDir)) {
    const char* theName = theEntry->d_name;
    if (strncmp(theName, thePrefix.c_str(), thePrefix.size()) != 0) continue;
    char* theEnd = nullptr;
    const long thePid = strtol(theName + thePrefix.size(), &theEnd, 10);
    // For a rest such as "1234-0" strtol stops at the '-'; names of any other shape are left
    // alone. Our own id is skipped because another thread may be writing its copy right now.
    if (theEnd == nullptr || *theEnd != '-' || thePid <= 0 || thePid == static_cast<long>(getpid())) continue;
    // Signal 0 delivers nothing and only asks whether the process exists. Only ESRCH proves that
    // it is gone; EPERM means that it runs under another user, so its file stays.
    if (kill(static_cast<pid_t>(thePid), 0) == 0 || errno != ESRCH) continue;
    const std::string theStale = std::string(aDirectory.IsEmpty() ? "." : aDirectory.c_str()) + "/" + theName;
    unlink(theStale.c_str());
  }
  closedir(theDir);
}

// Writes aText to aPath through a temporary file in the same directory, so readers see the old or the
// new file, never a part of one.
bool WriteFileAtomically(const yrCString& aPath, const std::string& aText) {
  yrPathName thePath(aPath);
  yrCString theDirectory = thePath.GetDirectory();
  if (!theDirectory.IsEmpty() && !yrPathName::CreateDirectories(theDirectory.c_str())) return false;
  yrCString theTemp = yrCString::MakeFormat("%s.tmp-%d-%u", aPath.c_str(), static_cast<int>(getpid()),
                                            sTempCounter.fetch_add(1));
  int theFile = open(theTemp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (theFile < 0) return false;
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on an empty or partial file.
  bool theOk = WriteAll(theFile, aText) && fsync(theFile) == 0;
  // close can report a late write error, so its result counts before the old file is replaced.
  if (close(theFile) != 0) theOk = false;
  if (theOk && rename(theTemp.c_str(), aPath.c_str()) != 0) theOk = false;
  if (!theOk) {
    // aPath has not been touched on this way out; only the unfinished copy goes.
    unlink(theTemp.c_str());
    return false;
  }
  RemoveStaleTemporaries(aPath, theDirectory);
  // Make the rename itself durable.
  int theDir = open(theDirectory.IsEmpty() ? "." : theDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Failures here do not change the result, since the new file is already in place under its final
  // name.
  if (theDir >= 0) {
    fsync(theDir);
    close(theDir);
  }
  return true;
}

struct OptionWord {
  const char* mWord;
  int mValue;
};
constexpr OptionWord sOptionWords[] = {
    {"1", 1}, {"yes", 1}, {"true", 1}, {"on", 1}, {"0", 0}, {"no", 0}, {"false", 0}, {"off", 0},
};

// Refuses keys that Merge would not read back as they were set. Key "a=b" with value 1 would be
// saved as "a=b=1" and come back as key "a" with value "b=1"; a leading ';' or '#' would turn the
// line into a comment.
bool IsWritableKey(const char* aKey) {
  if (aKey == nullptr || aKey[0] == '\0' || aKey[0] == ';' || aKey[0] == '#') return false;
  if (strpbrk(aKey, "=[\r\n") != nullptr) return false;
  return TrimCopy(aKey) == aKey;
}

// Merge ends a header at the first ']', so a section "a]b" would come back as "a". The empty name
// is allowed and stands for the keys before any header.
bool IsWritableSection(const char* aSection) {
  return aSection != nullptr && strpbrk(aSection, "]\r\n") == nullptr && TrimCopy(aSection) == aSection;
}

}  // namespace

// Parsed content: sections and keys in file order.
class yrIniData {
public:
  // A vector rather than a map, because file order is what GetKeyName and Write go by. Set
  // replaces an existing key, so a name occurs once in a section.
  struct Section {
    std::string mName;
    std::vector<std::pair<std::string, std::string>> mKeys;
  };

  // The methods of this class do not lock; the yrConfig methods take the mutex before they touch
  // the data. It is not recursive, so a yrConfig method holding it must not call another one that
  // locks.
  std::mutex mMutex;
  // Both layers merged, plus the changes made by the setters since the last load.
  std::vector<Section> mSections;
  // The read-only layer alone: Save() writes only what differs from it.
  std::vector<Section> mReadOnlySections;
  bool mfRead = false;

  // Works on the list it is given, so Write can look into the read-only layer; FindValue searches
  // only the merged content.
  static const std::string* FindIn(const std::vector<Section>& aSections, const std::string& aSection,
                                   const std::string& aKey) {
    for (const Section& theSection : aSections) {
      if (!SameName(theSection.mName, aSection.c_str())) continue;
      for (const auto& theKey : theSection.mKeys)
        if (SameName(theKey.first, aKey.c_str())) return &theKey.second;
    }
    return nullptr;
  }

  // A null name means section "". The pointer returned is good only until mSections is next
  // changed.
  Section* FindSection(const char* aName) {
    for (Section& theSection : mSections)
      if (SameName(theSection.mName, aName != nullptr ? aName : "")) return &theSection;
    return nullptr;
  }

  Section& MakeSection(const char* aName) {
    Section* theSection = FindSection(aName);
    if (theSection != nullptr) return *theSection;
    // Growing the vector can move its elements, so no Section pointer or reference obtained
    // earlier may be used after this.
    mSections.push_back(Section{aName != nullptr ? aName : "", {}});
    return mSections.back();
  }

  const std::string* FindValue(const char* aSection, const char* aKey) {
    Section* theSection = FindSection(aSection);
    if (theSection == nullptr || aKey == nullptr) return nullptr;
    for (auto& theKey : theSection->mKeys)
      if (SameName(theKey.first, aKey)) return &theKey.second;
    return nullptr;
  }

  // An existing key keeps its place and its first spelling and only the value changes. This is
  // what makes the last of repeated keys win and lets the read-write file override the read-only
  // one.
  void Set(const char* aSection, const std::string& aKey, const std::string& aValue) {
    Section& theSection = MakeSection(aSection);
    for (auto& theKey : theSection.mKeys) {
      if (SameName(theKey.first, aKey.c_str())) {
        theKey.second = aValue;
        return;
      }
    }
    theSection.mKeys.emplace_back(aKey, aValue);
  }

  // Adds the content of one file over what is already there.
  void Merge(const std::string& aText) {
    // Starts as "", so keys above the first header land in the unnamed section.
    std::string theSection;
    size_t thePos = 0;
    if (aText.compare(0, 3, "\xEF\xBB\xBF") == 0) thePos = 3;  // UTF-8 byte order mark
    while (thePos < aText.size()) {
      size_t theEnd = aText.find('\n', thePos);
      if (theEnd == std::string::npos) theEnd = aText.size();
      std::string theLine = TrimCopy(aText.substr(thePos, theEnd - thePos));
      // On a last line without a newline this becomes size + 1, which ends the loop.
      thePos = theEnd + 1;
      if (theLine.empty() || theLine[0] == ';' || theLine[0] == '#') continue;
      if (theLine[0] == '[') {
        size_t theClose = theLine.find(']');
        // A header without ']' is skipped whole, so the keys below it go to the section that was
        // current before.
        if (theClose == std::string::npos) continue;
        theSection = TrimCopy(theLine.substr(1, theClose - 1));
        // Creates the section even if no key follows, so HasSection is true for a bare header.
        MakeSection(theSection.c_str());
        continue;
      }
      size_t theEqual = theLine.find('=');
      if (theEqual == std::string::npos) continue;
      std::string theKey = TrimCopy(theLine.substr(0, theEqual));
      if (theKey.empty()) continue;
      // Only the first '=' splits: "k = a=b" gives key "k" and value "a=b".
      Set(theSection.c_str(), theKey, TrimCopy(theLine.substr(theEqual + 1)));
    }
  }

  // The keys whose merged value is not the read-only file's: a later change of the read-only file then
  // still takes effect for every key the program never changed.
  std::string Write() const {
    std::string theText;
    // Keys outside any section must come before the first header to read back the same.
    for (int thePass = 0; thePass < 2; ++thePass) {
      for (const Section& theSection : mSections) {
        // Pass 0 takes only the unnamed section and pass 1 only the named ones.
        if (theSection.mName.empty() != (thePass == 0)) continue;
        std::string theLines;
        for (const auto& theKey : theSection.mKeys) {
          const std::string* theBase = FindIn(mReadOnlySections, theSection.mName, theKey.first);
          // With Port=80 in the read-only file, a merged Port=81 is written and a merged Port=80
          // is left out. A key that the read-only file lacks is written whatever its value. Values
          // compare exactly, with case.
          if (theBase == nullptr || *theBase != theKey.second) theLines += theKey.first + "=" + theKey.second + "\n";
        }
        // A section with nothing to save gets no header, so an empty section is not kept by Save.
        if (theLines.empty()) continue;
        if (thePass == 1) theText += "[" + theSection.mName + "]\n";
        theText += theLines + "\n";
      }
    }
    return theText;
  }

};

yrConfig::yrConfig(const char* aReadOnlyDir, const char* aReadWriteDir, const char* aFileName)
    : mData(new yrIniData()) {
  if (aFileName != nullptr && aFileName[0] != '\0') {
    if (aReadOnlyDir != nullptr && aReadOnlyDir[0] != '\0')
      mReadOnlyFile = yrPathName::MakeFullPath(yrPathName::Join(aReadOnlyDir, aFileName).c_str());
    if (aReadWriteDir != nullptr && aReadWriteDir[0] != '\0')
      mReadWriteFile = yrPathName::MakeFullPath(yrPathName::Join(aReadWriteDir, aFileName).c_str());
  }
  // The result is not needed here: with no readable file the object is simply empty, and WasRead
  // tells the caller.
  Reload();
}

yrConfig::~yrConfig() = default;

// Holds the lock from clearing to the last merge, so other threads see the old content or the new,
// never the half-loaded state between.
bool yrConfig::Reload() {
  std::lock_guard<std::mutex> theLock(mData->mMutex);
  mData->mSections.clear();
  mData->mfRead = false;
  std::string theText;
  if (!mReadOnlyFile.IsEmpty() && ReadWholeFile(mReadOnlyFile.c_str(), theText)) {
    mData->Merge(theText);
    mData->mfRead = true;
  }
  // Must stand between the two merges. Taken later, the copy would also hold the read-write
  // values, and Write would find no difference to save.
  mData->mReadOnlySections = mData->mSections;
  if (!mReadWriteFile.IsEmpty() && ReadWholeFile(mReadWriteFile.c_str(), theText)) {
    mData->Merge(theText);
    mData->mfRead = true;
  }
  return mData->mfRead;
}

bool yrConfig::WasRead() const {
  std::lock_guard<std::mutex> theLock(mData->mMutex);
  return mData->mfRead;
}

yrCString yrConfig::GetString(const char* aSection, const char* aKey, const char* aDefault) const {
  std::lock_guard<std::mutex> theLock(mData->mMutex);
  const std::string* theValue = mData->FindValue(aSection, aKey);
  // The default is for a missing key only; a key present with an empty value gives "".
  return theValue != nullptr ? yrCString(*theValue) : yrCString(aDefault);
}

// GetString takes the lock and lets it go before the parsing starts. When parsing fails aDefault
// itself is returned, so whatever the parser left in theValue does not matter.
uint32_t yrConfig::GetUInt32(const char* aSection, const char* aKey, uint32_t aDefault) const {
  uint32_t theValue = aDefault;
  return yrCString::ParseUInt32(GetString(aSection, aKey).c_str(), theValue) ? theValue : aDefault;
}

int32_t yrConfig::GetInt32(const char* aSection, const char* aKey, int32_t aDefault) const {
  int32_t theValue = aDefault;
  return yrCString::ParseInt32(GetString(aSection, aKey).c_str(), theValue) ? theValue : aDefault;
}

uint64_t yrConfig::GetUInt64(const char* aSection, const char* aKey, uint64_t aDefault) const {
  yruint64 theValue = aDefault;
  return yrCString::ParseUInt64(GetString(aSection, aKey).c_str(), theValue) ? theValue : aDefault;
}

// " Yes " is trimmed and matches without case, giving 1; "2" matches no word and gives -1.
int yrConfig::ParseOption(const char* aText) {
  if (aText == nullptr) return -1;
  std::string theText = TrimCopy(aText);
  for (const OptionWord& theWord : sOptionWords)
    if (SameName(theText, theWord.mWord)) return theWord.mValue;
  return -1;
}

bool yrConfig::OptionIsSet(const char* aSection, const char* aKey, bool afDefault) const {
  int theValue = ParseOption(GetString(aSection, aKey).c_str());
  // Only a negative result falls back to the default, so an explicit "off" beats a default of
  // true.
  return theValue < 0 ? afDefault : theValue == 1;
}

bool yrConfig::HasSection(const char* aSection) const {
  std::lock_guard<std::mutex> theLock(mData->mMutex);
  return mData->FindSection(aSection) != nullptr;
}

bool yrConfig::HasKey(const char* aSection, const char* aKey) const {
  std::lock_guard<std::mutex> theLock(mData->mMutex);
  return mData->FindValue(aSection, aKey) != nullptr;
}

uint32_t yrConfig::GetKeyCount(const char* aSection) const {
  std::lock_guard<std::mutex> theLock(mData->mMutex);
  const yrIniData::Section* theSection = mData->FindSection(aSection);
  return theSection != nullptr ? static_cast<uint32_t>(theSection->mKeys.size()) : 0;
}

// Each call locks on its own, so a loop up to GetKeyCount can see keys come or go through other
// threads; an index that is no longer valid gives "".
yrCString yrConfig::GetKeyName(const char* aSection, uint32_t anIndex) const {
  std::lock_guard<std::mutex> theLock(mData->mMutex);
  const yrIniData::Section* theSection = mData->FindSection(aSection);
  if (theSection == nullptr || anIndex >= theSection->mKeys.size()) return yrCString();
  return yrCString(theSection->mKeys[anIndex].first);
}

uint32_t yrConfig::GetSectionCount() const {
  std::lock_guard<std::mutex> theLock(mData->mMutex);
  return static_cast<uint32_t>(mData->mSections.size());
}

yrCString yrConfig::GetSectionName(uint32_t anIndex) const {
  std::lock_guard<std::mutex> theLock(mData->mMutex);
  return anIndex < mData->mSections.size() ? yrCString(mData->mSections[anIndex].mName) : yrCString();
}

bool yrConfig::SetString(const char* aSection, const char* aKey, const char* aValue) {
  // A null section is taken as "" both here and in Set below, while a null key is refused.
  if (!IsWritableSection(aSection != nullptr ? aSection : "") || !IsWritableKey(aKey)) return false;
  std::string theValue(aValue != nullptr ? aValue : "");
  // Each character is replaced singly, so a CR LF pair inside a value becomes two blanks.
  for (char& c : theValue)
    if (c == '\r' || c == '\n') c = ' ';
  theValue = TrimCopy(theValue);  // what a reader would see after saving
  std::lock_guard<std::mutex> theLock(mData->mMutex);
  mData->Set(aSection != nullptr ? aSection : "", aKey, theValue);
  return true;
}

// The typed setters go through SetString, so its key checks and locking hold for them as well.
bool yrConfig::SetUInt32(const char* aSection, const char* aKey, uint32_t aValue) {
  return SetString(aSection, aKey, yrCString::FromUInt32(aValue).c_str());
}

bool yrConfig::SetInt32(const char* aSection, const char* aKey, int32_t aValue) {
  return SetString(aSection, aKey, yrCString::FromInt32(aValue).c_str());
}

bool yrConfig::SetOption(const char* aSection, const char* aKey, bool afOn) {
  return SetString(aSection, aKey, afOn ? "1" : "0");
}

bool yrConfig::RemoveKey(const char* aSection, const char* aKey) {
  std::lock_guard<std::mutex> theLock(mData->mMutex);
  yrIniData::Section* theSection = mData->FindSection(aSection);
  if (theSection == nullptr || aKey == nullptr) return false;
  for (size_t i = 0; i < theSection->mKeys.size(); ++i) {
    if (SameName(theSection->mKeys[i].first, aKey)) {
      // Later keys move down one position, so a caller removing by index must not step past the
      // one that took its place.
      theSection->mKeys.erase(theSection->mKeys.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  return false;
}

// MakeSection never adds a second section of the same name, so removing the first match is enough.
// Sections behind it move down one index.
bool yrConfig::RemoveSection(const char* aSection) {
  std::lock_guard<std::mutex> theLock(mData->mMutex);
  for (size_t i = 0; i < mData->mSections.size(); ++i) {
    if (SameName(mData->mSections[i].mName, aSection != nullptr ? aSection : "")) {
      mData->mSections.erase(mData->mSections.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  return false;
}

bool yrConfig::Save() {
  if (mReadWriteFile.IsEmpty()) return false;
  // Held through the disk write, so two Save calls on one object cannot overlap; other threads
  // wait for the fsync as well.
  std::lock_guard<std::mutex> theLock(mData->mMutex);
  if (!WriteFileAtomically(mReadWriteFile, mData->Write())) {
    yrLogError(0, "Unable to save configuration file '%s'\n", mReadWriteFile.c_str());
    return false;
  }
  return true;
}
