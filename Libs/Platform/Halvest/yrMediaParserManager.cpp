/*
 * Offers a stream to the registered parsers in the order they were added and returns the first
 * info one of them makes. Parse filters by extension and MIME type, TryParser turns an exception
 * into a null result, and Complete fills in what the successful parser left out. The option bits
 * can widen the filter or add a second pass over the parsers skipped at first. The remaining
 * methods answer questions about the formats covered by walking the same parser list.
 */
#include "yrMediaParserManager.h"

#include <exception>
#include <set>

#include "DLNAMediaMapper.h"
#include "DovraneParsers.h"
#include "yrLog.h"
#include "yrMediaTags.h"
#include "yrPathName.h"
#include "yrStringList.h"

namespace {
constexpr int kLogModule = 60;
}

yrMediaParserManager::yrMediaParserManager(yrPropertyList* anEnvironment) : mEnvironment(anEnvironment) {}

yrMediaParserManager::~yrMediaParserManager() = default;

void yrMediaParserManager::AddStandardParsers(uint32_t anOptions) {
  mOptions = anOptions;
  // Parsers added before this call receive the new options here; later ones get them from mOptions
  // in Add.
  for (auto& theParser : mParsers) theParser->SetParseOptions(anOptions);
  Add(new FLACParser(mEnvironment));
  Add(new PlaylistFileParser(mEnvironment));
}

void yrMediaParserManager::AddDLNAMediaMapperParser(DLNAMediaMapper* aMapper) { mMapper = aMapper; }

void yrMediaParserManager::Add(yrMediaParser* aParser) {
  if (aParser == nullptr) return;
  aParser->SetParseOptions(mOptions);
  mParsers.emplace_back(aParser);
}

yrMediaInfo* yrMediaParserManager::TryParser(yrMediaParser& aParser, yrMediaParserStream& aStream,
                                             const char* aMimeType) const {
  // A parser that throws counts as one that refused the file, so the search goes on with the next
  // one.
  try {
    return aMimeType != nullptr && *aMimeType != '\0' ? aParser.ParseFromStream(aStream, aMimeType)
                                                      : aParser.Parse(aStream);
  } catch (const std::exception& anError) {
    yrLogWarning(kLogModule, "Media parser %s failed on '%s': %s\n", aParser.GetName().c_str(),
                 aStream.GetFullPath().c_str(), anError.what());
  } catch (...) {
    yrLogWarning(kLogModule, "Media parser %s failed on '%s'\n", aParser.GetName().c_str(), aStream.GetFullPath().c_str());
  }
  return nullptr;
}

void yrMediaParserManager::Complete(yrMediaParser& aParser, yrMediaParserStream& aStream, yrMediaInfo& anInfo) const {
  aParser.AdjustDLNAInfo(&anInfo);
  if (anInfo.GetFilePath().IsEmpty()) {
    // SetFilePath overwrites the name and file name, so those the parser chose are kept aside and
    // put back. An info from NewInfo already has its path and skips this.
    yrCString theName = anInfo.GetName(), theFileName = anInfo.GetFileName();
    anInfo.SetFilePath(aStream.GetFullPath().c_str());
    if (!theName.IsEmpty()) anInfo.SetName(theName.c_str());
    if (!theFileName.IsEmpty()) anInfo.SetFileName(theFileName.c_str());
  }
  // Needs the path set above, since missing names are derived from it; the title fallback below in
  // turn needs the name.
  anInfo.Finalize();
  anInfo.Remove(kMediaTags_ContainerDateKey);  // only needed while the tags were read
  if (!anInfo.Has("fs")) anInfo.SetUInt64("fs", aStream.GetSize());
  if (anInfo.GetTitle().IsEmpty())
    anInfo.SetTitle(yrMediaTags_TitleFromFileName(anInfo.GetName().c_str()).c_str());
  // Runs last so that the mapper sees the size, names and title already filled in.
  if (mMapper != nullptr) mMapper->AdjustMediaInfo(anInfo);
}

yrMediaInfo* yrMediaParserManager::Parse(yrMediaParserStream& aStream, const char* aMimeType) {
  if (!aStream.IsValid()) return nullptr;
  yrCString theExtension = yrPathName(aStream.GetFullPath()).GetExtension();
  theExtension.ToLower();
  // With kAllParsersIfNoExtension, a file called "README" goes to every parser, while "a.flac"
  // still goes through the filter below.
  bool fAll = (mOptions & kAllParsersEverytime) != 0 ||
              (theExtension.IsEmpty() && (mOptions & kAllParsersIfNoExtension) != 0);
  std::vector<bool> theTried(mParsers.size(), false);
  for (size_t i = 0; i < mParsers.size(); ++i) {
    yrMediaParser& theParser = *mParsers[i];
    // A parser is skipped only if it declares extensions and neither the extension nor the MIME
    // type matches. One without extensions is therefore tried for each file that reaches it.
    if (!fAll && theParser.HasExtensions() && !theParser.HandlesExtension(theExtension.c_str()) &&
        !(aMimeType != nullptr && theParser.HandlesMimeType(aMimeType)))
      continue;
    theTried[i] = true;
    yrMediaInfo* theInfo = TryParser(theParser, aStream, aMimeType);
    if (theInfo != nullptr) {
      Complete(theParser, aStream, *theInfo);
      return theInfo;
    }
  }
  if ((mOptions & kAllParsersIfFailed) != 0) {
    for (size_t i = 0; i < mParsers.size(); ++i) {
      // Parsers that already refused the stream are not run again; when fAll was set, none are
      // left for this pass.
      if (theTried[i]) continue;
      yrMediaInfo* theInfo = TryParser(*mParsers[i], aStream, aMimeType);
      if (theInfo != nullptr) {
        Complete(*mParsers[i], aStream, *theInfo);
        return theInfo;
      }
    }
  }
  return nullptr;
}

bool yrMediaParserManager::HandlesExtension(const char* anExtension) const {
  if ((anExtension == nullptr) || (*anExtension == '\0')) return false;
  // Parsers that declare no extension do not count here, although Parse offers them files of any
  // kind.
  for (const auto& theParser : mParsers)
    if (theParser->HasExtensions() && theParser->HandlesExtension(anExtension)) return true;
  return false;
}

yrCString yrMediaParserManager::GetDLNAInfo() const {
  yrCSVStringList theList;
  std::set<std::string> theSeen;
  for (const auto& theParser : mParsers) {
    yrCSVStringList theEntries(theParser->GetDLNAInfo().c_str());
    for (const yrCString& theEntry : theEntries) {
      // An entry given by several parsers is listed once, at the place of the first parser that
      // gave it.
      if (theEntry.IsEmpty() || !theSeen.insert(theEntry.str()).second) continue;
      theList.Append(theEntry);
    }
  }
  return theList.GetCSV();
}

yrCString yrMediaParserManager::GetMimeTypeInfo() const {
  yrCSVStringList theList;
  std::set<std::string> theSeen;
  for (const auto& theParser : mParsers) {
    // Taken by value, so lower-casing leaves the parser's own list unchanged.
    for (yrCString theMimeType : theParser->GetMimeTypes()) {
      theMimeType.ToLower();
      if (theMimeType.IsEmpty() || !theSeen.insert(theMimeType.str()).second) continue;
      // "audio/flac" is listed as "audio/flac:*".
      theList.Append(theMimeType + ":*");
    }
  }
  return theList.GetCSV();
}

yrCString yrMediaParserManager::GetExtensionForMimeType(const char* aMimeType) const {
  if ((aMimeType == nullptr) || (*aMimeType == '\0')) return yrCString();
  // A parser that handles the type but declares no extension is passed over, so a later one can
  // still answer.
  for (const auto& theParser : mParsers)
    if (theParser->HandlesMimeType(aMimeType) && theParser->HasExtensions()) return theParser->GetFirstExtension();
  return yrCString();
}
