// The texts of a Browse or Search request: search criteria (the device's parser and the content
// plug-in's, which also tests a row against them), sort criteria and the filter. The input is one text
// given to each reader.
#include <stdint.h>

#include "CDSDIDLConverter.h"
#include "FuzzCommon.h"
#include "TamarelHelper.h"
#include "TamarelSearch.h"
#include "UPnPSearchCriteriaParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  fuzz::Quiet();
  fuzz::AssertWatch theWatch;
  if (aSize > 65536) return 0;
  const std::string theText = fuzz::Text(aData, aSize);
  const yrCString theCriteria(theText.c_str());
  {
    UPnPSearchCriteriaParser theParser(theCriteria);
    theParser.Parse();
  }
  {
    TamarelSearchParser theParser(nullptr, yrCString("Unknown"), theCriteria);
    if (theParser.Parse()) {
      TamarelSearchRow theRow;
      theRow.mTitle = "Song";
      theRow.mDateTimeValue = 2451545.0;
      theRow.mItemClass = "object.item.audioItem.musicTrack";
      theRow.mCreator = "Artist";
      theRow.mGenre = "Rock";
      theRow.mAlbum = "Album";
      theRow.mObjectUpdateID = 3;
      theRow.mProtocolInfo = "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3";
      theParser.Search(theRow, "0/1/2", "0/1/2/3", nullptr);
      theParser.Search(theRow, "", "0/4", "object.container.album.musicAlbum");
    }
  }
  TamarelHelper::GetSortBitString(theText.c_str());
  CDSDIDLConverter::GetFilterBitString(theText.c_str());
  CDSDIDLConverter::GetResourceSortPolicy(theText.c_str());
  return 0;
}
