// Writes content objects as DIDL-Lite, already escaped to stand as the text of a SOAP argument (every
// markup character of the DIDL-Lite is an entity, every value is escaped twice). Also turns a Filter
// argument into filter bits and orders an object's resources. Stateless: everything is static.
//
// The enclosing DIDL-Lite root is the caller's (the streamed answer writes it); CDS_GetDIDL unescapes
// one object for playlists.
#pragma once

#include <stdint.h>

#include "CDSPluginRecords.h"

class ContentDirectoryServer;
class yrStringBuffer;
struct UPnPHook;

// Filter bits (CDSQueryInfo.mFilterInfo). CDSFilter_AllIP is in CDSPluginRecords.h.
enum CDSFilterBits : uint32_t {
  CDSFilter_Creator = 0x2,
  CDSFilter_Date = 0x4,
  CDSFilter_OriginalTrackNumber = 0x10,
  CDSFilter_ObjectUpdateID = 0x20,
  CDSFilter_ContainerUpdateID = 0x40,
  CDSFilter_TotalDeletedChildCount = 0x80,
  CDSFilter_ChildCount = 0x100,
  CDSFilter_Searchable = 0x200,
  CDSFilter_Album = 0x400,
  CDSFilter_Genre = 0x800,
  CDSFilter_Res = 0x1000,
  CDSFilter_Resolution = 0x2000,
  CDSFilter_Duration = 0x4000,
  CDSFilter_Bitrate = 0x8000,
  CDSFilter_ColorDepth = 0x10000,
  CDSFilter_Size = 0x20000,
  CDSFilter_BitsPerSample = 0x40000,
  CDSFilter_SampleFrequency = 0x80000,
  CDSFilter_nrAudioChannels = 0x100000,
  CDSFilter_Artist = 0x400000,
  CDSFilter_DLNAManaged = 0x800000,
  CDSFilter_RefID = 0x1000000,
  CDSFilter_AlbumArtURI = 0x2000000,
  CDSFilter_AlbumArtURIProfile = 0x4000000,
  CDSFilter_SearchClass = 0x8000000,
  CDSFilter_ChannelGroupName = 0x10000000,
  CDSFilter_IFOFileURI = 0x20000000,
  CDSFilter_DLNATrackTotal = 0x40000000,
};
#define kCDSFilter_All 0x7FFFFFFFu
// Bits that need the DLNA namespace on the DIDL-Lite root.
#define kCDSFilter_DLNANamespace \
  (CDSFilter_DLNAManaged | CDSFilter_AlbumArtURIProfile | CDSFilter_IFOFileURI | CDSFilter_DLNATrackTotal)

// Result codes of the object writer.
#define kDIDLConverterError_InvalidMediaClass (-1)
#define kDIDLConverterError_MismatchContainerRefID (-6)
#define kDIDLConverterError_EmptyTitle (-7)
#define kDIDLConverterError_EmptyObjectID (-8)
#define kDIDLConverterError_EmptyParentID (-9)
#define kDIDLConverterError_NoMemory (-10)

// Resource weights, indexed: 0 not transcoded, 1 transcoded, 2 "http-get:", 3 "rtsp-rtp-udp:", 4 any other
// protocol, 5 JPEG thumbnail, 6 PNG thumbnail, 7 MIME type neither image, audio nor video.
extern const uint32_t kCDSResourceSorter_Default[8];
extern const uint32_t kCDSResourceSorter_NonTranscodedFirst[8];

// What the writer needs of the server, taken once per query.
struct CDSDIDLSettings {
  UPnPHook* mHooks = nullptr;  // per-user-agent answers; null: bit rates in bytes, no class replaced
  bool mfUpload = false;
  bool mfSearch = false;
  bool mfVideoAlbumArt = false;
  bool mfObjectUpdateID = false;  // [UPnP] ObjectUpdateID
  uint32_t mDLNALifeTime = 0;     // [UPnP] DLNALifeTime
  const uint32_t* mResourceSortPolicy = kCDSResourceSorter_Default;

  // The hooks' bit-rate answer for one user agent (the very text at mBitsPerSecondAgent, or none when
  // null), asked once for an answer's objects rather than for each; other agents are asked per object.
  bool mfBitsPerSecondAsked = false;
  const char* mBitsPerSecondAgent = nullptr;
  int mfBitsPerSecond = 0;

  // The server's settings; a null server gives the defaults above.
  static CDSDIDLSettings FromServer(const ContentDirectoryServer* aServer);
  // Asks the hooks' per-user-agent answers once for the agent of an answer (kept: the pointer).
  void AskForUserAgent(const char* aUserAgent);
};

class CDSDIDLConverter {
public:
  static uint32_t GetFilterBitString(const char* aFilter);
  // The non-transcoded-first table for "nontranscoded", else the default one.
  static const uint32_t* GetResourceSortPolicy(const char* aName);

  // Appends the object to aBuffer: 0, or a kDIDLConverterError_ code (nothing appended then). The
  // resources are reordered in place when the Res bit is set.
  static int GetMediaObjectDIDLEscaped(ContentDirectoryServer* aServer, uint32_t aFilterBits, const char* aUserAgent,
                                       yrStringBuffer& aBuffer, CDSObject* anObject, int afPlaylistMode);
  static int GetMediaObjectDIDLEscaped(const CDSDIDLSettings& aSettings, uint32_t aFilterBits, const char* aUserAgent,
                                       yrStringBuffer& aBuffer, CDSObject* anObject, int afPlaylistMode);

  // Escapes " ' < > & once, or twice with afDoubleEscape ("&amp;lt;"); what XML cannot hold becomes U+FFFD.
  static void Append(yrStringBuffer& aBuffer, const char* aText, bool afDoubleEscape);
  // "H:MM:SS.000" with the full hour count; nothing below one second.
  static void AppendTime(yrStringBuffer& aBuffer, uint32_t aSeconds);
  // The profile after the first "=" of the resource's "dlna" when it is exactly "JPEG_TN" or "PNG_TN";
  // else "".
  static const char* GetThumbnailProfile(const CDSResource* aResource);
  static const char* ThumbnailProfile(const char* aDLNAInfo);
  // Stable order by ascending weight.
  static void SortResources(CDSResourceList* aList, const uint32_t* aPolicy);
};
