// Metadata side files (see the header).
#include "CDSMetadataFile.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ILibXML.h"
#include "yrDir.h"
#include "yrLog.h"
#include "yrMediaInfo.h"
#include "yrPropertyList.h"
#include "yrStringList.h"
#include "yrUTF8.h"

namespace {

constexpr int kLogModule = 40;
constexpr const char kSection[] = "metadata";
constexpr const char kExtension[] = "mtdt";

// Each row gives tag, object property, unused field, can-be-empty, allows-multiple and maximum
// length. With both flags false, dc:title can be replaced but neither added nor emptied; the other
// three tags allow both. A new row also needs its own branch in ApplyTo.
const CDSMetadataInfo sMetadataInfo[] = {
    {"dc:title", kCDSTag_Title, "", false, false, 255},
    {"dc:creator", kCDSTag_Creator, "", true, true, 255},
    {"upnp:genre", kCDSTag_Genre, "", true, true, 255},
    {"upnp:album", kCDSTag_Album, "", true, true, 255},
};

// Properties a control point may never change this way.
const char* const sForbiddenTag[] = {
    "@dlna:dlnaManaged",         "res@dlna:ifoFileURI", "res@dlna:importIfoFileURI", "albumArtURI@dlna:profileID",
    "res@dlna:trackTotal",       "res@dlna:resumeUpload", "@dlna:containerType",     "res@dlna:uploadedSize",
};

// Exact comparison is enough because the row comes from the table through FindInfo, which has
// already matched the key without regard to case. A row with no branch here is dropped without an
// error.
void ApplyTo(yrMediaInfo* anInfo, const CDSMetadataInfo& aRow, const char* aValue) {
  if (strcmp(aRow.mTagName, "dc:title") == 0)
    anInfo->SetTitle(aValue);
  else if (strcmp(aRow.mTagName, "dc:creator") == 0)
    anInfo->SetCreator(aValue);
  else if (strcmp(aRow.mTagName, "upnp:genre") == 0)
    anInfo->SetGenre(aValue);
  else if (strcmp(aRow.mTagName, "upnp:album") == 0)
    anInfo->SetAlbum(aValue);
}

bool IsBlank(char aChar) { return aChar == ' ' || aChar == '\t' || aChar == '\r' || aChar == '\n'; }

}  // namespace

CDSMetadataFile::CDSMetadataFile(const yrPathName& aPathName)
    : mPathName(aPathName), mMetadataFile(yrConfigFile_New(aPathName.GetFullPath().c_str())) {}

// The object owns the config handle from its constructor on, which is why the class cannot be
// copied: a copy would delete the handle a second time.
CDSMetadataFile::~CDSMetadataFile() {
  yrConfigFile_Delete(mMetadataFile);
  mMetadataFile = nullptr;
}

bool CDSMetadataFile::Set(const char* aName, const char* aValue) {
  return yrConfigFile_SetString(mMetadataFile, kSection, aName, EncodeValue(aValue).c_str()) == 1;
}

bool CDSMetadataFile::Save() { return yrConfigFile_Save(mMetadataFile) == 1; }

// Walks the keys found in the file rather than the table, so keys unknown to FindInfo are passed
// over. Values are decoded before they are cut, so an escape such as "\n" counts as one character
// against the limit.
void CDSMetadataFile::Update(yrMediaInfo* anInfo) {
  if ((anInfo == nullptr) || (mMetadataFile == nullptr)) return;
  const uint32_t theCount = yrConfigFile_GetKeyCount(mMetadataFile, kSection);
  for (uint32_t i = 0; i < theCount; i++) {
    char* theName = yrConfigFile_GetKeyName(mMetadataFile, kSection, i);
    if (theName == nullptr) continue;
    // The row points into the static table, not into the name, so it stays valid after the name is
    // freed below.
    const CDSMetadataInfo* theRow = FindInfo(theName);
    char* theValue = (theRow != nullptr) ? yrConfigFile_GetString(mMetadataFile, kSection, theName, nullptr) : nullptr;
    free(theName);
    if (theValue == nullptr) continue;
    // The file may have been written by hand: its values are held to the same length as ours.
    const yrCString theText = CutToCharacters(DecodeValue(theValue).c_str(), theRow->mMaximumLength);
    free(theValue);
    // An empty dc:title leaves the extracted title in place, while an empty creator, genre or
    // album clears the extracted one. That is how a deleted tag stays deleted after the next
    // extraction.
    if (!theText.IsEmpty() || theRow->mfCanBeEmpty) ApplyTo(anInfo, *theRow, theText.c_str());
  }
}

// The result and the path say different things: the path is filled in even when no side file
// exists yet, and only the result tells whether it does. For "/music/a.mp3" the path is
// "/music/.a.mtdt".
bool CDSMetadataFile::GetMetadataFilePath(const char* aMediaPath, yrPathName* aMetadataPath) {
  if (aMetadataPath == nullptr) return false;
  *aMetadataPath = yrPathName();
  if ((aMediaPath == nullptr) || (*aMediaPath == '\0')) return false;
  const yrPathName theMedia(aMediaPath);
  // The name comes from the file name alone, so the side file is always in the media file's folder.
  if (theMedia.GetName().IsEmpty() || theMedia.GetDirectory().IsEmpty()) return false;
  yrPathName thePath;
  thePath.SetDirectory(theMedia.GetDirectory().c_str());
  thePath.SetName(("." + theMedia.GetName()).c_str());
  thePath.SetExtension(kExtension);
  *aMetadataPath = thePath;
  return thePath.IsExistingFile();
}

void CDSMetadataFile::Update(const char* aMediaPath, yrMediaInfo* anInfo) {
  yrPathName thePath;
  if ((anInfo == nullptr) || !GetMetadataFilePath(aMediaPath, &thePath)) return;
  CDSMetadataFile theFile(thePath);
  theFile.Update(anInfo);
}

// With an empty current list and one new fragment X the pairs are "", X, which is an addition; one
// current fragment and an empty new list give X, "", a deletion. An empty list against two
// fragments is not padded and ends in 706, and two empty lists give an empty result with success.
yrError CDSMetadataFile::Serialize(const char* aCurrentTagValue, const char* aNewTagValue, yrCString* aSerialized) {
  yrCSVStringList theCurrent(aCurrentTagValue);
  yrCSVStringList theNew(aNewTagValue);
  // Adding a tag, or deleting one: the missing side is one empty fragment.
  if (theCurrent.IsEmpty() && (theNew.GetCount() == 1)) theCurrent.Append("");
  if (theNew.IsEmpty() && (theCurrent.GetCount() == 1)) theNew.Append("");
  if (theCurrent.GetCount() != theNew.GetCount())
    return yrError(706, "UpdateObject (current and new tag count is different)");
  yrCSVStringList thePairs;
  for (size_t i = 0; i < theCurrent.GetCount(); i++) {
    thePairs.Append(theCurrent.Get(i));
    thePairs.Append(theNew.Get(i));
  }
  // Escaped again: a fragment may hold commas and backslashes of its own.
  if (aSerialized != nullptr) *aSerialized = thePairs.GetCSV();
  return yrError::Success();
}

// Blanks around the fragment are skipped first, and a fragment with nothing left returns 0 with
// both outputs empty; FetchInfo relies on this for the missing side of an addition or deletion. On
// failure both outputs are emptied, so no half-read tag gets out.
int CDSMetadataFile::FetchXML(const char* anXML, yrCString* aTag, yrCString* aValue) {
  yrCString theTag, theValue;
  std::string theBuffer(anXML != nullptr ? anXML : "");
  size_t theStart = 0, theEnd = theBuffer.size();
  while ((theStart < theEnd) && IsBlank(theBuffer[theStart])) theStart++;
  while ((theEnd > theStart) && IsBlank(theBuffer[theEnd - 1])) theEnd--;
  int theResult = 0;
  if ((theStart < theEnd) && (theEnd - theStart <= static_cast<size_t>(INT_MAX))) {
    // Failure is assumed until the element has passed every test below.
    theResult = -3;
    char* theText = &theBuffer[0];
    // The nodes point into theBuffer, as the position tests below show, so the buffer must neither
    // change nor go away before the node list is destroyed.
    ILibXMLNode* theNodes = ILibParseXML(theText, static_cast<int>(theStart), static_cast<int>(theEnd - theStart));
    // One element and nothing around it: anything else would be a change silently half taken.
    if ((theNodes != nullptr) && (ILibProcessXMLNodeList(theNodes) == 0) && (theNodes->StartTag == 1) &&
        (theNodes->mTagStart == theText + theStart) && (theNodes->ClosingTag != nullptr) &&
        (theNodes->ClosingTag->mTagEnd == theText + theEnd)) {
      if ((theNodes->NSTag != nullptr) && (theNodes->NSLength > 0)) {
        theTag.Append(theNodes->NSTag, static_cast<size_t>(theNodes->NSLength));
        theTag.Append(':');
      }
      theTag.Append(theNodes->Name, static_cast<size_t>(theNodes->NameLength));
      char* theInner = nullptr;
      const int theLength = ILibReadInnerXML(theNodes, &theInner);
      if ((theInner != nullptr) && (theLength > 0)) {
        // The inner text is a pointer and a length inside the parsed buffer. Unescaping works in
        // place, so it is done on a copy, which is then shortened to the returned length.
        std::string theInnerText(theInner, static_cast<size_t>(theLength));
        // The element's text, not its markup: "Rock &amp; Roll" is "Rock & Roll".
        const int theUnescaped = ILibInPlaceXmlUnEscape(&theInnerText[0]);
        theInnerText.resize(static_cast<size_t>(theUnescaped > 0 ? theUnescaped : 0));
        // A client's text, references decoded: kept only as valid UTF-8 an XML answer may carry.
        theValue = yrUTF8_MakeValid(theInnerText.data(), theInnerText.size(), kyrUTF8_XMLText);
      }
      theResult = 0;
    }
    ILibDestructXMLNodeList(theNodes);
  }
  if (theResult != 0) {
    theTag.Empty();
    theValue.Empty();
  }
  if (aTag != nullptr) *aTag = theTag;
  if (aValue != nullptr) *aValue = theValue;
  return theResult;
}

yrError CDSMetadataFile::FetchInfo(const char* aCurrent, const char* aNew, yrCString* aCurrentTag, yrCString* aNewTag,
                                   yrCString* aCurrentValue, yrCString* aNewValue) {
  yrCString theCurrentTag, theNewTag, theCurrentValue, theNewValue;
  // Outputs the caller leaves out are pointed at local strings, so the tests below can read all
  // four without null checks.
  if (aCurrentTag == nullptr) aCurrentTag = &theCurrentTag;
  if (aNewTag == nullptr) aNewTag = &theNewTag;
  if (aCurrentValue == nullptr) aCurrentValue = &theCurrentValue;
  if (aNewValue == nullptr) aNewValue = &theNewValue;
  // This error stands if either fragment fails to parse. When the current one fails, the new one
  // is not read and its outputs keep what the caller had in them.
  yrError theError(600, "UpdateObject (Unable to parse parameters)");
  if ((FetchXML(aCurrent, aCurrentTag, aCurrentValue) == 0) && (FetchXML(aNew, aNewTag, aNewValue) == 0)) {
    // An empty tag passes both tests, as it marks the missing side of an addition or deletion.
    // Only two tags that are both present can mismatch.
    if (IsTagForbidden(aCurrentTag->c_str()) || IsTagForbidden(aNewTag->c_str()))
      theError.Set(702, "UpdateObject (Invalid current tag value)");
    else if (!aCurrentTag->IsEmpty() && !aNewTag->IsEmpty() && !aCurrentTag->Equals(aNewTag->c_str(), true))
      theError.Set(600, "UpdateObject (tag mismatch)");
    else
      theError.Clear();
  }
  return theError;
}

bool CDSMetadataFile::IsTagForbidden(const char* aTag) {
  if ((aTag == nullptr) || (*aTag == '\0')) return false;
  for (const char* theForbidden : sForbiddenTag)
    if (yrString_CompareNoCase(aTag, theForbidden) == 0) return true;
  return false;
}

// The comparison is exact, including case and blanks. It guards against a client editing from an
// outdated view: its current value must be what the object holds now. A null value counts as empty
// text.
bool CDSMetadataFile::Check(const CDSObject* anObject, const char* aPropertyTag, const char* aValue) {
  if ((anObject == nullptr) || (aPropertyTag == nullptr)) return false;
  return strcmp(CDSTag_GetString(anObject->mPropertyList, aPropertyTag), aValue != nullptr ? aValue : "") == 0;
}

// Pairs are checked and entered one by one in theFile, and Save runs only after the loop ends
// without an error. A failing third pair therefore also drops the first two.
yrError CDSMetadataFile::Set(const char* aMediaPath, const CDSObject* anObject, const char* aSerialized) {
  const yrCSVStringList thePairs(aSerialized);
  // Serialize always gives pairs; anything else did not come from it.
  if ((thePairs.GetCount() % 2) != 0) return yrError(600, "UpdateObject (Unable to parse parameters)");
  yrPathName thePath;
  // The result is ignored on purpose, since it is false whenever the side file is yet to be
  // created. Only an empty path is an error.
  GetMetadataFilePath(aMediaPath, &thePath);
  if (thePath.IsEmpty()) return yrError(501, "Action failed (Error saving metadata file)");
  // A file gone since it was served would leave a side file (and its folders) for nothing.
  if (!yrPathName::FileExists(aMediaPath)) return yrError(501, "Action failed (Error changing modification file)");
  CDSMetadataFile theFile(thePath);
  yrError theError;
  for (size_t i = 0; (i + 1 < thePairs.GetCount()) && theError.IsSuccess(); i += 2) {
    yrCString theCurrentTag, theNewTag, theCurrentValue, theNewValue;
    theError = FetchInfo(thePairs.Get(i).c_str(), thePairs.Get(i + 1).c_str(), &theCurrentTag, &theNewTag,
                         &theCurrentValue, &theNewValue);
    if (theError.IsError()) break;
    // In an addition the current tag is empty, so the row is found by the new tag. A pair that
    // names no tag of the table is skipped without an error.
    const CDSMetadataInfo* theRow = FindInfo(theCurrentTag.c_str());
    if (theRow == nullptr) theRow = FindInfo(theNewTag.c_str());
    if (theRow == nullptr) continue;
    // The order of these tests picks the error code: adding a dc:title gives 702, removing or
    // emptying one gives 704, and a current value that differs from the object's gives 702. For
    // the other tags an empty current value is accepted even when the object already has one, so
    // the new value replaces it.
    if (theCurrentTag.IsEmpty() && !theRow->mfAllowsMultiple) {
      theError.Set(702, "Invalid curent tag value");
    } else if ((theNewTag.IsEmpty() || theNewValue.IsEmpty()) && !theRow->mfCanBeEmpty) {
      theError.Set(704, "Invalid new tag value");
    } else if (!Check(anObject, theRow->mPropertyTag, theCurrentValue.c_str()) &&
               !(theRow->mfAllowsMultiple && theCurrentValue.IsEmpty())) {
      theError.Set(702, "Invalid curent tag value");
    } else {
      // Keys compare without regard to case, so the table's spelling is the tag the request named.
      if (!theFile.Set(theRow->mTagName, CutToCharacters(theNewValue.c_str(), theRow->mMaximumLength).c_str()))
        theError.Set(501, "Action failed (Error saving metadata file)");
    }
  }
  if (theError.IsError()) return theError;
  if (!theFile.Save()) {
    yrLogError(kLogModule, "Cannot save metadata file '%s'\n", thePath.GetFullPath().c_str());
    return yrError(501, "Action failed (Error saving metadata file)");
  }
  // Touched last, so that a scan set off by the new time finds the side file already written. If
  // this fails, the side file stays saved although an error is returned.
  if (!yrDir::SetModifiedTimeToNow(aMediaPath)) return yrError(501, "Action failed (Error changing modification file)");
  return yrError::Success();
}

const CDSMetadataInfo* CDSMetadataFile::FindInfo(const char* aTagName) {
  if ((aTagName == nullptr) || (*aTagName == '\0')) return nullptr;
  for (const CDSMetadataInfo& theRow : sMetadataInfo)
    if (yrString_CompareNoCase(aTagName, theRow.mTagName) == 0) return &theRow;
  return nullptr;
}

// Inner blanks stay readable and only those at the ends are escaped: " a b " becomes "\sa b\s". A
// lone blank is both first and last and becomes one "\s". Null gives empty text. Any escape added
// here needs its counterpart in DecodeValue.
yrCString CDSMetadataFile::EncodeValue(const char* aValue) {
  yrCString theText;
  const size_t theLength = (aValue != nullptr) ? strlen(aValue) : 0;
  for (size_t i = 0; i < theLength; i++) {
    const char c = aValue[i];
    switch (c) {
      case '\\': theText.Append("\\\\"); break;
      case '\n': theText.Append("\\n"); break;
      case '\r': theText.Append("\\r"); break;
      case '\t': theText.Append("\\t"); break;
      // The file trims blanks around values.
      case ' ': theText.Append(((i == 0) || (i + 1 == theLength)) ? "\\s" : " "); break;
      default: theText.Append(c); break;
    }
  }
  return theText;
}

yrCString CDSMetadataFile::DecodeValue(const char* aText) {
  yrCString theValue;
  if (aText == nullptr) return theValue;
  for (const char* p = aText; *p != '\0'; p++) {
    if (*p != '\\') {
      theValue.Append(*p);
      continue;
    }
    // Looking one character ahead stays inside the string: after a final backslash p[1] is the
    // terminator, which takes the default case. There p does not move on, so "\q" keeps its
    // backslash and the q is read in the next round.
    switch (p[1]) {
      case '\\': theValue.Append('\\'); p++; break;
      case 'n': theValue.Append('\n'); p++; break;
      case 'r': theValue.Append('\r'); p++; break;
      case 't': theValue.Append('\t'); p++; break;
      case 's': theValue.Append(' '); p++; break;
      default: theValue.Append('\\'); break;
    }
  }
  return theValue;
}

// Counts lead bytes and returns the bytes before the first character too many. For "éa" with a
// count of 1, the two bytes of "é" are passed and the loop stops at "a" with i = 2. Testing the
// count before the continuation bytes would cut "é" in half.
yrCString CDSMetadataFile::CutToCharacters(const char* aText, size_t aCount) {
  if (aText == nullptr) return yrCString();
  size_t theCharacters = 0;
  size_t i = 0;
  for (; aText[i] != '\0'; i++) {
    // Continuation bytes belong to the character before them.
    if ((static_cast<unsigned char>(aText[i]) & 0xC0) == 0x80) continue;
    if (theCharacters == aCount) break;
    theCharacters++;
  }
  return yrCString(aText, i);
}
