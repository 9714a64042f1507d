// Tags of the packed DIDL-Lite record that the server's upload manager writes from a CreateObject's
// Elements and the content plug-in reads back: entry 0 is the item or container, the following entries
// its resources.
#pragma once

#include <stdint.h>

enum : uint16_t {
  kItem_Title = 0,
  kItem_Creator = 1,
  kItem_Date = 2,
  kItem_Genre = 3,
  kItem_Album = 4,
  kItem_ParentID = 5,
  kItem_ObjectID = 9,
  kItem_Class = 10,
  kItem_Restricted = 12,
  kItem_DLNAManaged = 13,
  kItem_CreateClass = 14,
  kItem_StorageMedium = 19,
};

enum : uint16_t {
  kRes_ProtocolInfo = 1,
  kRes_Duration = 3,
  kRes_BitRate = 4,
  kRes_ColorDepth = 5,
  kRes_Size = 6,
  kRes_ResumeUpload = 7,
  kRes_IFOFileURI = 8,
  kRes_AudioChannels = 11,
};
