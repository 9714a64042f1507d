// The DIDL-Lite converter: filter bits, the escaped DIDL-Lite of each kind of object byte for byte,
// resource order, the writer's refusals.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "CDSDIDLConverter.h"
#include "CDSPluginRecords.h"
#include "ILibXML.h"
#include "yrStringBuffer.h"

namespace {

// The value's type picks the overload, which is why numbers below carry a u suffix or are unsigned
// variables: a bare 0 would fit both the text and the number form and not compile.
void Set(yrPropertyList* aList, const char* aTag, const char* aText) { yrPropertyList_SetString(aList, aTag, aText); }
void Set(yrPropertyList* aList, const char* aTag, uint32_t aValue) { yrPropertyList_SetUInt32(aList, aTag, aValue); }
// Has a name of its own because sizes and update IDs are stored as 64-bit values, a different
// setter from the 32-bit one, and the call must say which kind it means.
void Set64(yrPropertyList* aList, const char* aTag, uint64_t aValue) { yrPropertyList_SetUInt64(aList, aTag, aValue); }

// Resources are appended in the order given (CDSResource_New puts each first).
yrPropertyList* AddResource(CDSObject* anObject) {
  // The new resource arrives at the head of the list, so it has to be taken off there and hung on
  // at the end.
  CDSResource* theResource = CDSResource_New(anObject->mResourceList, nullptr);
  // theLink points at the link to change, not at a resource, so an empty list needs no special
  // case: with no older resource the walk stops at once and the new one goes back into
  // mFirstResource.
  CDSResource** theLink = &anObject->mResourceList->mFirstResource;
  *theLink = theResource->mNextResource;
  while (*theLink != nullptr) theLink = &(*theLink)->mNextResource;
  *theLink = theResource;
  // The moved resource still points at the former first one. With A in the list and B added, B
  // would lead back to A and every walk over the list would go round forever.
  theResource->mNextResource = nullptr;
  // The list still belongs to the resource. Callers fill it through this pointer and never free it
  // themselves.
  return theResource->mPropertyList;
}

// A null argument leaves the tag out altogether instead of storing an empty text, which is how a
// test gets an object without a title. The class is usually given without its "object." start,
// which the expected texts show the writer adding.
CDSObject* NewObject(const char* anID, const char* aParentID, const char* aTitle, const char* aClass) {
  CDSObject* theObject = CDSObject_New();
  if (anID != nullptr) Set(theObject->mPropertyList, kCDSTag_ID, anID);
  if (aParentID != nullptr) Set(theObject->mPropertyList, kCDSTag_ParentID, aParentID);
  if (aTitle != nullptr) Set(theObject->mPropertyList, kCDSTag_Title, aTitle);
  if (aClass != nullptr) Set(theObject->mPropertyList, kCDSTag_MediaClass, aClass);
  return theObject;
}

// The music track of the examples: one MP3 resource.
CDSObject* MusicTrack() {
  // The '&' here and the '<' in the artist are there to be escaped: the title must come out as
  // "Tom &amp;amp; Jerry", once for the DIDL-Lite and once more for the XML that carries it.
  CDSObject* o = NewObject("tmr/I/AM2/77", "tmr/C/5", "Tom & Jerry", "item.audioItem.musicTrack");
  Set(o->mPropertyList, kCDSTag_Artist, "A<B");
  yrPropertyList* r = AddResource(o);
  Set(r, kCDSTag_ProtocolInfo, "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3");
  Set(r, kCDSTag_DLNAInfo, "DLNA.ORG_PN=MP3");
  Set(r, kCDSTag_MimeType, "audio/mpeg");
  // 3725 seconds are 1 hour, 2 minutes and 5 seconds, written as "1:02:05.000".
  Set(r, kCDSTag_Duration, 3725u);
  Set64(r, kCDSTag_MediaSize, 4000000);
  // Stored in bits per second, while the bitrate attribute of a res element counts bytes per
  // second: 128000 / 8 gives the expected 16000.
  Set(r, kCDSTag_Bitrate, 128000u);
  Set(r, kCDSTag_URI, "http://10.0.0.2:9000/tmr/77.mp3");
  return o;
}

// A resource with every attribute, behind an import URI.
CDSObject* UploadTarget() {
  // This resource gets no URI of its own, only an import URI, so its res element has no content
  // and is expected to close itself with "/&gt;".
  CDSObject* o = NewObject("up/1", "up", "Upload", "item.audioItem");
  yrPropertyList* r = AddResource(o);
  Set(r, kCDSTag_ProtocolInfo, "http-get:*:audio/L16:*");
  Set(r, kCDSTag_MimeType, "audio/L16");
  Set(r, kCDSTag_DLNATrackTotal, 3u);
  // 1411200 bits per second are 44100 samples of 16 bits in 2 channels; divided by 8 they give the
  // expected 176400.
  Set(r, kCDSTag_Bitrate, 1411200u);
  Set(r, kCDSTag_BitsPerSample, 16u);
  Set64(r, kCDSTag_UploadedSize, 500);
  Set(r, kCDSTag_ImportURI, "http://h/up");
  Set(r, kCDSTag_ResumeUpload, 1u);
  // More than two days, to show that hours are not carried into days: 61 * 3600 + 1 seconds become
  // "61:00:01.000".
  Set(r, kCDSTag_Duration, 61u * 3600 + 1);
  Set(r, kCDSTag_AudioChannels, 2u);
  Set(r, kCDSTag_SampleFrequency, 44100u);
  Set64(r, kCDSTag_MediaSize, 1000000);
  Set(r, kCDSTag_IFOURI, "http://h/ifo");
  // An extra property is a pair of keys with the same number, "?n0" for the name and "?v0" for the
  // value. On a resource the pair becomes an attribute, here foo="bar" at the end of the res
  // element.
  Set(r, "?n0", "foo");
  Set(r, "?v0", "bar");
  return o;
}

// One row of the table test. The object is given as a function that builds it, so each run gets a
// fresh one it may reorder and must delete, and nothing is created while the table itself is set
// up. mSettings changes a default-made settings object, so a row names only what differs.
struct DIDLCase {
  const char* mName;
  std::function<CDSObject*()> mObject;
  const char* mFilter;
  std::function<void(CDSDIDLSettings&)> mSettings;
  int mfPlaylist;
  const char* mExpected;
};

// Test names in listings show the case name, not the bytes of the struct.
void PrintTo(const DIDLCase& aCase, std::ostream* anOut) { *anOut << aCase.mName; }

// Stands in for rows that keep the default settings. The member has to hold something callable,
// since calling an empty std::function throws.
void NoSettings(CDSDIDLSettings&) {}

class DIDLTest : public ::testing::TestWithParam<DIDLCase> {};

// Builds settings and object from the row, turns the filter text into bits, lets the converter
// write into an empty buffer and compares the whole text. White space, attribute order and the
// level of escaping therefore all count.
TEST_P(DIDLTest, WritesTheObjectByteForByte) {
  const DIDLCase& c = GetParam();
  CDSDIDLSettings theSettings;
  c.mSettings(theSettings);
  CDSObject* theObject = c.mObject();
  yrStringBuffer theBuffer(2048);
  // An ASSERT, because the text is not worth comparing once the converter has refused the object.
  ASSERT_EQ(0, CDSDIDLConverter::GetMediaObjectDIDLEscaped(theSettings, CDSDIDLConverter::GetFilterBitString(c.mFilter),
                                                           "UA", theBuffer, theObject, c.mfPlaylist));
  // Wrapping the expected text in a std::string makes EXPECT_EQ compare characters; two plain char
  // pointers would be compared as addresses.
  EXPECT_EQ(std::string(c.mExpected), theBuffer.GetData());
  CDSObject_Delete(theObject);
}

// Markup is escaped once and values twice, because the DIDL-Lite travels as text inside another
// XML document. Each element starts on a new line with "\r\n", the closing tag of the object too.
// The row with the empty filter shows what no filter can remove: id, parentID, restricted, title
// and class. The row with plain "res" shows that the filter has to name bitrate, duration and size
// for them to appear, while protocolInfo comes with the element.
const DIDLCase kDIDLCases[] = {
    {"MusicTrackAllProperties", MusicTrack, "*", NoSettings, 0,
     "\r\n&lt;item id=&quot;tmr/I/AM2/77&quot; parentID=&quot;tmr/C/5&quot; restricted=&quot;1&quot;&gt;"
     "\r\n&lt;dc:title&gt;Tom &amp;amp; Jerry&lt;/dc:title&gt;"
     "\r\n&lt;upnp:class&gt;object.item.audioItem.musicTrack&lt;/upnp:class&gt;"
     "\r\n&lt;upnp:artist&gt;A&amp;lt;B&lt;/upnp:artist&gt;"
     "\r\n&lt;res protocolInfo=&quot;http-get:*:audio/mpeg:DLNA.ORG_PN=MP3&quot; bitrate=&quot;16000&quot; "
     "duration=&quot;1:02:05.000&quot; size=&quot;4000000&quot;&gt;http://10.0.0.2:9000/tmr/77.mp3&lt;/res&gt;"
     "\r\n&lt;/item&gt;"},
    {"TitleAndResourceOnly", MusicTrack, "dc:title,res", NoSettings, 0,
     "\r\n&lt;item id=&quot;tmr/I/AM2/77&quot; parentID=&quot;tmr/C/5&quot; restricted=&quot;1&quot;&gt;"
     "\r\n&lt;dc:title&gt;Tom &amp;amp; Jerry&lt;/dc:title&gt;"
     "\r\n&lt;upnp:class&gt;object.item.audioItem.musicTrack&lt;/upnp:class&gt;"
     "\r\n&lt;res protocolInfo=&quot;http-get:*:audio/mpeg:DLNA.ORG_PN=MP3&quot;&gt;"
     "http://10.0.0.2:9000/tmr/77.mp3&lt;/res&gt;\r\n&lt;/item&gt;"},
    {"MusicTrackNoResource", MusicTrack, "", NoSettings, 0,
     "\r\n&lt;item id=&quot;tmr/I/AM2/77&quot; parentID=&quot;tmr/C/5&quot; restricted=&quot;1&quot;&gt;"
     "\r\n&lt;dc:title&gt;Tom &amp;amp; Jerry&lt;/dc:title&gt;"
     "\r\n&lt;upnp:class&gt;object.item.audioItem.musicTrack&lt;/upnp:class&gt;\r\n&lt;/item&gt;"},
    {"StorageFolderWithSearchClasses",
     [] {
       // The expected storageUsed of -1 comes from no property set here; the writer adds it to
       // this storage folder by itself.
       CDSObject* o = NewObject("tmr/C/5", "0", "Music", "container.storageFolder");
       o->mChildCount = 12;
       o->mFlags = kCDSObjectFlag_Restricted | kCDSObjectFlag_Searchable;
       // Entries are parted by ';', and a ',' parts the class from its includeDerived value. The
       // three entries cover the cases: ",1" gives "1", an entry without a comma is left out, and
       // ",x" gives "0" because it is not 1.
       Set(o->mPropertyList, kCDSTag_SearchClass, "object.item.audioItem,1;object.item.imageItem;object.item,x");
       return o;
     },
     "*", [](CDSDIDLSettings& s) { s.mfSearch = true; }, 0,
     "\r\n&lt;container id=&quot;tmr/C/5&quot; parentID=&quot;0&quot; restricted=&quot;1&quot; "
     "searchable=&quot;1&quot; childCount=&quot;12&quot;&gt;"
     "\r\n&lt;dc:title&gt;Music&lt;/dc:title&gt;"
     "\r\n&lt;upnp:class&gt;object.container.storageFolder&lt;/upnp:class&gt;"
     "\r\n&lt;upnp:searchClass includeDerived=&quot;1&quot;&gt;object.item.audioItem&lt;/upnp:searchClass&gt;"
     "\r\n&lt;upnp:searchClass includeDerived=&quot;0&quot;&gt;object.item&lt;/upnp:searchClass&gt;"
     "\r\n&lt;upnp:storageUsed&gt;-1&lt;/upnp:storageUsed&gt;\r\n&lt;/container&gt;"},
    {"ContainerUploadManagedAndUpdateIDs",
     [] {
       CDSObject* o = NewObject("up", "0", "Uploads", "container");
       // With both flags off the attributes are still written, as restricted="0" and
       // searchable="0", rather than left out.
       o->mFlags = 0;
       // Written as eight hexadecimal digits, so 0x5 must come out as "00000005".
       o->mDLNAManagedFlags = 0x5;
       // The marker for an unknown count: childCount is then left out even though the filter "*"
       // asks for it. A number there would be taken as a real count.
       o->mChildCount = kCDSObject_ChildCountUnknown;
       Set(o->mPropertyList, kCDSTag_CreateClass, "object.item.imageItem,1");
       Set64(o->mPropertyList, kCDSTag_ContainerUpdateID, 7);
       // Zero is a real value here and must be written. Only a property that was never set is
       // missing from the text.
       Set64(o->mPropertyList, kCDSTag_TotalDeletedChildCount, 0);
       // The group ID gets no element of its own; it becomes the id attribute of channelGroupName.
       Set(o->mPropertyList, kCDSTag_ChannelGroupID, "g1");
       Set(o->mPropertyList, kCDSTag_ChannelGroupName, "News & Co");
       return o;
     },
     "*",
     [](CDSDIDLSettings& s) {
       // The three switches are turned on together, so this row pins their joint output and does
       // not tell which one lets which element through.
       s.mfUpload = true;
       s.mfSearch = true;
       s.mfObjectUpdateID = true;
     },
     0,
     "\r\n&lt;container id=&quot;up&quot; parentID=&quot;0&quot; restricted=&quot;0&quot; "
     "dlna:dlnaManaged=&quot;00000005&quot; searchable=&quot;0&quot;&gt;"
     "\r\n&lt;dc:title&gt;Uploads&lt;/dc:title&gt;\r\n&lt;upnp:class&gt;object.container&lt;/upnp:class&gt;"
     "\r\n&lt;upnp:createClass includeDerived=&quot;1&quot;&gt;object.item.imageItem&lt;/upnp:createClass&gt;"
     "\r\n&lt;upnp:channelGroupName id=&quot;g1&quot;&gt;News &amp;amp; Co&lt;/upnp:channelGroupName&gt;"
     "\r\n&lt;upnp:containerUpdateID&gt;7&lt;/upnp:containerUpdateID&gt;"
     "\r\n&lt;upnp:totalDeletedChildCount&gt;0&lt;/upnp:totalDeletedChildCount&gt;\r\n&lt;/container&gt;"},
    {"VideoWithoutSizeAndDuration",
     [] {
       CDSObject* o = NewObject("v/1", "v", "Clip", "item.videoItem.movie");
       yrPropertyList* r = AddResource(o);
       Set(r, kCDSTag_ProtocolInfo, "http-get:*:video/mp4:*");
       Set(r, kCDSTag_MimeType, "video/mp4");
       // Width and height are stored apart and written as one attribute, resolution="1920x1080".
       Set(r, kCDSTag_Width, 1920u);
       Set(r, kCDSTag_Height, 1080u);
       // The filter asks for bitrate, but this value says it is not known, so the attribute must
       // be missing. Size and duration are missing for a simpler reason: they are never set.
       Set(r, kCDSTag_Bitrate, kCDSBitrate_Unknown);
       Set(r, kCDSTag_URI, "http://h/v.mp4");
       return o;
     },
     "res@size,res@duration,res@resolution,res@bitrate", NoSettings, 0,
     "\r\n&lt;item id=&quot;v/1&quot; parentID=&quot;v&quot; restricted=&quot;1&quot;&gt;"
     "\r\n&lt;dc:title&gt;Clip&lt;/dc:title&gt;\r\n&lt;upnp:class&gt;object.item.videoItem.movie&lt;/upnp:class&gt;"
     "\r\n&lt;res protocolInfo=&quot;http-get:*:video/mp4:*&quot; resolution=&quot;1920x1080&quot;&gt;"
     "http://h/v.mp4&lt;/res&gt;\r\n&lt;/item&gt;"},
    {"PictureWithThumbnailSortedLast",
     [] {
       CDSObject* o = NewObject("p/1", "p", "Beach", "item.imageItem.photo");
       // The thumbnail is added first on purpose. The expected text has it last, so the row fails
       // if the writer keeps the list as it was given.
       yrPropertyList* t = AddResource(o);
       Set(t, kCDSTag_ProtocolInfo, "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_TN");
       Set(t, kCDSTag_DLNAInfo, "DLNA.ORG_PN=JPEG_TN");
       Set(t, kCDSTag_MimeType, "image/jpeg");
       Set(t, kCDSTag_URI, "http://h/p.jpg?tn");
       yrPropertyList* r = AddResource(o);
       Set(r, kCDSTag_ProtocolInfo, "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_LRG");
       Set(r, kCDSTag_DLNAInfo, "DLNA.ORG_PN=JPEG_LRG");
       Set(r, kCDSTag_MimeType, "image/jpeg");
       // Only the large picture has a resolution and a size, so the thumbnail's res element stays
       // short although the filter asks for both. The expected text also has the lifetime of 300
       // on the large picture alone. This row is written in playlist mode, where the item keeps
       // its id but neither parentID nor restricted.
       Set(r, kCDSTag_Width, 640u);
       Set(r, kCDSTag_Height, 480u);
       Set64(r, kCDSTag_MediaSize, 1000);
       Set(r, kCDSTag_URI, "http://h/p.jpg");
       return o;
     },
     "res@resolution,res@size", [](CDSDIDLSettings& s) { s.mDLNALifeTime = 300; }, 1,
     "\r\n&lt;item id=&quot;p/1&quot;&gt;\r\n&lt;dc:title&gt;Beach&lt;/dc:title&gt;"
     "\r\n&lt;upnp:class&gt;object.item.imageItem.photo&lt;/upnp:class&gt;"
     "\r\n&lt;res protocolInfo=&quot;http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_LRG&quot; dlna:lifetime=&quot;300&quot; "
     "resolution=&quot;640x480&quot; size=&quot;1000&quot;&gt;http://h/p.jpg&lt;/res&gt;"
     "\r\n&lt;res protocolInfo=&quot;http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_TN&quot;&gt;http://h/p.jpg?tn&lt;/res&gt;"
     "\r\n&lt;/item&gt;"},
    {"AlbumArtFromThumbnail",
     [] {
       CDSObject* o = MusicTrack();
       // The filter of this row asks for album art and not for res, so neither resource is written
       // as such. The thumbnail's URI still appears, as albumArtURI.
       yrPropertyList* t = AddResource(o);
       Set(t, kCDSTag_ProtocolInfo, "http-get:*:image/png:DLNA.ORG_PN=PNG_TN");
       // The profileID attribute is the part behind "DLNA.ORG_PN=", here PNG_TN.
       Set(t, kCDSTag_DLNAInfo, "DLNA.ORG_PN=PNG_TN");
       Set(t, kCDSTag_MimeType, "image/png");
       Set(t, kCDSTag_URI, "http://h/a.png");
       return o;
     },
     "upnp:albumArtURI", NoSettings, 0,
     "\r\n&lt;item id=&quot;tmr/I/AM2/77&quot; parentID=&quot;tmr/C/5&quot; restricted=&quot;1&quot;&gt;"
     "\r\n&lt;dc:title&gt;Tom &amp;amp; Jerry&lt;/dc:title&gt;"
     "\r\n&lt;upnp:class&gt;object.item.audioItem.musicTrack&lt;/upnp:class&gt;"
     "\r\n&lt;upnp:albumArtURI dlna:profileID=&quot;PNG_TN&quot;&gt;http://h/a.png&lt;/upnp:albumArtURI&gt;"
     "\r\n&lt;/item&gt;"},
    {"EveryResourceAttributeWithTheRootNamespace", UploadTarget, "*", NoSettings, 0,
     "\r\n&lt;item id=&quot;up/1&quot; parentID=&quot;up&quot; restricted=&quot;1&quot;&gt;"
     "\r\n&lt;dc:title&gt;Upload&lt;/dc:title&gt;\r\n&lt;upnp:class&gt;object.item.audioItem&lt;/upnp:class&gt;"
     "\r\n&lt;res protocolInfo=&quot;http-get:*:audio/L16:*&quot; dlna:trackTotal=&quot;3&quot; "
     "bitrate=&quot;176400&quot; bitsPerSample=&quot;16&quot; dlna:uploadedSize=&quot;500&quot; "
     "importUri=&quot;http://h/up&quot; dlna:resumeUpload=&quot;1&quot; duration=&quot;61:00:01.000&quot; "
     "nrAudioChannels=&quot;2&quot; sampleFrequency=&quot;44100&quot; size=&quot;1000000&quot; "
     "dlna:ifoFileURI=&quot;http://h/ifo&quot; foo=&quot;bar&quot;/&gt;\r\n&lt;/item&gt;"},
    {"UploadedSizeDeclaresTheNamespaceOnTheResource", UploadTarget, "res", NoSettings, 0,
     "\r\n&lt;item id=&quot;up/1&quot; parentID=&quot;up&quot; restricted=&quot;1&quot;&gt;"
     "\r\n&lt;dc:title&gt;Upload&lt;/dc:title&gt;\r\n&lt;upnp:class&gt;object.item.audioItem&lt;/upnp:class&gt;"
     "\r\n&lt;res xmlns:dlna=&quot;urn:schemas-dlna-org:metadata-1-0/&quot; protocolInfo=&quot;http-get:*:audio/L16:*"
     "&quot; dlna:uploadedSize=&quot;500&quot; importUri=&quot;http://h/up&quot; dlna:resumeUpload=&quot;1&quot; "
     "foo=&quot;bar&quot;/&gt;\r\n&lt;/item&gt;"},
    {"TextPropertiesExtrasAndRefID",
     [] {
       CDSObject* o = NewObject("a/2", "a", "Song", "item.audioItem.musicTrack");
       yrPropertyList* p = o->mPropertyList;
       // Written because the filter names "@refID"; its place is between parentID and restricted.
       // The last row of the table sets the same property without that filter entry and expects no
       // refID.
       Set(p, kCDSTag_RefID, "a/1");
       Set(p, kCDSTag_Creator, "Me");
       Set(p, kCDSTag_Date, "2001-02-03");
       Set(p, kCDSTag_Genre, "Jazz");
       // Quotes inside a value are escaped like the rest, so each one ends up as "&amp;quot;"
       // after both levels.
       Set(p, kCDSTag_Album, "Best \"of\"");
       Set(p, kCDSTag_Artist, "Band");
       Set(p, kCDSTag_TrackNumber, 4u);
       // The filter does not name the channel name or number, yet both are expected, and ahead of
       // upnp:class. They do not depend on a filter entry.
       Set(p, kCDSTag_ChannelName, "Ch");
       Set(p, kCDSTag_ChannelNumber, 9u);
       // Extras are written whatever the filter says, in the order of their index. A name without
       // a colon gets the writer's own prefix, while "x:y" in the next line already has one and is
       // kept as it is.
       AddExtraObjectProperty(o, 0, "rating", "5");
       AddExtraObjectProperty(o, 1, "x:y", "z'");
       return o;
     },
     "@refID,dc:creator,dc:date,upnp:genre,upnp:album,upnp:artist,upnp:originalTrackNumber", NoSettings, 0,
     "\r\n&lt;item id=&quot;a/2&quot; parentID=&quot;a&quot; refID=&quot;a/1&quot; restricted=&quot;1&quot;&gt;"
     "\r\n&lt;dc:title&gt;Song&lt;/dc:title&gt;\r\n&lt;upnp:channelName&gt;Ch&lt;/upnp:channelName&gt;"
     "\r\n&lt;upnp:channelNr&gt;9&lt;/upnp:channelNr&gt;"
     "\r\n&lt;upnp:class&gt;object.item.audioItem.musicTrack&lt;/upnp:class&gt;"
     "\r\n&lt;dc:creator&gt;Me&lt;/dc:creator&gt;\r\n&lt;dc:date&gt;2001-02-03&lt;/dc:date&gt;"
     "\r\n&lt;upnp:genre&gt;Jazz&lt;/upnp:genre&gt;\r\n&lt;upnp:album&gt;Best &amp;quot;of&amp;quot;&lt;/upnp:album&gt;"
     "\r\n&lt;upnp:artist&gt;Band&lt;/upnp:artist&gt;"
     "\r\n&lt;upnp:originalTrackNumber&gt;4&lt;/upnp:originalTrackNumber&gt;"
     "\r\n&lt;yarro.com:rating&gt;5&lt;/yarro.com:rating&gt;\r\n&lt;x:y&gt;z&amp;apos;&lt;/x:y&gt;\r\n&lt;/item&gt;"},
    {"RefIDOnlyWithItsBit",
     [] {
       CDSObject* o = NewObject("a/2", "a", "Song", "item");
       Set(o->mPropertyList, kCDSTag_RefID, "a/1");
       return o;
     },
     "dc:title", NoSettings, 0,
     "\r\n&lt;item id=&quot;a/2&quot; parentID=&quot;a&quot; restricted=&quot;1&quot;&gt;"
     "\r\n&lt;dc:title&gt;Song&lt;/dc:title&gt;\r\n&lt;upnp:class&gt;object.item&lt;/upnp:class&gt;\r\n&lt;/item&gt;"},
};

// The case name becomes part of the test's name, so a new row needs a name that is unique and made
// of letters, digits and underscores; gtest accepts nothing else.
INSTANTIATE_TEST_SUITE_P(Objects, DIDLTest, ::testing::ValuesIn(kDIDLCases),
                         [](const ::testing::TestParamInfo<DIDLCase>& anInfo) { return anInfo.param.mName; });

// Pins the numeric value of the bits, since other tests and callers may pass them as plain
// numbers.
TEST(CDSDIDLConverterTest, FilterBits) {
  struct Case {
    const char* mFilter;
    uint32_t mBits;
  };
  // "*" sets the lower 31 bits and ALLIP the top one, in either order. Asking for an attribute
  // also asks for its element: res@size is 0x20000 plus 0x1000 for res. dc:title adds no bit, as
  // the title is written anyway. Names are compared whole and without regard to case, and a space
  // after the comma is skipped: "xres" and "foo" count for nothing, and upnp:album gives 0x400 and
  // not the bits of albumArtURI.
  for (const Case& c : {Case{"*", 0x7FFFFFFFu}, Case{"*,ALLIP", 0xFFFFFFFFu}, Case{"ALLIP,*", 0xFFFFFFFFu},
                        Case{"", 0}, Case{nullptr, 0}, Case{"dc:title,res@size", 0x21000u},
                        Case{"upnp:albumArtURI", 0x6000000u}, Case{"foo,res", 0x1000u}, Case{"RES@SIZE", 0x21000u},
                        Case{"dc:creator, upnp:genre", 0x802u}, Case{"@refID,container@childCount", 0x1000100u},
                        Case{"upnp:album", 0x400u}, Case{"res@dlna:trackTotal", 0x40001000u},
                        Case{"upnp:albumArtURI@dlna:profileID", 0x4000000u}, Case{"xres,res@bitrate", 0x9000u}}) {
    EXPECT_EQ(c.mBits, CDSDIDLConverter::GetFilterBitString(c.mFilter)) << (c.mFilter != nullptr ? c.mFilter : "(null)");
  }
}

// The same track for a playlist: fewer attributes, and unescaped once it is plain DIDL-Lite.
TEST(CDSDIDLConverterTest, PlaylistModeUnescapesToPlainDIDL) {
  CDSObject* theObject = MusicTrack();
  // An empty parent would be refused otherwise; playlist mode does not need one because it does
  // not write the attribute.
  Set(theObject->mPropertyList, kCDSTag_ParentID, "");
  yrStringBuffer theBuffer;
  // 0x1402 holds the res bit 0x1000 but none of the bits for bitrate, duration or size, so
  // protocolInfo is the only attribute left on the resource.
  ASSERT_EQ(0, CDSDIDLConverter::GetMediaObjectDIDLEscaped(CDSDIDLSettings(), 0x1402, "", theBuffer, theObject, 1));
  size_t theSize = 0;
  // Detach hands the bytes over to the caller, who may change them and has to release them with
  // free, as done below.
  char* theText = theBuffer.Detach(&theSize);
  // Takes off exactly one level of escaping. The markup becomes real tags, while "&amp;amp;" in
  // the title becomes "&amp;" and so stays valid XML. The text only gets shorter, so it can be
  // rewritten where it stands.
  ILibInPlaceXmlUnEscape(theText);
  EXPECT_STREQ(
      "\r\n<item id=\"tmr/I/AM2/77\">\r\n<dc:title>Tom &amp; Jerry</dc:title>"
      "\r\n<upnp:class>object.item.audioItem.musicTrack</upnp:class>"
      "\r\n<res protocolInfo=\"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3\">http://10.0.0.2:9000/tmr/77.mp3</res>\r\n</item>",
      theText);
  free(theText);
  CDSObject_Delete(theObject);
}

TEST(CDSDIDLConverterTest, RefusesIncompleteObjectsBeforeWritingAnything) {
  // mWithout names the tag taken away from an otherwise complete object; "none" is no tag of the
  // object, so those rows remove nothing.
  struct Case {
    const char* mWithout;
    const char* mClass;
    const char* mRefID;
    int mfPlaylist;
    int mResult;
  };
  // A missing parent is an error for a normal text and none for a playlist. A container must not
  // carry a refID, and the last two rows show how a container is recognised: "container.album" is
  // one, "containerX" only starts with the same letters and is written like an item.
  for (const Case& c : {Case{kCDSTag_ID, "item", nullptr, 0, kDIDLConverterError_EmptyObjectID},
                        Case{kCDSTag_ParentID, "item", nullptr, 0, kDIDLConverterError_EmptyParentID},
                        Case{kCDSTag_ParentID, "item", nullptr, 1, 0},
                        Case{kCDSTag_Title, "item", nullptr, 0, kDIDLConverterError_EmptyTitle},
                        Case{kCDSTag_MediaClass, "item", nullptr, 0, kDIDLConverterError_InvalidMediaClass},
                        Case{"none", "container.album", "x/1", 0, kDIDLConverterError_MismatchContainerRefID},
                        Case{"none", "containerX", "x/1", 0, 0}}) {
    CDSObject* o = NewObject("i/1", "i", "T", c.mClass);
    yrPropertyList_Remove(o->mPropertyList, c.mWithout);
    if (c.mRefID != nullptr) Set(o->mPropertyList, kCDSTag_RefID, c.mRefID);
    yrStringBuffer theBuffer;
    EXPECT_EQ(c.mResult, CDSDIDLConverter::GetMediaObjectDIDLEscaped(CDSDIDLSettings(), kCDSFilter_All, "", theBuffer, o,
                                                                     c.mfPlaylist))
        << c.mWithout << " " << c.mClass;
    // Text in the buffer and success must go together: a refused object may not leave a
    // half-written element behind, because callers append several objects to one buffer.
    EXPECT_EQ(c.mResult == 0, !theBuffer.IsEmpty());
    CDSObject_Delete(o);
  }
}

// A tag is read only under its whole key and as its kind: keys that are a tag's start, a tag with more
// behind it or too short to be one change nothing; a tag holding a number reads as no text.
TEST(CDSDIDLConverterTest, TagsAreReadByTheirWholeKeyAndKind) {
  // The untouched track gives the expected text. The second one is the same track plus noise, so a
  // difference between the two can only come from a key that was wrongly accepted.
  CDSObject* theTrack = MusicTrack();
  yrStringBuffer theExpected;
  ASSERT_EQ(0, CDSDIDLConverter::GetMediaObjectDIDLEscaped(CDSDIDLSettings(), kCDSFilter_All, "", theExpected,
                                                           theTrack, 0));
  CDSObject* theNoisy = MusicTrack();
  for (yrPropertyList* theList : {theNoisy->mPropertyList, theNoisy->mResourceList->mFirstResource->mPropertyList})
    for (const char* theKey : {"", "t", "ti", "tit", "titlX", "uri", "uri X", "?", "?n", "?x1", "?n0X", "?v01"})
      Set(theList, theKey, "noise");
  Set(theNoisy->mPropertyList, kCDSTag_Album, 7u);  // a number where a text is read: no album
  yrStringBuffer theBuffer;
  ASSERT_EQ(0, CDSDIDLConverter::GetMediaObjectDIDLEscaped(CDSDIDLSettings(), kCDSFilter_All, "", theBuffer, theNoisy,
                                                           0));
  EXPECT_STREQ(theExpected.GetData(), theBuffer.GetData());
  // The title is present but holds a number, so it reads as no text, and the object is refused
  // just as if it had no title.
  Set(theNoisy->mPropertyList, kCDSTag_Title, 1u);
  theBuffer.Clear();
  EXPECT_EQ(kDIDLConverterError_EmptyTitle, CDSDIDLConverter::GetMediaObjectDIDLEscaped(
                                                CDSDIDLSettings(), kCDSFilter_All, "", theBuffer, theNoisy, 0));
  CDSObject_Delete(theTrack);
  CDSObject_Delete(theNoisy);
}

// Resources ordered by weight; equal weights keep the plug-in's order.
TEST(CDSDIDLConverterTest, ResourceOrderFollowsThePolicy) {
  struct Resource {
    const char* mURI;
    const char* mProtocol;
    const char* mDLNA;
    const char* mMime;
    uint32_t mfTranscoded;
  };
  // Listed nearly back to front, so that hardly a resource may stay where it is. "original" and
  // "original2" belong to the same kind and show that equal weights keep their order.
  const Resource kResources[] = {
      {"text", "http-get:*:text/plain:*", "", "text/plain", 0},
      {"png", "http-get:*:image/png:DLNA.ORG_PN=PNG_TN", "DLNA.ORG_PN=PNG_TN", "image/png", 0},
      {"jpeg", "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_TN", "DLNA.ORG_PN=JPEG_TN", "image/jpeg", 0},
      {"rtsp", "rtsp-rtp-udp:*:audio/mpeg:*", "", "audio/mpeg", 0},
      {"original", "http-get:*:audio/mpeg:*", "", "audio/mpeg", 0},
      {"transcoded", "http-get:*:audio/L16:*", "", "audio/L16", 1},
      {"original2", "http-get:*:audio/mp4:*", "", "audio/mp4", 0},
  };
  struct Case {
    const char* mPolicy;
    std::vector<std::string> mOrder;
  };
  // The two policies differ only in whether the transcoded resource goes before or after the
  // originals. In both, HTTP media comes before RTSP, then the JPEG thumbnail, the PNG one, and
  // last the text.
  for (const Case& c : {Case{"default", {"transcoded", "original", "original2", "rtsp", "jpeg", "png", "text"}},
                        Case{"nontranscoded", {"original", "original2", "transcoded", "rtsp", "jpeg", "png", "text"}}}) {
    CDSObject* o = NewObject("i", "p", "t", "item");
    for (const Resource& r : kResources) {
      yrPropertyList* p = AddResource(o);
      Set(p, kCDSTag_URI, r.mURI);
      Set(p, kCDSTag_ProtocolInfo, r.mProtocol);
      Set(p, kCDSTag_DLNAInfo, r.mDLNA);
      Set(p, kCDSTag_MimeType, r.mMime);
      Set(p, kCDSTag_Transcoded, r.mfTranscoded);
    }
    // Relinks the resources of the list in place, so the new order is read by walking the same
    // list again.
    CDSDIDLConverter::SortResources(o->mResourceList, CDSDIDLConverter::GetResourceSortPolicy(c.mPolicy));
    std::vector<std::string> theOrder;
    for (CDSResource* r = o->mResourceList->mFirstResource; r != nullptr; r = r->mNextResource)
      theOrder.push_back(CDSTag_GetString(r->mPropertyList, kCDSTag_URI));
    EXPECT_EQ(c.mOrder, theOrder) << c.mPolicy;
    CDSObject_Delete(o);
  }
}

// An object's own media, marked so by its plug-in, is ordered as media whatever its type; a resource of a
// type that is no picture, sound or video and not so marked (a subtitle, a rendering) still goes last.
// Both the list sort and the writer's own order.
TEST(CDSDIDLConverterTest, OwnMediaIsOrderedAsMediaWhateverItsType) {
  struct Case {
    const char* mMime;
    uint32_t mfOwn;
    std::vector<std::string> mOrder;
  };
  // Marked as own, even a general type such as application/octet-stream goes first. Unmarked,
  // application/ogg falls behind the thumbnails. It then weighs the same as the subtitle and stays
  // ahead of it only because it was added earlier.
  for (const Case& c : {Case{"application/ogg", 1, {"own", "jpeg", "png", "srt"}},
                        Case{"application/octet-stream", 1, {"own", "jpeg", "png", "srt"}},
                        Case{"audio/ogg", 1, {"own", "jpeg", "png", "srt"}},
                        Case{"audio/ogg", 0, {"own", "jpeg", "png", "srt"}},
                        Case{"application/ogg", 0, {"jpeg", "png", "own", "srt"}}}) {
    for (bool fWriter : {false, true}) {
      CDSObject* o = NewObject("i", "p", "t", "object.item.audioItem.musicTrack");
      // Both thumbnails are marked transcoded and must still follow the own media, so being a
      // thumbnail counts for more than the transcoded flag.
      const struct {
        const char* mURI;
        const char* mMime;
        const char* mDLNA;
        uint32_t mfOwn;
        uint32_t mfTranscoded;
      } kResources[] = {{"own", c.mMime, "", c.mfOwn, 0},
                        {"jpeg", "image/jpeg", "DLNA.ORG_PN=JPEG_TN", 0, 1},
                        {"png", "image/png", "DLNA.ORG_PN=PNG_TN", 0, 1},
                        {"srt", "text/srt", "", 0, 0}};
      for (const auto& r : kResources) {
        yrPropertyList* p = AddResource(o);
        Set(p, kCDSTag_URI, r.mURI);
        // The fourth field of protocolInfo must not be empty; "*" stands there when the resource
        // has no DLNA information.
        const std::string theProtocol = std::string("http-get:*:") + r.mMime + ":" + (r.mDLNA[0] ? r.mDLNA : "*");
        Set(p, kCDSTag_ProtocolInfo, theProtocol.c_str());
        Set(p, kCDSTag_DLNAInfo, r.mDLNA);
        Set(p, kCDSTag_MimeType, r.mMime);
        Set(p, kCDSTag_Transcoded, r.mfTranscoded);
        // Left unset instead of stored as 0, so the unmarked rows test a resource whose plug-in
        // says nothing about it.
        if (r.mfOwn != 0) Set(p, kCDSTag_OwnMedia, r.mfOwn);
      }
      if (fWriter) {
        yrStringBuffer theBuffer;
        // The writer puts the object's own list in order while writing. That side effect lets both
        // ways be checked below by walking the list, without reading the text.
        ASSERT_EQ(0,
                  CDSDIDLConverter::GetMediaObjectDIDLEscaped(CDSDIDLSettings(), kCDSFilter_All, "", theBuffer, o, 0));
      } else {
        CDSDIDLConverter::SortResources(o->mResourceList, kCDSResourceSorter_Default);
      }
      std::vector<std::string> theOrder;
      for (CDSResource* r = o->mResourceList->mFirstResource; r != nullptr; r = r->mNextResource)
        theOrder.push_back(CDSTag_GetString(r->mPropertyList, kCDSTag_URI));
      EXPECT_EQ(c.mOrder, theOrder) << c.mMime << (c.mfOwn != 0 ? " own" : "") << (fWriter ? " (writer)" : " (sort)");
      CDSObject_Delete(o);
    }
  }
}

TEST(CDSDIDLConverterTest, TimesAndEscaping) {
  struct TimeCase {
    uint32_t mSeconds;
    const char* mText;
  };
  // Zero seconds write nothing at all, not "0:00:00.000". Hours have no leading zero and no upper
  // limit, minutes and seconds have two digits: 3725 = 1 * 3600 + 2 * 60 + 5.
  for (const TimeCase& c : {TimeCase{0, ""}, TimeCase{1, "0:00:01.000"}, TimeCase{3725, "1:02:05.000"},
                            TimeCase{61 * 3600, "61:00:00.000"}}) {
    yrStringBuffer theBuffer;
    CDSDIDLConverter::AppendTime(theBuffer, c.mSeconds);
    EXPECT_STREQ(c.mText, theBuffer.GetData()) << c.mSeconds;
  }
  yrStringBuffer theSingle, theDouble;
  // The same text at both levels. Double escaping also escapes the '&' that starts each entity, so
  // '<' is "&lt;" at the first level and "&amp;lt;" at the second.
  CDSDIDLConverter::Append(theSingle, "a\"b'c<d>e&f", false);
  CDSDIDLConverter::Append(theDouble, "a\"b'c<d>e&f", true);
  EXPECT_STREQ("a&quot;b&apos;c&lt;d&gt;e&amp;f", theSingle.GetData());
  EXPECT_STREQ("a&amp;quot;b&amp;apos;c&amp;lt;d&amp;gt;e&amp;amp;f", theDouble.GetData());
}


// Escaping against a byte-by-byte reference: every escaped byte at every position of texts of many
// lengths, each text starting at every place of an aligned block (runs are scanned in aligned blocks,
// so where the text starts and ends in its first and last block counts). Bytes XML cannot hold (control
// bytes, broken UTF-8, U+FFFE/U+FFFF) become U+FFFD, one for each maximal invalid piece.
TEST(CDSDIDLConverterTest, EscapingMatchesAByteByByteReference) {
  // Written for plainness and not for speed: it looks at one character at a time, so it has no
  // blocks whose edges could go wrong. It shares no code with Append, which makes it fit to judge
  // it.
  const auto theReference = [](const std::string& aText, bool afDouble) {
    std::string theResult;
    for (size_t i = 0; i < aText.size();) {
      // char may be signed, and then bytes from 0x80 up would be negative and pass the comparison
      // with 0x80 as plain ASCII.
      const unsigned char c = static_cast<unsigned char>(aText[i]);
      if (c < 0x80) {
        // The names are kept without their '&', since that is the part that differs: "&" for one
        // level, "&amp;" for two.
        const char* theEntity = c == '"'    ? "quot;"
                                : c == '\'' ? "apos;"
                                : c == '<'  ? "lt;"
                                : c == '>'  ? "gt;"
                                : c == '&'  ? "amp;"
                                            : nullptr;
        if (theEntity != nullptr)
          theResult += std::string(afDouble ? "&amp;" : "&") + theEntity;
        else if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
          theResult += "\xEF\xBF\xBD";
        else
          theResult += static_cast<char>(c);
        ++i;
        continue;
      }
      // The length of the character c starts, and the range of its second byte (no overlong forms, no
      // surrogates, nothing beyond U+10FFFF).
      size_t theLength = 0;
      // The usual range of a following byte. Only the second byte can have a narrower one,
      // depending on the first.
      unsigned char theLow = 0x80, theHigh = 0xBF;
      // First bytes outside these ranges, such as 0x80 to 0xC1 or 0xF5 and up, start no character.
      // The length stays 0, the loop below does not run, and that single byte is replaced.
      if (c >= 0xC2 && c <= 0xDF) theLength = 2;
      else if (c >= 0xE0 && c <= 0xEF) theLength = 3;
      else if (c >= 0xF0 && c <= 0xF4) theLength = 4;
      // Below 0xA0 the three bytes would spell a character that fits in two, which UTF-8 forbids.
      // 0xF0 has the same kind of lower limit below.
      if (c == 0xE0) theLow = 0xA0;
      // From 0xA0 up the result would lie in U+D800 to U+DFFF, the surrogates, which are no
      // characters.
      if (c == 0xED) theHigh = 0x9F;
      if (c == 0xF0) theLow = 0x90;
      // A second byte of 0x90 or more would go beyond U+10FFFF.
      if (c == 0xF4) theHigh = 0x8F;
      size_t k = 1;
      // k counts the bytes that fit so far and stops before the first that does not. For E2 82 41
      // it stops at 2: those two bytes become one U+FFFD, and 41 is then read afresh as 'A'.
      while (k < theLength && i + k < aText.size()) {
        const unsigned char b = static_cast<unsigned char>(aText[i + k]);
        if (b < (k == 1 ? theLow : 0x80) || b > (k == 1 ? theHigh : 0xBF)) break;
        ++k;
      }
      const bool fWhole = theLength != 0 && k == theLength;
      // U+FFFE and U+FFFF are well-formed UTF-8 (EF BF BE and EF BF BF), so the checks above let
      // them through, but XML does not allow them. Reading the third byte is within the text
      // because a whole character starting with EF has three.
      if (fWhole && aText.compare(i, 2, "\xEF\xBF") == 0 && static_cast<unsigned char>(aText[i + 2]) >= 0xBE)
        theResult += "\xEF\xBF\xBD";  // U+FFFE, U+FFFF
      else if (fWhole)
        theResult += aText.substr(i, theLength);
      else
        theResult += "\xEF\xBF\xBD";
      // k is at least 1, so the loop moves on even over a byte that starts nothing.
      i += k;
    }
    return theResult;
  };
  // Nothing in here needs escaping, so each stop byte in a test is one put there deliberately. The
  // two-byte character sits at places 22 and 23: a text of length 23 ends in the middle of it, and
  // a byte placed on either half breaks it. The space behind it also ends the hex escape, which
  // would otherwise swallow the 'b'.
  const std::string thePlain = "http://10.0.0.2:9000/a\xC3\xA9 b.mp3?x=1;y=2/";
  // Goes past two blocks of 16 bytes, so that with the shifted starts below a text can lie within
  // one block or reach across several.
  for (size_t theLength = 0; theLength <= 40; ++theLength) {
    std::string theBase;
    while (theBase.size() < theLength) theBase += thePlain[theBase.size() % thePlain.size()];
    std::vector<std::string> theTexts = {theBase};
    for (size_t thePlace = 0; thePlace < theLength; ++thePlace)
      for (char c : {'"', '\'', '<', '>', '&'}) {
        std::string theText = theBase;
        theText[thePlace] = c;
        theTexts.push_back(theText);
        // The same text again with a stop byte at its very end, so that the run between the two
        // and the one reaching the last byte are both tested.
        theText.back() = '&';
        theTexts.push_back(theText);
      }
    // Every other byte, wherever it stands: kept, or replaced when XML cannot hold it.
    if (theLength == 33)
      for (size_t thePlace = 0; thePlace < theLength; ++thePlace)
        for (int c = 1; c < 256; ++c) {
          // The loop over c starts at 1 because a zero byte would end the text: Append is given a
          // plain C string.
          std::string theText = theBase;
          theText[thePlace] = static_cast<char>(c);
          theTexts.push_back(theText);
        }
    // Aligned, so that theStart is the true place within a 16-byte block. 64 bytes suffice for the
    // worst case of 15 in front, 40 of text and the end byte, 56 together.
    alignas(16) char theCopy[64];
    for (const std::string& theText : theTexts)
      for (size_t theStart = 0; theStart < 16; ++theStart) {
        // Stop bytes around the text must not count: the block before it and the bytes behind its end.
        memset(theCopy, '&', sizeof(theCopy));
        // The copy includes the end byte. Without it Append would run on into the '&' filling
        // behind the text.
        memcpy(theCopy + theStart, theText.c_str(), theText.size() + 1);
        for (bool fDouble : {false, true}) {
          yrStringBuffer theBuffer;
          CDSDIDLConverter::Append(theBuffer, theCopy + theStart, fDouble);
          ASSERT_EQ(theReference(theText, fDouble), theBuffer.GetData())
              << theText << " at " << theStart << " double " << fDouble;
        }
      }
  }
}

// More resources and extra properties than the writer keeps at hand: all are written, resources in
// the policy's order, extras up to the first one missing (and none named out of the writer's form).
TEST(CDSDIDLConverterTest, ManyResourcesAndExtrasAreAllWritten) {
  // With one resource there is neither a thumbnail nor a transcoded one; the larger counts mix the
  // three kinds.
  for (size_t theCount : {size_t{1}, size_t{8}, size_t{9}, size_t{12}}) {
    CDSObject* o = NewObject("i/1", "i", "T", "item.audioItem.musicTrack");
    for (unsigned long k = 0; k < 20; ++k) {
      if (k == 18) continue;  // the gap: "?n19" and on are never read
      // The numbers run on from 0, and the writer stops at the first one missing: e0 to e17 must
      // appear, e19 must not.
      Set(o->mPropertyList, ("?n" + std::to_string(k)).c_str(), ("e" + std::to_string(k)).c_str());
      Set(o->mPropertyList, ("?v" + std::to_string(k)).c_str(), "v");
    }
    // "?n01" is not the key of number 1, so neither "leading" nor "zero" may appear in the text.
    Set(o->mPropertyList, "?n01", "leading");
    Set(o->mPropertyList, "?v01", "zero");
    for (size_t i = 0; i < theCount; ++i) {
      yrPropertyList* r = AddResource(o);
      // The remainder sets the kind of each resource: 0 is an original, 1 a thumbnail, 2
      // transcoded. Neighbours are thus of different kinds, and the sort has to pull them apart.
      const bool fThumbnail = i % 3 == 1;
      const std::string theURI = "u" + std::to_string(i);
      Set(r, kCDSTag_URI, theURI.c_str());
      Set(r, kCDSTag_ProtocolInfo, fThumbnail ? "http-get:*:image/jpeg:*" : "http-get:*:audio/mpeg:*");
      Set(r, kCDSTag_DLNAInfo, fThumbnail ? "DLNA.ORG_PN=JPEG_TN" : "DLNA.ORG_PN=MP3");
      Set(r, kCDSTag_MimeType, fThumbnail ? "image/jpeg" : "audio/mpeg");
      Set(r, kCDSTag_Transcoded, i % 3 == 2 ? 1u : 0u);
      // Each resource has 17 extras without a gap. The value is the resource's own number, so
      // attributes that end up on the wrong resource show.
      for (unsigned long k = 0; k < 17; ++k) {
        Set(r, ("?n" + std::to_string(k)).c_str(), ("a" + std::to_string(k)).c_str());
        Set(r, ("?v" + std::to_string(k)).c_str(), std::to_string(i).c_str());
      }
    }
    // The expected order and album art, from the plug-in's order.
    std::string theAlbumArt;
    // One albumArtURI for each thumbnail, at places 1, 4, 7 and so on. With a single resource the
    // text stays empty.
    for (size_t i = 1; i < theCount; i += 3)
      theAlbumArt += "\r\n&lt;upnp:albumArtURI dlna:profileID=&quot;JPEG_TN&quot;&gt;u" + std::to_string(i) +
                     "&lt;/upnp:albumArtURI&gt;";
    yrStringBuffer theBuffer;
    ASSERT_EQ(0, CDSDIDLConverter::GetMediaObjectDIDLEscaped(CDSDIDLSettings(), kCDSFilter_All, "", theBuffer, o, 0));
    std::string theExpected =
        "\r\n&lt;item id=&quot;i/1&quot; parentID=&quot;i&quot; restricted=&quot;1&quot;&gt;"
        "\r\n&lt;dc:title&gt;T&lt;/dc:title&gt;\r\n&lt;upnp:class&gt;object.item.audioItem.musicTrack&lt;/upnp:class&gt;";
    // Number 18 was left out above, so the 18 extras from 0 to 17 are expected, followed by the
    // album art and then the resources.
    for (unsigned long k = 0; k < 18; ++k)
      theExpected += "\r\n&lt;yarro.com:e" + std::to_string(k) + "&gt;v&lt;/yarro.com:e" + std::to_string(k) + "&gt;";
    theExpected += theAlbumArt;
    // The res elements follow the list as the writer left it (checked against the policy below).
    std::vector<std::string> theOrder;
    // Taking the order from the list keeps two questions apart: a wrong order fails the policy
    // check at the end, and this comparison still tells whether text and list agree.
    for (CDSResource* r = o->mResourceList->mFirstResource; r != nullptr; r = r->mNextResource)
      theOrder.push_back(CDSTag_GetString(r->mPropertyList, kCDSTag_URI));
    for (const std::string& theURI : theOrder) {
      // The number behind the 'u' is the place at which the resource was added, and from it follow
      // its kind and its attribute values.
      const size_t i = std::stoul(theURI.substr(1));
      const bool fThumbnail = i % 3 == 1;
      theExpected += std::string("\r\n&lt;res protocolInfo=&quot;") +
                     (fThumbnail ? "http-get:*:image/jpeg:*" : "http-get:*:audio/mpeg:*") + "&quot;";
      for (unsigned long k = 0; k < 17; ++k)
        theExpected += " a" + std::to_string(k) + "=&quot;" + std::to_string(i) + "&quot;";
      theExpected += "&gt;" + theURI + "&lt;/res&gt;";
    }
    theExpected += "\r\n&lt;/item&gt;";
    EXPECT_EQ(theExpected, theBuffer.GetData()) << theCount << " resources";
    // The list was reordered in place the way SortResources orders it: sorting again changes nothing.
    CDSDIDLConverter::SortResources(o->mResourceList, kCDSResourceSorter_Default);
    std::vector<std::string> theAgain;
    for (CDSResource* r = o->mResourceList->mFirstResource; r != nullptr; r = r->mNextResource)
      theAgain.push_back(CDSTag_GetString(r->mPropertyList, kCDSTag_URI));
    EXPECT_EQ(theOrder, theAgain);
    // Transcoded first, then originals, thumbnails last; each kind in the plug-in's order.
    std::vector<std::string> thePolicyOrder;
    // Kinds in the order transcoded, original, thumbnail. For nine resources that gives u2 u5 u8,
    // u0 u3 u6, u1 u4 u7.
    for (size_t theKind : {size_t{2}, size_t{0}, size_t{1}})
      for (size_t i = theKind; i < theCount; i += 3) thePolicyOrder.push_back("u" + std::to_string(i));
    EXPECT_EQ(thePolicyOrder, theOrder) << theCount << " resources";
    CDSObject_Delete(o);
  }
}


// Objects written into one text follow one another, a refused object leaves nothing, the bytes
// handed over are those of one object's text, and the text is reusable afterwards.
TEST(CDSDIDLConverterTest, TextTakesObjectsInARowAndHandsThemOver) {
  CDSObject* theTrack = MusicTrack();
  // The null title leaves the tag out, so the writer refuses this object each time it is tried.
  CDSObject* theRefused = NewObject("i/1", "i", nullptr, "item");
  yrStringBuffer theExpected;
  ASSERT_EQ(0, CDSDIDLConverter::GetMediaObjectDIDLEscaped(CDSDIDLSettings(), kCDSFilter_All, "", theExpected,
                                                           theTrack, 0));
  yrStringBuffer theText(16);  // small: every object makes it grow
  // The second round uses the text after its bytes were handed over, to show that it starts again
  // from empty.
  for (int theRound = 0; theRound < 2; ++theRound) {
    std::string theTwice;
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(0, CDSDIDLConverter::GetMediaObjectDIDLEscaped(CDSDIDLSettings(), kCDSFilter_All, "", theText,
                                                               theTrack, 0));
      // Refused between two good objects, when the buffer already holds text: what was there must
      // stay and nothing may be added.
      EXPECT_EQ(kDIDLConverterError_EmptyTitle,
                CDSDIDLConverter::GetMediaObjectDIDLEscaped(CDSDIDLSettings(), kCDSFilter_All, "", theText,
                                                            theRefused, 0));
      theTwice += theExpected.GetData();
    }
    // Built from pointer and size, so a size that does not match the text shows up here; reading
    // up to the end byte alone would hide it.
    EXPECT_EQ(theTwice, std::string(theText.GetData(), theText.GetSize()));
    size_t theSize = 0;
    char* theBytes = theText.Detach(&theSize);
    ASSERT_NE(nullptr, theBytes);
    // The size handed over does not count the end byte, while the comparison below relies on that
    // byte being there.
    EXPECT_EQ(theTwice.size(), theSize);
    EXPECT_STREQ(theTwice.c_str(), theBytes);
    free(theBytes);
    EXPECT_TRUE(theText.IsEmpty());
  }
  theText.Append("abc");
  // Truncate takes the length to keep, not the number of characters to drop: "abc" becomes "a",
  // and the next character follows directly, giving "ad".
  theText.Truncate(1);
  theText.Append('d');
  EXPECT_EQ("ad", std::string(theText.GetData(), theText.GetSize()));
  CDSObject_Delete(theTrack);
  CDSObject_Delete(theRefused);
}

}  // namespace
