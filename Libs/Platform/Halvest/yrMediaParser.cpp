/*
 * Supplies the default behaviour a format parser inherits and the extension and MIME type lists
 * that decide which files it is offered. List entries are normalised when added and then matched
 * without case. NewInfo and PickExtension give a concrete Parse its starting info and its "fe"
 * value.
 */
#include "yrMediaParser.h"

#include "yrPathName.h"
#include "yrStringList.h"

namespace {

void AddList(std::vector<yrCString>& aList, const char* aText) {
  if (aText == nullptr) return;
  // " FLAC, ,Ogg" adds "flac" and "ogg": the blank middle item trims to nothing and is dropped.
  // Repeated calls append to the list.
  for (const yrCString& theItem : yrStringList::Split(aText, ',')) {
    yrCString theValue(theItem);
    theValue.Trim().ToLower();
    if (!theValue.IsEmpty()) aList.push_back(theValue);
  }
}

bool ListHas(const std::vector<yrCString>& aList, const char* aText) {
  // An empty extension or MIME type matches no parser, whatever its lists hold.
  if (aText == nullptr || *aText == '\0') return false;
  for (const yrCString& theItem : aList)
    if (theItem.CompareNoCase(aText) == 0) return true;
  return false;
}

}  // namespace

yrMediaParser::yrMediaParser(const char* aName, yrPropertyList* anEnvironment, bool afReadsContent)
    : mName(aName), mEnvironment(anEnvironment), mfReadsContent(afReadsContent) {}

yrMediaParser::~yrMediaParser() = default;

bool yrMediaParser::AdjustDLNAInfo(yrMediaInfo*) { return false; }

yrCString yrMediaParser::GetDLNAInfo() { return yrCString(); }

yrMediaInfo* yrMediaParser::ParseFromStream(yrMediaParserStream& aStream, const char*) { return Parse(aStream); }

size_t yrMediaParser::Read(yrMediaParserStream& aStream, yruint64 aPosition, void* aBuffer, size_t aSize) {
  return aStream.ReadAt(aPosition, aBuffer, aSize);
}

void yrMediaParser::AddExtensions(const char* aList) { AddList(mExtensions, aList); }

void yrMediaParser::AddMimeTypes(const char* aList) { AddList(mMimeTypes, aList); }

bool yrMediaParser::HandlesExtension(const char* anExtension) const { return ListHas(mExtensions, anExtension); }

bool yrMediaParser::HandlesMimeType(const char* aMimeType) const { return ListHas(mMimeTypes, aMimeType); }

yrMediaInfo* yrMediaParser::NewInfo(yrMediaParserStream& aStream) {
  yrMediaInfo* theInfo = new yrMediaInfo();
  theInfo->SetFilePath(aStream.GetFullPath().c_str());
  theInfo->SetUInt64("fs", aStream.GetSize());
  return theInfo;
}

yrCString yrMediaParser::PickExtension(yrMediaParserStream& aStream, const char* aDefault) const {
  yrCString theExtension = yrPathName(aStream.GetFullPath()).GetExtension();
  theExtension.ToLower();
  // With only "flac" listed and "flac" as default, "A.FLAC" and "A.bin" both give "flac".
  return HandlesExtension(theExtension.c_str()) ? theExtension : yrCString(aDefault);
}
