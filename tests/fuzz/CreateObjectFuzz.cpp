// The DIDL-Lite of a CreateObject as the upload manager reads it into packed records, and the packed
// records themselves as the content plug-in reads them back from their bytes, and the answer made of
// them. The input is the Elements argument.
#include "DLNAUploadManager.h"
#include "FuzzCommon.h"
#include "yrPackedData.h"
#include "yrUTF8.h"

namespace {

void Read(const yrPackedData& aData) {
  for (uint32_t theEntry = 0; theEntry < aData.GetEntryCount() && theEntry < 64; ++theEntry)
    for (uint16_t theTag = 0; theTag < 64; ++theTag) {
      yrCString theText;
      uint32_t theNumber = 0;
      yruint64 theWide = 0;
      aData.GetString(theEntry, theTag, &theText);
      aData.GetUInt32(theEntry, theTag, &theNumber);
      aData.GetUInt64(theEntry, theTag, &theWide);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  fuzz::Quiet();
  fuzz::AssertWatch theWatch;
  if (aSize > 65536) return 0;
  // Packed bytes as they arrive from the other side.
  {
    yrPackedData theRecord;
    if (theRecord.SetBytes(aData, aSize)) {
      Read(theRecord);
      yrPackedData theAgain;
      if (!theAgain.SetBytes(theRecord.GetBytes().data(), theRecord.GetBytes().size())) abort();
    }
  }
  // The argument as text, as it leaves the SOAP reader.
  const std::string theText = fuzz::Text(aData, aSize);
  yrPackedData theItem;
  yrPackedData theResources;
  const int theKind = DLNAUploadManager::ParseElements(theText.c_str(), &theItem, &theResources);
  if (theKind <= 0) return 0;
  Read(theItem);
  Read(theResources);
  yrPackedData theCopy;
  const std::vector<uint8_t> theBytes = theItem.GetBytes();
  if (!theCopy.SetBytes(theBytes.data(), theBytes.size())) abort();
  // The answer goes to the client as XML: only XML characters, whatever came in.
  if (!yrUTF8_IsValid(DLNAUploadManager::GetCreateObjectResponse(theItem, theKind == 2, "http://127.0.0.1:9000/upload/1$2",
                                                                 "", "http-get:*:audio/mpeg:*", "1$2", "1", false)
                          .c_str(),
                      kyrUTF8_XMLText))
    abort();
  return 0;
}
