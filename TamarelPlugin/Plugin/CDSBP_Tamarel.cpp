// The plug-in's browser plug-in: set-up, teardown, protocol info, configuration properties and actions.
#include "CDSBP_Tamarel.h"

#include <stdlib.h>

#include "CDSCallbacks.h"
#include "CDSPluginEntries.h"
#include "CDSRPP_Tamarel.h"
#include "CDSThumbnailProvider.h"
#include "DASHParser.h"
#include "DefaultThumbnailProvider.h"
#include "DovraneParsers.h"
#include "EmbeddedThumbnailProvider.h"
#include "FreeImageThumbnailGenerator.h"
#include "SameNameThumbnailProvider.h"
#include "SubtitleFileParser.h"
#include "TamarelBrowserView.h"
#include "TamarelConfig.h"
#include "TamarelDataBase.h"
#include "TamarelDataBaseCalls.h"
#include "TamarelDataBaseUpdater.h"
#include "TamarelRP.h"
#include "yrCommandLineParser.h"
#include "yrDLNAProtocolInfo.h"
#include "yrEnvironment.h"
#include "yrFileCacheManager.h"
#include "yrLog.h"
#include "yrMediaParserManager.h"
#include "yrPathName.h"
#include "yrThumbnailProviderManager.h"

namespace {

// Builds the plug-in's working objects in Setup, answers the server's calls with them, and takes
// them apart in Release. Later objects are handed pointers to earlier ones, so the order of
// creation matters and teardown runs the other way. Two flags gate the entry points: mfSetupDone
// says that Setup went through, mfDataBaseMade that there is a library to serve; the second can
// turn true later, when the updater calls back into MakeDataBase. Queries go to the browser,
// object operations to the database, and named actions through a table to either the plug-in or
// the database. Execute starts the updater and has an effect only after a successful Setup.
constexpr int kLogModule = 40;

// The common refusal for object operations; HandleQuery returns the same 720 as a bare number.
yrError NotProcessed() { return yrError(720, "Cannot process the request"); }

// Lets callers test characters, join strings and print with %s without a null check of their own.
const char* Text(const char* aText) { return aText != nullptr ? aText : ""; }

// A bus number: plain decimal digits, with a leading "-" only when afSigned, in range of an int32. The
// lenient number reader would take blanks, "+" and hex, which no manager sends.
bool ReadDecimal(const char* aText, bool afSigned, int32_t& aValue) {
  // A null text becomes an empty one here and is refused by the test for the end of the text
  // below.
  const char* p = Text(aText);
  if (afSigned && *p == '-') ++p;
  // Refuses null, an empty text and a lone "-", none of which holds a digit.
  if (*p == '\0') return false;
  for (; *p != '\0'; ++p)
    if (*p < '0' || *p > '9') return false;
  // The loop has checked the form but not the size: "99999999999" gets this far, so the range
  // depends on the result of ParseInt32. " 12", "+12" and "0x1F" have already been refused.
  return yrCString::ParseInt32(aText, aValue);
}

// Media-type bits: 1 video, 2 music, 4 picture.
constexpr int32_t kAllMediaTypes = 7;

// The rescan request: the one action taken while the database waits for room (it tries to make it).
constexpr const char kRescanAction[] = "FORCE_UPDATE";

// Actions of the bus, by exact name.
struct Action {
  const char* mName;
  // Gets both targets so that an entry can call whichever does the work. The lambdas below capture
  // nothing, which is what lets them convert to this plain function pointer. The parameter is
  // never null, because PerformConfigAction passes it through Text.
  void (*mRun)(CDSBP_Tamarel& aPlugin, TamarelDataBaseCalls& aDataBase, const char* aParameter);
};
// PerformConfigAction walks the whole table without stopping at a match, so a name entered twice
// would run both entries. Results of the calls are dropped: the sender of an action is not told
// whether it worked.
const Action kActions[] = {
    {kRescanAction, [](CDSBP_Tamarel& p, TamarelDataBaseCalls&, const char*) { p.ForceUpdate(); }},
    {"LOCK_SHARED_FOLDER", [](CDSBP_Tamarel& p, TamarelDataBaseCalls&, const char* a) { p.LockSharedFolder(a); }},
    {"UNLOCK_SHARED_FOLDER", [](CDSBP_Tamarel& p, TamarelDataBaseCalls&, const char* a) { p.UnLockSharedFolder(a); }},
    {"RESET_SHARED_FOLDERS_LOCK", [](CDSBP_Tamarel& p, TamarelDataBaseCalls&, const char*) { p.ResetLockedFolder(); }},
    {"ADD_SHARED_FOLDER", [](CDSBP_Tamarel& p, TamarelDataBaseCalls&, const char* a) { p.AddSharedFolder(a); }},
    {"REMOVE_SHARED_FOLDER", [](CDSBP_Tamarel& p, TamarelDataBaseCalls&, const char* a) { p.RemoveSharedFolder(a); }},
    {"SET_UPNPSHARED", [](CDSBP_Tamarel&, TamarelDataBaseCalls& d, const char* a) { d.SetShared(a, true); }},
    {"UNSET_UPNPSHARED", [](CDSBP_Tamarel&, TamarelDataBaseCalls& d, const char* a) { d.SetShared(a, false); }},
    {"UPDATE_PATH", [](CDSBP_Tamarel&, TamarelDataBaseCalls& d, const char* a) { d.UpdatePath(a); }},
    {"SET_MEDIA_TYPE",
     [](CDSBP_Tamarel& p, TamarelDataBaseCalls&, const char* a) {
       // The sign is not allowed here, so a parsed value is at least 0 and only the upper bound is
       // left to test. "5" turns video and picture on and music off, "0" turns all three off, and
       // "8" is logged and changes nothing.
       int32_t theTypes = 0;
       if (ReadDecimal(a, false, theTypes) && theTypes <= kAllMediaTypes)
         p.SetMediaTypeShared(static_cast<uint32_t>(theTypes));
       else
         yrLogWarning(kLogModule, "Ignoring media types '%.32s': not a mask from 0 to 7\n", a);
     }},
    {"REBUILD_DATABASE", [](CDSBP_Tamarel&, TamarelDataBaseCalls& d, const char*) { d.RebuildDatabase(false, ""); }},
    {"CLEAR_DATABASE", [](CDSBP_Tamarel&, TamarelDataBaseCalls& d, const char* a) { d.RebuildDatabase(true, a); }},
};

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined. Low
// 0 with high 1 gives 4294967296.
uint64_t Join64(uint32_t aLow, uint32_t aHigh) { return (static_cast<uint64_t>(aHigh) << 32) | aLow; }

// Object operations by ID.
yrError RunOperation(TamarelDataBaseCalls& d, CDSOCMOperation& o) {
  // The ID tells which member of the union is filled in, so a case may touch only the member that
  // belongs to its ID.
  switch (o.mOperationID) {
    case kCDSOCM_GetInfo:
      return d.GetUploadInfo(o.u.getInfo.mItemData, o.u.getInfo.mResInfo, o.u.getInfo.mOriginalParentID,
                             o.u.getInfo.mObjectID, o.u.getInfo.mIFOObjectID, o.u.getInfo.mParentID,
                             o.u.getInfo.mFilePath);
    case kCDSOCM_CreateContainer:
      return d.CreateContainer(o.u.createContainer.mItemData, o.u.createContainer.mResInfo,
                               o.u.createContainer.mOriginalParentID, o.u.createContainer.mObjectID,
                               o.u.createContainer.mParentID);
    case kCDSOCM_DestroyObject: return d.DestroyObject(o.u.destroyObject.mObjectID);
    case kCDSOCM_StartUpload: {
      // Starts as false so that the operation gets a defined flag even if StartUpload does not set
      // it.
      bool theInvalid = false;
      yrError theError = d.StartUpload(Join64(o.u.startUpload.mStartPosLow, o.u.startUpload.mStartPosHigh),
                                       o.u.startUpload.mObjectID, o.u.startUpload.mMimeType,
                                       o.u.startUpload.mDLNAProfile,
                                       Join64(o.u.startUpload.mSizeLow, o.u.startUpload.mSizeHigh), &theInvalid);
      // Written back whether or not the call failed, so the caller can read the flag next to the
      // error.
      o.u.startUpload.mfInvalidStartPos = theInvalid ? 1 : 0;
      return theError;
    }
    case kCDSOCM_Upload: return d.Upload(o.u.upload.mObjectID, o.u.upload.mBuffer, o.u.upload.mBufferSize);
    case kCDSOCM_StopUpload: return d.StopUpload(o.u.stopUpload.mObjectID, o.u.stopUpload.mErrorCode);
    case kCDSOCM_UpdateObject:
      return d.UpdateObject(o.u.updateObject.mObjectID, o.u.updateObject.mCurrentTagValue,
                            o.u.updateObject.mNewTagValue);
    default: return NotProcessed();
  }
}

// The system's temporary directory.
yrCString TempDirectory() {
  // An absolute path is required, because a relative one would depend on the working directory.
  // TMPDIR unset, empty or "tmp" all give "/tmp".
  const char* theTemp = yrEnvironment_Get("TMPDIR");
  return yrCString(theTemp != nullptr && theTemp[0] == '/' ? theTemp : "/tmp");
}

}  // namespace

CDSBP_Tamarel::CDSBP_Tamarel(void* aCookie, CDSHandler aCDSHandler, yrPropertyList* anEnvironmentInfo, const char* anID)
    : CDSBrowserPlugin(aCookie, aCDSHandler, anEnvironmentInfo, anID, "tamarel_sqlite") {}

// Release sets the pointers it deletes to null, so an earlier Terminate leaves nothing to be
// deleted twice.
CDSBP_Tamarel::~CDSBP_Tamarel() { Release(); }

// The flag is set only when every step went through. After a failure the objects already made stay
// in place until Terminate or the destructor releases them, while the entry points that test the
// flag refuse to work.
int CDSBP_Tamarel::Setup() {
  const int theResult = SetupSteps();
  mfSetupDone = theResult == 0;
  return theResult;
}

// Stops at the first step that fails and returns its code, or 0 when the plug-in is ready. It
// cleans up nothing itself, which Release allows for by coping with a half-built plug-in.
int CDSBP_Tamarel::SetupSteps() {
  uint32_t theUpload = 0;
  yrPropertyList_GetUInt32(mEnvironmentInfo, "Upload", &theUpload);
  void* theParser = nullptr;
  yrPropertyList_GetPointer(mEnvironmentInfo, "CommandLineParser", &theParser);
  yrCommandLineParser* theCommandLine = static_cast<yrCommandLineParser*>(theParser);

  const yrCString theTempDir = yrPathName::Join(TempDirectory().c_str(), "Yarro/Server");
  if (!yrPathName::CreateDirectories(theTempDir.c_str())) {
    yrLogError(kLogModule, "Unable to create temp directory: '%s'\n", theTempDir.c_str());
    return kTamarelError_TempDir;
  }

  mConfig = new TamarelConfig(mEnvironmentInfo);

  const char* theUDN = yrPropertyList_GetString(mEnvironmentInfo, "MediaServerUDN");
  // The size is widened before it is multiplied: 4194304 KB is 4294967296 bytes, which would wrap
  // to 0 in 32 bits. A missing UDN leaves the name as plain "MS_".
  mFileCacheManager = yrFileCacheManager::New(static_cast<uint64_t>(mConfig->GetCacheSizeInKB()) * 1024,
                                              theTempDir.c_str(), (yrCString("MS_") + Text(theUDN)).c_str(),
                                              "TamarelPlugin");
  if (mFileCacheManager == nullptr) return kTamarelError_FileCache;

  mMediaParserManager = new yrMediaParserManager(mEnvironmentInfo);
  mMediaParserManager->AddStandardParsers(mConfig->GetParseOptions());
  // Stays null outside golden mode, and the updater is later given the same pointer, so it too
  // gets a mapper only in that mode.
  void* theMapper = nullptr;
  if (mConfig->GoldenDMSMode()) {
    yrPropertyList_GetPointer(mEnvironmentInfo, "DLNAMediaMapper", &theMapper);
    mMediaParserManager->AddDLNAMediaMapperParser(static_cast<DLNAMediaMapper*>(theMapper));
  }
  // Has to be set before the parsers below are constructed, as they receive this same property
  // list.
  yrPropertyList_SetUInt32(mEnvironmentInfo, "ParserSpecsLevel", mConfig->GetParserSpecsLevel());
  // The manager tries its parsers in the order added.
  yrPropertyList* e = mEnvironmentInfo;
  yrMediaParserManager& m = *mMediaParserManager;
  // Moving a line in this list changes which parser gets the first look at a file.
  m.Add(new JPEGParser(e));
  m.Add(new JPSParser(e));
  m.Add(new MPOParser(e));
  m.Add(new PNGParser(e));
  m.Add(new MP3Parser(e));
  m.Add(new RIFFParser(e));
  m.Add(new MPEGVideoParser(e));
  m.Add(new MPEGPSParser2(e));
  m.Add(new MPEGTSParser2(e));
  m.Add(new WMParser(e));
  m.Add(new GIFParser(e));
  m.Add(new BMPParser(e));
  m.Add(new WAVParser(e));
  m.Add(new AC3Parser(e));
  m.Add(new AACParser(e));
  m.Add(new DTSParser(e));
  m.Add(new ELFParser(e));
  m.Add(new EXEParser(e));
  m.Add(new ZIPParser(e));
  m.Add(new DASHParser(e));
  m.Add(new OGGParser());
  m.Add(new SubtitleFileParser(e));
  m.Add(new IniParser(e));
  m.Add(new MP4Parser(e));
  m.Add(new MKVParser(e));

  mThumbnailGenerator = new FreeImageThumbnailGenerator();
  const ThumbnailGate::Limits& theThumbnailLimits = mThumbnailGenerator->GetGate().GetLimits();
  // The shift by 20 turns bytes into whole megabytes, rounding down: 268435456 is logged as 256.
  yrLogInfo(kLogModule, "Thumbnails: at most %u pictures decoded at once, within %llu MB (%s)\n", theThumbnailLimits.mCount,
            static_cast<unsigned long long>(theThumbnailLimits.mBytes >> 20), theThumbnailLimits.mFrom.c_str());
  // Keeps working with the cache and the generator, so both must outlive it; Release deletes them
  // afterwards.
  mThumbnailProviderManager = new yrThumbnailProviderManager(mFileCacheManager, mThumbnailGenerator);
  if (mConfig->GetThumbnailUseDefaultProvider())
    mThumbnailProviderManager->SetDefaultProvider(
        new DefaultThumbnailProvider("image,audio,video,x-musicalbum", mThumbnailGenerator));
  if (mConfig->GetThumbnailPictureProvider())
    mThumbnailProviderManager->AddProvider(new yrPictureThumbnailProvider(mThumbnailGenerator, "Picture"));
  if (mConfig->GetThumbnailEmbeddedProvider())
    mThumbnailProviderManager->AddProvider(new EmbeddedThumbnailProvider(mMediaParserManager, mThumbnailGenerator));
  if (mConfig->GetThumbnailSameNameProvider())
    mThumbnailProviderManager->AddProvider(new SameNameThumbnailProvider("audio,video", mThumbnailGenerator));
  if (mConfig->GetThumbnailIPCProvider()) {
    mThumbnailProviderManager->AddProvider(
        new CDSThumbnailProvider(mCDSHandler, mConfig->GetThumbnailIPCProviderTimeout()));
    yrLogInfo(kLogModule, "IPC Thumbnail provider enabled\n");
  } else {
    yrLogInfo(kLogModule, "IPC Thumbnail provider disabled\n");
  }

  mDataBase = TamarelDataBaseCalls_New(mConfig, mMediaParserManager, mCDSHandler, theUpload != 0);
  // A failed Open does not always end the set-up. The result decides below whether start-up
  // commands run, whether the updater gets a maker, and what Execute does.
  const bool theMade = mDataBase->Open();
  if (!theMade) {
    // A library that is there but cannot be read now must not be served as an empty one.
    const TamarelDataBase* theDB = mDataBase->GetDataBase();
    // Three outcomes of a failed Open: a kept file stops the server, a database that is missing or
    // not waiting for room fails the set-up, and one that waits for room lets it go on.
    if ((theDB != nullptr) && theDB->FileKept()) return kCDSPlugin_ErrorStopServer;
    if ((theDB == nullptr) || !theDB->WaitsForRoom()) return kTamarelError_DataBase;
    // No room on its disk for a new one: everything else is set up, and the updater makes it once there is.
    yrLogWarning(kLogModule, "The library is served once its database can be made: at the next rescan request, or "
                             "when a retry finds room\n");
  }
  mfDataBaseMade = theMade;

  PerformPlatformSpecificSetup();

  // Without a database there is nothing to clear or rebuild, so the commands are skipped. If both
  // are given, clearing wins and the plain rebuild is not run.
  if (theMade && theCommandLine != nullptr) {
    if (theCommandLine->IsSet("clear_database"))
      mDataBase->RebuildDatabase(true, Text(theCommandLine->GetValue("clear_database")));
    else if (theCommandLine->IsSet("rebuild_database"))
      mDataBase->RebuildDatabase(false, "");
  }

  // The updater reads its settings from the plug-in's configuration.
  mUpdateThread = new TamarelDataBaseUpdater(mDataBase->GetDataBase(), mMediaParserManager, mThumbnailProviderManager,
                                             mConfig, static_cast<DLNAMediaMapper*>(theMapper));
  const int theUpdaterResult = mUpdateThread->Setup();
  if (theUpdaterResult != 0) return theUpdaterResult;
  // Installed only while the database is still to be made. The callback holds a bare pointer to
  // this plug-in, so the updater must be stopped before the plug-in goes, as Release does first.
  if (!theMade) mUpdateThread->SetDataBaseMaker([this] { return MakeDataBase(); });

  void* theCookie = nullptr;
  // The cast is unchecked: it relies on the provider registered under this ID being a
  // CDSRPP_Tamarel.
  CDSRPP_Tamarel* theProvider = static_cast<CDSRPP_Tamarel*>(GetResourceProvider(mID.c_str(), &theCookie));
  if (theProvider == nullptr) {
    yrLogError(kLogModule, "CDSBP_Tamarel::Setup: no resource provider '%s' registered\n", mID.c_str());
    return kTamarelError_NoProvider;
  }
  // The browser needs mRP when it is made and mRP needs the browser, so mRP is constructed first
  // and receives the rest through its own Setup afterwards.
  mRP = new TamarelRP(mCDSHandler, mEnvironmentInfo, theProvider);
  mTamarelBrowser = TamarelBrowser::New(mDataBase, mRP);
  mRP->Setup(mDataBase, mConfig, mTamarelBrowser, mThumbnailProviderManager, mFileCacheManager);
  theProvider->SetRP(mRP);
  // The database is older than both helpers, so they can be handed to it only now. Release takes
  // them away again before deleting them.
  mDataBase->SetHelpers(mUpdateThread, mTamarelBrowser);

  // Comes after mRP has been set up, because the user's own MIME types are read from it.
  RegisterProtocolInfo();
  return 0;
}

// Tells the server which formats can be served and uploaded. In printer mode it registers just the
// thumbnail profiles and JPEG_SM and returns, so no upload list is made and the database is given
// none.
void CDSBP_Tamarel::RegisterProtocolInfo() {
  if (mConfig->PrinterServerMode()) {
    CDS_RegisterSourceProtocolInfo(mCDSHandler, mThumbnailProviderManager->GetThumbnailDLNAProfiles().c_str());
    CDS_RegisterSourceProtocolInfo(mCDSHandler, "image/jpeg:DLNA.ORG_PN=JPEG_SM");
    return;
  }
  const yrCString theFullList = mMediaParserManager->GetDLNAInfo();
  yrCSVStringList theList(theFullList.c_str());
  const yrCSVStringList* theExcluded = mConfig->GetExcludeDLNAProfileList();
  for (const yrCString& theEntry : *theExcluded) {
    yrCString theProfile(theEntry);
    theProfile.Trim();
    // The index moves on only when nothing was removed, since RemoveAt puts the next entry at the
    // same place.
    for (size_t i = 0; i < theList.GetCount();) {
      // The 12 used below is the length of "DLNA.ORG_PN=". In "image/jpeg:DLNA.ORG_PN=JPEG_SM" the
      // position is 11, so the text from 23 on, "JPEG_SM", is compared with the excluded profile.
      const size_t thePosition = theList[i].Find("DLNA.ORG_PN=");
      // Only an entry whose profile is its last parameter matches.
      if (thePosition != yrCString::npos && theList[i].SubString(thePosition + 12).Equals(theProfile.c_str(), true))
        theList.RemoveAt(i);
      else
        ++i;
    }
  }
  CDS_RegisterSourceProtocolInfo(mCDSHandler, theList.GetCSV().c_str());
  CDS_RegisterSourceProtocolInfo(mCDSHandler, mThumbnailProviderManager->GetThumbnailDLNAProfiles().c_str());
  // Ogg audio is served as audio/ogg; audio/x-ogg stays for the clients that match items on it.
  CDS_RegisterSourceProtocolInfo(mCDSHandler,
                                 "audio/x-ms-wmv:*,audio/x-ms-wma:*,audio/wav:*,audio/mpeg:*,audio/ogg:*,audio/x-ogg:*");
  CDS_RegisterSourceProtocolInfo(mCDSHandler, "video/x-ms-wmv:*,video/avi:*");
  // Files without a DLNA profile are served under their MIME type alone: every type the parsers take,
  // and the user's own types for media files (MimeTypes.ini lines for extensions the parsers take).
  CDS_RegisterSourceProtocolInfo(mCDSHandler, mMediaParserManager->GetMimeTypeInfo().c_str());
  // A line's extension decides whether it counts, and its type is what gets registered:
  // "video/x-sample" becomes "video/x-sample:*".
  yrCSVStringList theUserTypes;
  if (mRP != nullptr)
    for (const auto& theLine : mRP->GetMimeTypes().GetLines())
      if (mMediaParserManager->HandlesExtension(theLine.first.c_str())) theUserTypes.Append(yrCString(theLine.second.c_str()) + ":*");
  if (theUserTypes.GetCount() != 0) CDS_RegisterSourceProtocolInfo(mCDSHandler, theUserTypes.GetCSV().c_str());
  // Built from the full list, not the filtered one: excluded profiles disappear from what is
  // served but remain accepted for upload.
  mDLNAUploadProfileList = yrDLNAProfileList_New();
  yrDLNAProfileList_Merge(mDLNAUploadProfileList, theFullList.c_str());
  CDS_RegisterUploadProtocolInfo(mCDSHandler, yrDLNAProfileList_ToString(mDLNAUploadProfileList).c_str());
  // The database gets the pointer while the plug-in goes on owning the list, which is why Release
  // deletes the database first.
  mDataBase->SetUploadProfileList(mDLNAUploadProfileList);
}

// With a database, the library is started before the updater runs. Without one, the updater is
// started all the same, because it is what calls MakeDataBase once there is room.
void CDSBP_Tamarel::Execute() {
  if (!mfSetupDone) return;
  if (mfDataBaseMade) StartLibrary();
  if (mUpdateThread != nullptr) mUpdateThread->Go(3);
}

// Shared by Execute and MakeDataBase, so that a library made late gets the same start as one that
// was there from the beginning.
void CDSBP_Tamarel::StartLibrary() {
  TamarelDataBase* theDB = (mDataBase != nullptr) ? mDataBase->GetDataBase() : nullptr;
  if (theDB != nullptr) theDB->Report(kTamarelEvent_StoredSystemUpdateID);
  AddDefaultFolders();
}

// Run by the updater through the callback set in SetupSteps. On false the flag stays unset, and
// queries and object operations go on being refused.
bool CDSBP_Tamarel::MakeDataBase() {
  if (!mDataBase->Open()) return false;
  yrLogInfo(kLogModule, "Database made now that there is room: the library is served\n");
  StartLibrary();
  // Set after StartLibrary, so requests are let through only once the default folders have been
  // tried.
  mfDataBaseMade = true;
  return true;
}

// Turns the configured default folders into shared ones and takes those that succeed off the list.
// With "A, B, C", where A is added, B is refused and C does not resolve, the list becomes "B".
void CDSBP_Tamarel::AddDefaultFolders() {
  if (mConfig == nullptr || mDataBase == nullptr) return;
  const yrCString theFolders = mConfig->GetDefaultFolders();
  if (theFolders.IsEmpty()) return;
  // The folders that could not be added stay, to be added at the next start.
  yrCString theKept;
  bool theAdded = false;
  for (const yrCString& theEntry : yrStringList::Split(theFolders.c_str(), ',')) {
    yrCString theToken(theEntry);
    theToken.Trim();
    if (theToken.IsEmpty()) continue;
    // The name is looked up in angle brackets, "Music" as "<Music>". One that gives no path is
    // passed over and not put on the kept list.
    const yrCString thePath = yrPath_RealPath(("<" + theToken + ">").c_str());
    if (thePath.IsEmpty()) continue;
    if (mDataBase->AddSharedFolder(thePath.c_str())) {
      theAdded = true;
      continue;
    }
    yrLogError(kLogModule, "Default folder '%s' could not be added: kept for the next start\n", thePath.c_str());
    if (!theKept.IsEmpty()) theKept.Append(", ");
    theKept.Append(theToken);
  }
  // Cleared only once the added folders are on disk for good: a power cut in between would lose both.
  if (theAdded && !mDataBase->MakeDurable()) {
    yrLogError(kLogModule, "Default folders kept: the shared folders could not be written to disk\n");
    return;
  }
  // Leaves the setting alone when additions were tried and none worked. If no folder was added and
  // none was refused, the code goes on and stores an empty list.
  if (!theAdded && !theKept.IsEmpty()) return;  // nothing changed
  mConfig->SetDefaultFolders(theKept.c_str());
}

void CDSBP_Tamarel::Terminate() {
  Release();
  // Closes the entry points that test this flag. mfDataBaseMade keeps its old value, which does no
  // harm because it is tested together with this one and a later successful Setup writes it anew.
  mfSetupDone = false;
}

// Also runs after a set-up that stopped halfway: deleting a null pointer does nothing, and the two
// objects that are called before deletion are tested first.
void CDSBP_Tamarel::Release() {
  // Reverse order of creation: nothing goes before what was built on it.
  if (mUpdateThread != nullptr) mUpdateThread->Terminate();
  // The database is about to outlive the updater and the browser for a moment, so it must not keep
  // pointers to them.
  if (mDataBase != nullptr) mDataBase->SetHelpers(nullptr, nullptr);
  delete mUpdateThread;
  mUpdateThread = nullptr;
  delete mTamarelBrowser;
  mTamarelBrowser = nullptr;
  delete mRP;
  mRP = nullptr;
  delete mDataBase;
  mDataBase = nullptr;
  // Goes after the database, which was given this list by RegisterProtocolInfo.
  yrDLNAProfileList_Delete(mDLNAUploadProfileList);
  mDLNAUploadProfileList = nullptr;
  delete mThumbnailProviderManager;
  mThumbnailProviderManager = nullptr;
  delete mThumbnailGenerator;
  mThumbnailGenerator = nullptr;
  // The updater and the embedded thumbnail provider were given this manager, so it is deleted only
  // after the updater and the thumbnail manager.
  delete mMediaParserManager;
  mMediaParserManager = nullptr;
  delete mFileCacheManager;
  mFileCacheManager = nullptr;
  delete mConfig;
  mConfig = nullptr;
}

// Puts a database and a configuration in place without Setup. Release deletes both, so they must
// come from new, and pointers already held are overwritten without being deleted. The browser
// stays unset, so HandleQuery still answers 720 on a fresh plug-in.
void CDSBP_Tamarel::SetDataBaseCallsForTest(TamarelDataBaseCalls* aDataBase, TamarelConfig* aConfig) {
  mDataBase = aDataBase;
  mConfig = aConfig;
  mfSetupDone = true;
  mfDataBaseMade = true;
}

// A change reported before the library exists is dropped, not kept for later.
void CDSBP_Tamarel::HandlePathContentChanged(const yrCString& aPathName) {
  if (mfSetupDone && mfDataBaseMade && mDataBase != nullptr) mDataBase->UpdatePath(aPathName.c_str());
}

int CDSBP_Tamarel::HandleQuery(CDSQueryInfo* aQuery, CDSPluginResponseHandler aResponse) {
  if (!mfSetupDone || !mfDataBaseMade || mTamarelBrowser == nullptr || aQuery == nullptr) return 720;
  return mTamarelBrowser->HandleQuery(aQuery, aResponse);
}

// An unknown property and a plug-in that is not ready both give an empty value, so the caller
// cannot tell them apart.
yrCString CDSBP_Tamarel::GetConfigProperty(const char* aProperty, const char* aParameter) {
  yrLogDebug(kLogModule, "MediaServer::HandleMBusCommand GetConfigProperty\n");
  yrCString theValue;
  const yrCString theProperty(aProperty);
  if (mfSetupDone && mfDataBaseMade && mDataBase != nullptr && mConfig != nullptr) {
    if (theProperty.Equals("SHARED_MEDIA_COUNT")) {
      theValue = mDataBase->GetSharedMediaCount(Text(aParameter));
    } else if (theProperty.Equals("SHARED_FOLDER_LIST")) {
      theValue = mDataBase->GetSharedFolders(yrCString(aParameter).Equals("PARENTAL_LOCK"));
    } else if (theProperty.Equals("SCAN_INTERVAL")) {
      theValue.Format("%d", static_cast<int>(mConfig->GetScanInterval()));
    } else if (theProperty.Equals("GET_MEDIA_TYPE")) {
      // Uses the same bits that SET_MEDIA_TYPE takes, so the answer can be sent back unchanged:
      // video and picture enabled give "5".
      const unsigned theTypes = (mConfig->VideoEnabled() ? 1u : 0u) | (mConfig->MusicEnabled() ? 2u : 0u) |
                                (mConfig->PictureEnabled() ? 4u : 0u);
      theValue.Format("%u", theTypes);
    }
  }
  yrLogDebug(kLogModule, "MediaServer::HandleMBusCommand GetConfigProperty value returned: %s\n", theValue.c_str());
  return theValue;
}

void CDSBP_Tamarel::SetConfigProperty(const char* aProperty, const char*, const char* aValue) {
  // Unlike reading a property, this does not ask for a database, so the interval can be changed
  // while the library still waits for room.
  if (!mfSetupDone || mConfig == nullptr || !yrCString(aProperty).Equals("SCAN_INTERVAL")) return;
  int32_t theSeconds = 0;
  if (!ReadDecimal(aValue, true, theSeconds)) {
    yrLogWarning(kLogModule, "Ignoring scan interval '%.32s': not a decimal number of seconds\n", Text(aValue));
    return;
  }
  // Zero and negative numbers are folded into the single value -1: "0" and "-5" both store -1,
  // while "1" is kept.
  mConfig->SetScanInterval(theSeconds < 1 ? -1 : theSeconds);
  if (mUpdateThread != nullptr) {
    // Read back from the configuration, so the updater works with the value held there and not
    // with the raw number.
    mUpdateThread->SetScanInterval(mConfig->GetScanInterval());
    mUpdateThread->OperationPending(false);
  }
}

void CDSBP_Tamarel::PerformConfigAction(const char* anActionID, const char* aParameter) {
  if (!mfSetupDone || mDataBase == nullptr) return;
  const yrCString theAction(anActionID);
  // The rescan request may pass because ForceUpdate talks to the updater alone; other actions
  // could reach a database that has not been made.
  if (!mfDataBaseMade && !theAction.Equals(kRescanAction)) return;
  // Names are compared with the whole table, and one that matches nothing is ignored without a log
  // line.
  for (const Action& theEntry : kActions)
    if (theAction.Equals(theEntry.mName)) theEntry.mRun(*this, *mDataBase, Text(aParameter));
}

yrError CDSBP_Tamarel::PerformOCMOperation(CDSOCMOperation* anOperation) {
  // A plug-in that is not ready gives the same error as an unknown operation ID.
  if (!mfSetupDone || !mfDataBaseMade || mDataBase == nullptr || anOperation == nullptr) return NotProcessed();
  return RunOperation(*mDataBase, *anOperation);
}

// In this and the folder methods below, false means either that there is no database or that the
// database itself said no. They do not test the set-up flags; PerformConfigAction does that for
// actions from the bus.
bool CDSBP_Tamarel::AddSharedFolder(const char* aPath) { return mDataBase != nullptr && mDataBase->AddSharedFolder(aPath); }
bool CDSBP_Tamarel::RemoveSharedFolder(const char* aPath) {
  return mDataBase != nullptr && mDataBase->RemoveSharedFolder(aPath);
}
bool CDSBP_Tamarel::LockSharedFolder(const char* aPath) {
  return mDataBase != nullptr && mDataBase->SetSharedFolderParentalLock(aPath, true);
}
bool CDSBP_Tamarel::UnLockSharedFolder(const char* aPath) {
  return mDataBase != nullptr && mDataBase->SetSharedFolderParentalLock(aPath, false);
}
bool CDSBP_Tamarel::ResetLockedFolder() { return mDataBase != nullptr && mDataBase->ResetParentalLock(); }
bool CDSBP_Tamarel::IsLockSharedFolder(const char* aPath) {
  return mDataBase != nullptr && mDataBase->IsLockSharedFolder(aPath);
}

// Sets all three switches on each call, so a bit left out turns its type off: 6 enables music and
// picture and disables video.
void CDSBP_Tamarel::SetMediaTypeShared(uint32_t aMediaTypes) {
  if (mConfig == nullptr) return;
  mConfig->SetVideo((aMediaTypes & 1) != 0);
  mConfig->SetMusic((aMediaTypes & 2) != 0);
  mConfig->SetPicture((aMediaTypes & 4) != 0);
}

void CDSBP_Tamarel::ForceUpdate() {
  // Without an updater, before Setup or after Release, the request is dropped.
  if (mUpdateThread != nullptr) mUpdateThread->ForceUpdate();
}
