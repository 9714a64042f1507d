// Edited metadata of a media file, kept beside it.
//
// UpdateObject never rewrites a media file: the new title, creator, genre or album goes into a small
// ini-style side file in the same folder, ".<file name without extension>.mtdt" (files that differ only in
// extension share one), section "metadata", one key per DIDL-Lite tag. Writing it touches the media file
// so that the next scan extracts the file again, and every extraction overlays the side file's values.
//
// Values are stored escaped ("\\", "\n", "\r", "\t", and "\s" for a blank at either end) so that any
// text reads back exactly; a backslash before any other character is kept as written.
#pragma once

#include <stddef.h>

#include "CDSPluginRecords.h"
#include "yrConfigFile.h"
#include "yrError.h"
#include "yrPathName.h"

class yrMediaInfo;

// One tag that a side file may hold.
struct CDSMetadataInfo {
  const char* mTagName;         // DIDL-Lite tag, compared without regard to case
  const char* mPropertyTag;     // the object property it changes
  const char* mMediaInfoField;  // unused
  bool mfCanBeEmpty;
  bool mfAllowsMultiple;
  size_t mMaximumLength;  // in characters
};

class CDSMetadataFile {
public:
  // Opens the side file at that path (loading it when it exists).
  explicit CDSMetadataFile(const yrPathName& aPathName);
  ~CDSMetadataFile();
  CDSMetadataFile(const CDSMetadataFile&) = delete;
  CDSMetadataFile& operator=(const CDSMetadataFile&) = delete;

  // Writes a key of section "metadata" (escaped); false when the key cannot be written.
  bool Set(const char* aName, const char* aValue);
  // Written whole through a temporary file; false on failure.
  bool Save();
  // Overlays the values of the known tags on the media info.
  void Update(yrMediaInfo* anInfo);

  // The side file of a media file; true when it exists. An empty path when the media path names no file.
  static bool GetMetadataFilePath(const char* aMediaPath, yrPathName* aMetadataPath);
  // Applies the media file's side file, when there is one, to the info.
  static void Update(const char* aMediaPath, yrMediaInfo* anInfo);

  // The current and new tag values of an UpdateObject (comma-separated XML fragments, backslash escapes)
  // as one list of pairs: current, new, current, new... (escaped the same way). 706 when the counts differ.
  static yrError Serialize(const char* aCurrentTagValue, const char* aNewTagValue, yrCString* aSerialized);
  // One XML fragment, a single element: its tag ("prefix:name") and its text. 0, or -3 when it is not one
  // well-formed element. An empty fragment gives 0 with both empty.
  static int FetchXML(const char* anXML, yrCString* aTag, yrCString* aValue);
  // One current/new pair: 600 unless both parse or when their tags differ, 702 for a forbidden tag.
  static yrError FetchInfo(const char* aCurrent, const char* aNew, yrCString* aCurrentTag, yrCString* aNewTag,
                           yrCString* aCurrentValue, yrCString* aNewValue);
  static bool IsTagForbidden(const char* aTag);
  // Whether the object's text property under the tag is the value.
  static bool Check(const CDSObject* anObject, const char* aPropertyTag, const char* aValue);
  // Checks the serialized pairs against the object as served and writes them to the media file's side
  // file, then touches the media file. Nothing is saved unless every pair passes.
  static yrError Set(const char* aMediaPath, const CDSObject* anObject, const char* aSerialized);

  // The row of a tag; null for tags a side file does not hold.
  static const CDSMetadataInfo* FindInfo(const char* aTagName);
  // Value coding of the file.
  static yrCString EncodeValue(const char* aValue);
  static yrCString DecodeValue(const char* aText);
  // At most aCount characters of UTF-8 text, never cutting a character in two.
  static yrCString CutToCharacters(const char* aText, size_t aCount);

private:
  yrPathName mPathName;
  yrConfigFile* mMetadataFile = nullptr;
};
