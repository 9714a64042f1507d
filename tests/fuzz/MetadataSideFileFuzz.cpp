// Metadata side files and the UpdateObject values that become them. The input is cut at the first two
// "\n--\n": the side file beside a media file (read into a media info), then the current and the new tag
// values of an UpdateObject, which are serialized, checked against an object and written to a side file.
#include <string.h>

#include "CDSMetadataFile.h"
#include "FuzzCommon.h"
#include "yrMediaInfo.h"
#include "yrPropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  fuzz::Quiet();
  fuzz::AssertWatch theWatch;
  if (aSize > 65536) return 0;
  const std::vector<std::string> thePieces = fuzz::Split(fuzz::Text(aData, aSize), "\n--\n", 3);
  const std::string theMedia = fuzz::Folder() + "/song.mp3";
  static bool sfMade = false;
  if (!sfMade) {
    fuzz::WriteFile(theMedia, "ID3", 3);
    sfMade = true;
  }
  yrPathName theSide;
  CDSMetadataFile::GetMetadataFilePath(theMedia.c_str(), &theSide);
  fuzz::WriteFile(theSide.GetFullPath().c_str(), thePieces[0].data(), thePieces[0].size());
  {
    yrMediaInfo theInfo;
    theInfo.SetString("mt", "audio/mpeg");
    CDSMetadataFile::Update(theMedia.c_str(), &theInfo);
    theInfo.Serialize();
  }
  if (thePieces.size() < 3) return 0;
  const std::string theCurrent(thePieces[1].c_str());
  const std::string theNew(thePieces[2].c_str());
  yrCString theSerialized;
  if (CDSMetadataFile::Serialize(theCurrent.c_str(), theNew.c_str(), &theSerialized).IsError()) return 0;
  CDSObject theObject;
  memset(&theObject, 0, sizeof(theObject));
  theObject.mPropertyList = yrPropertyList_New();
  yrPropertyList_SetString(theObject.mPropertyList, "dc:title", "Song");
  yrPropertyList_SetString(theObject.mPropertyList, "upnp:artist", "Artist");
  yrPropertyList_SetString(theObject.mPropertyList, "upnp:album", "Album");
  yrPropertyList_SetString(theObject.mPropertyList, "upnp:genre", "Rock");
  CDSMetadataFile::Set(theMedia.c_str(), &theObject, theSerialized.c_str());
  yrPropertyList_Delete(theObject.mPropertyList);
  {
    yrMediaInfo theInfo;
    CDSMetadataFile::Update(theMedia.c_str(), &theInfo);
  }
  return 0;
}
