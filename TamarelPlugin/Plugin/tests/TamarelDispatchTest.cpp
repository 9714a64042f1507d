// The browser plug-in's configuration properties, actions and object operations against a recording
// double of the database; the answers before set-up; the default folders, resolved and consumed once
// by the real database.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CDSBP_Tamarel.h"
#include "TamarelConfig.h"
#include "TamarelDataBase.h"
#include "TamarelDataBaseCalls.h"
#include "yrEnvironment.h"
#include "yrLog.h"
#include "yrPathName.h"
#include "yrPropertyList.h"

namespace {

namespace fs = std::filesystem;

// A null argument is recorded as "<null>", which tells it apart from an empty one, shown as
// nothing at all. Building a std::string from a null pointer would be undefined.
std::string S(const char* aText) { return aText != nullptr ? aText : "<null>"; }

// Every call the plug-in makes, as "Name(arguments)"; each answers success with recognisable values.
class RecordingDataBase : public TamarelDataBaseCalls {
public:
  // Calls in the order they arrive. The tests compare the whole list, so an extra call fails as
  // surely as a missing one; loops that reuse one double clear it before each case.
  std::vector<std::string> mCalls;
  void Record(const std::string& aCall) { mCalls.push_back(aCall); }

  // No real database stands behind the double, so it can only serve operations that go through
  // this interface.
  TamarelDataBase* GetDataBase() override { return nullptr; }
  yrSQLiteDB* GetDB() override { return nullptr; }
  bool Open() override { return true; }
  void SetHelpers(TamarelOperationSink*, TamarelBrowser*) override {}
  void SetUploadProfileList(yrDLNAProfileList*) override {}
  yrCString GetUnknownEntryName() override { return yrCString("Unknown"); }
  yrCString GetDBDateTimeStr() override { return yrCString(); }
  int64_t GetSystemUpdateID() override { return 0; }
  bool SupportUpload() override { return true; }
  void HandleBrowse(TamarelBrowsedObjectLocator*, TamarelBrowserInfo*) override { Record("HandleBrowse"); }
  void HandleGetInfo(TamarelBrowsedObjectLocator*, TamarelBrowserInfo*) override { Record("HandleGetInfo"); }
  void HandleSearch(TamarelBrowsedObjectLocator*, TamarelBrowserInfo*) override { Record("HandleSearch"); }
  bool GetChildCountForContainerKey(TamarelObjectLocator*, uint32_t*) override { return false; }
  yrCString GetPath(int64_t, bool, TamarelPathCache*) override { return yrCString(); }
  bool FetchUploadedSize(const char*, uint64_t*) override { return false; }

  bool RebuildDatabase(bool afClear, const char* aFolder) override {
    // std::to_string shows the flag as 1 or 0, so a plain rebuild with an empty folder reads
    // "RebuildDatabase(0,)".
    Record("RebuildDatabase(" + std::to_string(afClear) + "," + S(aFolder) + ")");
    return true;
  }
  yrCString GetSharedFolders(bool afWithLock) override {
    Record("GetSharedFolders(" + std::to_string(afWithLock) + ")");
    // The answer itself depends on the flag: only the list with locks has the extra "1|" field, so
    // a test sees both what was asked and that the answer was passed on.
    return yrCString(afWithLock ? "/a|1|" : "/a|");
  }
  yrCString GetSharedMediaCount(const char* aFolder) override {
    Record("GetSharedMediaCount(" + S(aFolder) + ")");
    return yrCString("1,2,3,4");
  }
  bool AddSharedFolder(const char* aPath) override {
    // The call is recorded before the refusal is decided, so a refused folder still appears in
    // mCalls.
    Path("AddSharedFolder", aPath);
    return mRefused.count(S(aPath)) == 0;
  }
  bool MakeDurable() override {
    Record("MakeDurable()");
    return mfDurable;
  }
  std::set<std::string> mRefused;  // folders whose add fails
  bool mfDurable = true;           // whether written rows reach the disk
  // Only AddSharedFolder can be made to refuse a path; the operations that go through Path report
  // success for each one.
  bool RemoveSharedFolder(const char* aPath) override { return Path("RemoveSharedFolder", aPath); }
  bool SetSharedFolderParentalLock(const char* aPath, bool afLock) override {
    // The bool becomes the int 1 or 0 that Path appends after the path.
    return Path("SetSharedFolderParentalLock", aPath, afLock);
  }
  bool ResetParentalLock() override {
    Record("ResetParentalLock()");
    return true;
  }
  bool IsLockSharedFolder(const char* aPath) override { return Path("IsLockSharedFolder", aPath); }
  bool UpdatePath(const char* aPath) override { return Path("UpdatePath", aPath); }
  bool SetShared(const char* aPath, bool afShared) override { return Path("SetShared", aPath, afShared); }

  // The item and resource are opaque pointers to the interface, but here they must point to
  // terminated text, because the double prints them. All four output pointers must be valid, and
  // each gets a different letter so that swapped outputs would show.
  yrError GetUploadInfo(const void* anItem, const void* aRes, const char* aParent, yrCString* anObjectID,
                        yrCString* anIFOObjectID, yrCString* aParentID, yrCString* aFilePath) override {
    Record("GetUploadInfo(" + std::string(static_cast<const char*>(anItem)) + "," +
           static_cast<const char*>(aRes) + "," + S(aParent) + ")");
    *anObjectID = "o";
    *anIFOObjectID = "i";
    *aParentID = "p";
    *aFilePath = "f";
    return yrError(0, "");
  }
  // There are only two outputs here, and the object ID differs from the one GetUploadInfo gives.
  yrError CreateContainer(const void* anItem, const void* aRes, const char* aParent, yrCString* anObjectID,
                          yrCString* aParentID) override {
    Record("CreateContainer(" + std::string(static_cast<const char*>(anItem)) + "," +
           static_cast<const char*>(aRes) + "," + S(aParent) + ")");
    *anObjectID = "c";
    *aParentID = "p";
    return yrError(0, "");
  }
  yrError DestroyObject(const char* anObjectID) override {
    Record("DestroyObject(" + S(anObjectID) + ")");
    return yrError(0, "");
  }
  // The start position is reported as invalid on each call, so a test can check that the flag
  // travels back into the caller's operation.
  yrError StartUpload(uint64_t aStart, const char* anObjectID, const char* aMime, const char* aProfile, uint64_t aSize,
                      bool* afInvalidStartPos) override {
    Record("StartUpload(" + std::to_string(aStart) + "," + S(anObjectID) + "," + S(aMime) + "," + S(aProfile) + "," +
           std::to_string(aSize) + ")");
    *afInvalidStartPos = true;
    return yrError(0, "");
  }
  yrError Upload(const char* anObjectID, const void* aBuffer, size_t aSize) override {
    // Exactly aSize bytes are taken from the buffer, so it needs no terminator.
    Record("Upload(" + S(anObjectID) + "," + std::string(static_cast<const char*>(aBuffer), aSize) + ")");
    return yrError(0, "");
  }
  yrError StopUpload(const char* anObjectID, int anErrorCode) override {
    Record("StopUpload(" + S(anObjectID) + "," + std::to_string(anErrorCode) + ")");
    return yrError(0, "");
  }
  yrError UpdateObject(const char* anObjectID, const char* aCurrent, const char* aNew) override {
    Record("UpdateObject(" + S(anObjectID) + "," + S(aCurrent) + "," + S(aNew) + ")");
    return yrError(0, "");
  }

private:
  // Builds the record for calls that take a path and perhaps a flag. The default of -1 means no
  // flag and leaves the comma out: "UpdatePath(/d)" against "SetShared(/c/x.mp3,1)".
  bool Path(const char* aName, const char* aPath, int aFlag = -1) {
    Record(std::string(aName) + "(" + S(aPath) + (aFlag >= 0 ? "," + std::to_string(aFlag) : "") + ")");
    return true;
  }
};

// Gives each test a directory with a config folder and an environment pointing at it. A test may
// write the ini file first; StartWith then builds the plug-in around a database double and a new
// configuration, Get reads its properties, and IniText shows what was saved.
class DispatchTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The log level outlives the test, so TearDown sets it to 3 again for whatever runs next.
    yrLog_SetLevel(0);
    mDir = fs::temp_directory_path() /
           ("tamareldispatch-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(mDir);
    fs::create_directories(mDir / "config");
    yrPropertyList_SetString(mEnvironment, "ReadWriteConfigPath", (mDir / "config").c_str());
  }
  void TearDown() override {
    // The plug-in goes first, because it was given the environment that the next line deletes and
    // owns the configuration and database calls that use the directory.
    mPlugin.reset();
    yrPropertyList_Delete(mEnvironment);
    yrLog_SetLevel(3);
    fs::remove_all(mDir);
  }
  void WriteIni(const std::string& aText) { std::ofstream(mDir / "config" / kTamarelConfig_FileName) << aText; }
  // Returns the whole file, or an empty string when there is none.
  std::string IniText() {
    std::ifstream theFile(mDir / "config" / kTamarelConfig_FileName);
    return std::string(std::istreambuf_iterator<char>(theFile), std::istreambuf_iterator<char>());
  }
  // A plug-in whose set-up is replaced by the given database calls (taken over with a new configuration).
  void StartWith(TamarelDataBaseCalls* aDataBase) {
    // The ini file has to be written before StartWith, since the configuration is built here.
    // "tmr" is the prefix that the object IDs in these tests begin with.
    mPlugin = std::make_unique<CDSBP_Tamarel>(nullptr, nullptr, mEnvironment, "tmr");
    mConfig = new TamarelConfig(mEnvironment);
    // After this the raw pointers held by a test, mConfig and its double, are valid only as long
    // as mPlugin is.
    mPlugin->SetDataBaseCallsForTest(aDataBase, mConfig);
  }
  std::string Get(const char* aProperty, const char* aParameter = "") {
    // The returned text is copied into the std::string before the temporary that holds it is
    // destroyed.
    return mPlugin->GetConfigProperty(aProperty, aParameter).c_str();
  }

  fs::path mDir;
  yrPropertyList* mEnvironment = yrPropertyList_New();
  std::unique_ptr<CDSBP_Tamarel> mPlugin;
  TamarelConfig* mConfig = nullptr;  // owned by the plug-in
};

TEST_F(DispatchTest, BeforeSetupNothingIsDone) {
  // Built directly rather than through StartWith, so it has neither configuration nor database
  // calls.
  CDSBP_Tamarel thePlugin(nullptr, nullptr, mEnvironment, "tmr");
  EXPECT_EQ("", std::string(thePlugin.GetConfigProperty("SCAN_INTERVAL", "").c_str()));
  EXPECT_EQ("", std::string(thePlugin.GetConfigProperty("SHARED_FOLDER_LIST", "").c_str()));
  // Neither the setting nor the action reports a result; that they had no effect is seen below
  // from the ini file, which must not exist.
  thePlugin.SetConfigProperty("SCAN_INTERVAL", "", "600");
  thePlugin.PerformConfigAction("ADD_SHARED_FOLDER", "/x");
  CDSOCMOperation theOperation{};
  theOperation.mOperationID = kCDSOCM_DestroyObject;
  theOperation.u.destroyObject.mObjectID = "tmr/I/MY5/1";
  // Without a database even a well-formed operation is answered with 720, the same code that
  // unknown operations get once one is there.
  EXPECT_EQ(720, thePlugin.PerformOCMOperation(&theOperation).GetCode());
  EXPECT_FALSE(fs::exists(mDir / "config" / kTamarelConfig_FileName));  // nothing written
  // Terminate has to cope with a plug-in that was never set up and so has nothing to stop.
  thePlugin.Terminate();
}

TEST_F(DispatchTest, ActionsReachTheDatabase) {
  // The plug-in takes the double over, so the test keeps only a plain pointer and must not delete
  // it.
  auto* theDB = new RecordingDataBase();
  StartWith(theDB);
  // Action names match exactly: lower case or a trailing space makes an unknown action, which is
  // dropped without a call. The lock and share pairs differ only in the flag passed on.
  // REBUILD_DATABASE discards its parameter and passes an empty folder, while CLEAR_DATABASE
  // passes its folder with the clear flag set.
  struct Case {
    const char* mAction;
    const char* mParameter;
    const char* mCall;  // "" = no database call
  } const kCases[] = {
      {"LOCK_SHARED_FOLDER", "/a", "SetSharedFolderParentalLock(/a,1)"},
      {"UNLOCK_SHARED_FOLDER", "/a", "SetSharedFolderParentalLock(/a,0)"},
      {"RESET_SHARED_FOLDERS_LOCK", "", "ResetParentalLock()"},
      {"ADD_SHARED_FOLDER", "/b/", "AddSharedFolder(/b/)"},
      {"REMOVE_SHARED_FOLDER", "/b/", "RemoveSharedFolder(/b/)"},
      {"SET_UPNPSHARED", "/c/x.mp3", "SetShared(/c/x.mp3,1)"},
      {"UNSET_UPNPSHARED", "/c/x.mp3", "SetShared(/c/x.mp3,0)"},
      {"UPDATE_PATH", "/d", "UpdatePath(/d)"},
      {"REBUILD_DATABASE", "ignored", "RebuildDatabase(0,)"},
      {"CLEAR_DATABASE", "/e", "RebuildDatabase(1,/e)"},
      {"FORCE_UPDATE", "", ""},  // the updater's (none here)
      {"add_shared_folder", "/b/", ""},
      {"ADD_SHARED_FOLDER ", "/b/", ""},
      {"UNKNOWN", "/b/", ""},
  };
  for (const Case& c : kCases) {
    theDB->mCalls.clear();
    mPlugin->PerformConfigAction(c.mAction, c.mParameter);
    // The expected list holds one call or none, so an action that also triggered a second call
    // would fail.
    EXPECT_EQ(*c.mCall != '\0' ? std::vector<std::string>{c.mCall} : std::vector<std::string>{}, theDB->mCalls)
        << c.mAction;
  }
  // The last row left the list empty, so the entry found below can come only from this call.
  mPlugin->HandlePathContentChanged(yrCString("/f"));
  EXPECT_EQ("UpdatePath(/f)", theDB->mCalls.back());
}

TEST_F(DispatchTest, PropertiesAndSettings) {
  auto* theDB = new RecordingDataBase();
  StartWith(theDB);
  EXPECT_EQ("1,2,3,4", Get("SHARED_MEDIA_COUNT", "/m/"));
  // Only the parameter PARENTAL_LOCK asks for the lock column; another text gives the plain list
  // and not an error.
  EXPECT_EQ("/a|1|", Get("SHARED_FOLDER_LIST", "PARENTAL_LOCK"));
  EXPECT_EQ("/a|", Get("SHARED_FOLDER_LIST", "other"));
  // Each property read makes exactly one database call, in the order of the reads.
  EXPECT_EQ((std::vector<std::string>{"GetSharedMediaCount(/m/)", "GetSharedFolders(1)", "GetSharedFolders(0)"}),
            theDB->mCalls);
  EXPECT_EQ("", Get("NO_SUCH_PROPERTY"));

  // The rows build on one another, because the plug-in is the same for all. A refused text leaves
  // the earlier value, so each row from "abc" to "99999999999" still reads the 450 set before
  // them. Accepted numbers are then adjusted: "0" and "-5" become -1, and "1" becomes 300. Signs
  // other than one leading minus, blanks, hex, brackets and numbers too large for 32 bits are
  // refused as a whole, not read up to the first odd character.
  struct Scan {
    const char* mValue;
    const char* mReadBack;
  } const kScans[] = {{"600", "600"}, {"0", "-1"}, {"700", "700"}, {"-5", "-1"}, {"450", "450"}, {"abc", "450"},
                      {"", "450"},    {"+700", "450"}, {" 700", "450"}, {"700 ", "450"}, {"7 00", "450"},
                      {"0x2bc", "450"}, {"(700)", "450"}, {"--5", "450"}, {"-", "450"}, {"99999999999", "450"},
                      {"1", "300"}};
  for (const Scan& s : kScans) {
    // The property is set and read back through the plug-in, so both the parsing and the
    // configuration's own limits are covered.
    mPlugin->SetConfigProperty("SCAN_INTERVAL", "", s.mValue);
    EXPECT_EQ(s.mReadBack, Get("SCAN_INTERVAL")) << s.mValue;
  }
  // An unknown property changes nothing: the interval is still the 300 from the last row.
  mPlugin->SetConfigProperty("OTHER", "", "5");
  EXPECT_EQ("300", Get("SCAN_INTERVAL"));

  // The media types are bits. 7 has all three set; 5 is 4 + 1 and clears only the bit worth 2,
  // which the ini file below shows as Music=0.
  EXPECT_EQ("7", Get("GET_MEDIA_TYPE"));
  mPlugin->PerformConfigAction("SET_MEDIA_TYPE", "5");
  EXPECT_EQ("5", Get("GET_MEDIA_TYPE"));
  // 8 is the first value beyond the three bits, and 4294967295 would have all of them set if it
  // were merely masked or wrapped to -1. Each refused text must leave the 5 in place.
  for (const char* theBad : {"x2", "", "-1", "+3", " 3", "3 ", "0x3", "8", "4294967295"}) {
    mPlugin->PerformConfigAction("SET_MEDIA_TYPE", theBad);
    EXPECT_EQ("5", Get("GET_MEDIA_TYPE")) << theBad;
  }
  // Read after the refused values, so it also shows that none of them reached the file.
  const std::string theIni = IniText();
  for (const char* theLine : {"Video=1", "Music=0", "Picture=1"})
    EXPECT_NE(std::string::npos, theIni.find(theLine)) << theLine << " in\n" << theIni;
}

TEST_F(DispatchTest, ObjectOperationsReachTheDatabase) {
  auto* theDB = new RecordingDataBase();
  StartWith(theDB);
  // The outputs are shared by all the cases; their contents are checked only after GetInfo.
  yrCString theObjectID, theIFOID, theParentID, theFilePath;
  CDSOCMOperation o{};
  // One operation each: the ID, a function that fills its part of the union, the call expected at
  // the database and the error code. Operations without a known ID have no part to fill, so their
  // function is null.
  struct Case {
    int mID;
    // A plain function pointer is enough because the lambdas capture nothing; the output strings
    // are handed in as arguments instead.
    void (*mFill)(CDSOCMOperation&, yrCString*, yrCString*, yrCString*, yrCString*);
    const char* mCall;
    int mCode;
  } const kCases[] = {
      {kCDSOCM_GetInfo,
       [](CDSOCMOperation& x, yrCString* a, yrCString* b, yrCString* c, yrCString* d) {
         // The values are assigned by position, so they must follow the order of the structure's
         // members; a to d are the object, IFO object, parent and file path strings passed by the
         // loop.
         x.u.getInfo = {"item", "res", "tmr/C/MY5/1", a, b, c, d};
       },
       "GetUploadInfo(item,res,tmr/C/MY5/1)", 0},
      {kCDSOCM_CreateContainer,
       [](CDSOCMOperation& x, yrCString* a, yrCString* b, yrCString*, yrCString*) {
         // This operation has two outputs, so the second one goes into the string that GetInfo
         // uses for the IFO object ID.
         x.u.createContainer = {"item", "res", "tmr/C/MY5/2", a, b};
       },
       "CreateContainer(item,res,tmr/C/MY5/2)", 0},
      {kCDSOCM_DestroyObject,
       [](CDSOCMOperation& x, yrCString*, yrCString*, yrCString*, yrCString*) { x.u.destroyObject = {"tmr/I/MY5/3"}; },
       "DestroyObject(tmr/I/MY5/3)", 0},
      {kCDSOCM_StartUpload,
       [](CDSOCMOperation& x, yrCString*, yrCString*, yrCString*, yrCString*) {
         // 64-bit values arrive as their low and high halves.
         x.u.startUpload = {"tmr/I/MY5/4", "audio/mpeg", "MP3", 5u, 1u, 7u, 2u, 0};
       },
       "StartUpload(4294967301,tmr/I/MY5/4,audio/mpeg,MP3,8589934599)", 0},
      {kCDSOCM_Upload,
       [](CDSOCMOperation& x, yrCString*, yrCString*, yrCString*, yrCString*) { x.u.upload = {"tmr/I/MY5/5", "data", 4}; },
       "Upload(tmr/I/MY5/5,data)", 0},
      {kCDSOCM_StopUpload,
       [](CDSOCMOperation& x, yrCString*, yrCString*, yrCString*, yrCString*) { x.u.stopUpload = {"tmr/I/MY5/6", 3}; },
       "StopUpload(tmr/I/MY5/6,3)", 0},
      {kCDSOCM_UpdateObject,
       [](CDSOCMOperation& x, yrCString*, yrCString*, yrCString*, yrCString*) {
         // Both texts must arrive unchanged and in this order, current value first, then the new
         // one.
         x.u.updateObject = {"tmr/I/MY5/7", "<dc:title>a</dc:title>", "<dc:title>b</dc:title>"};
       },
       "UpdateObject(tmr/I/MY5/7,<dc:title>a</dc:title>,<dc:title>b</dc:title>)", 0},
      {1, nullptr, "", 720},
      {8, nullptr, "", 720},
      {-1, nullptr, "", 720},
  };
  for (const Case& c : kCases) {
    theDB->mCalls.clear();
    // A fresh operation keeps a case from seeing union contents left by the one before.
    o = CDSOCMOperation{};
    o.mOperationID = c.mID;
    if (c.mFill != nullptr) c.mFill(o, &theObjectID, &theIFOID, &theParentID, &theFilePath);
    const yrError theError = mPlugin->PerformOCMOperation(&o);
    EXPECT_EQ(c.mCode, theError.GetCode()) << c.mID;
    // For the unknown IDs the list must be empty: they are turned away before the database is
    // asked.
    EXPECT_EQ(*c.mCall != '\0' ? std::vector<std::string>{c.mCall} : std::vector<std::string>{}, theDB->mCalls)
        << c.mID;
    if (c.mID == kCDSOCM_StartUpload) {
      // The double set its bool output; the plug-in has to copy it back into the operation, where
      // it was 0.
      EXPECT_EQ(1, o.u.startUpload.mfInvalidStartPos);
    }
    // The texts the database fills reach the caller.
    if (c.mID == kCDSOCM_GetInfo) {
      EXPECT_STREQ("o", theObjectID.c_str());
      EXPECT_STREQ("i", theIFOID.c_str());
      EXPECT_STREQ("p", theParentID.c_str());
      EXPECT_STREQ("f", theFilePath.c_str());
    }
  }
  // A null operation gets the same answer as an unknown one.
  EXPECT_EQ(720, mPlugin->PerformOCMOperation(nullptr).GetCode());
}

// The default folders are dropped from the configuration only once their rows are on disk for good; a
// folder whose add failed stays for the next start.
TEST_F(DispatchTest, DefaultFoldersStayUntilTheirRowsAreDurable) {
  // Real directories, so that the paths name existing folders and only the double decides which
  // add fails.
  const fs::path theA = mDir / "a", theB = mDir / "b";
  fs::create_directories(theA);
  fs::create_directories(theB);
  // Four outcomes. A folder leaves the setting only if its own add succeeded and MakeDurable then
  // reported success, so refusing {a} keeps {a} but drops {b}. If nothing was added, MakeDurable
  // is not called at all.
  struct Case {
    const char* mName;
    std::set<std::string> mRefused;
    bool mfDurable;
    std::vector<std::string> mCalls;  // after the adds
    std::string mLeft;                // DefaultFolders afterwards
  } const kCases[] = {
      {"all added and on disk", {}, true, {"MakeDurable()"}, ""},
      {"added, not on disk", {}, false, {"MakeDurable()"}, "{a}, {b}"},
      {"one refused", {theA.string()}, true, {"MakeDurable()"}, "{a}"},
      {"all refused", {theA.string(), theB.string()}, true, {}, "{a}, {b}"},
  };
  for (const Case& c : kCases) {
    // The table cannot hold the temporary paths, so {a} and {b} stand for them: they are replaced
    // by the paths before the ini file is written, and put back in what is left afterwards.
    const std::string theDefaults = "{a}, {b}";
    std::string theIni = theDefaults;
    for (const auto& r : {std::make_pair(std::string("{a}"), theA.string()), std::make_pair(std::string("{b}"), theB.string())})
      theIni.replace(theIni.find(r.first), r.first.size(), r.second);
    WriteIni("[Tamarel]\nDefaultFolders=" + theIni + "\n");
    auto* theDB = new RecordingDataBase;
    // The answers must be set before AddDefaultFolders runs, and on a new double each time because
    // the previous one went with its plug-in.
    theDB->mRefused = c.mRefused;
    theDB->mfDurable = c.mfDurable;
    StartWith(theDB);
    mPlugin->AddDefaultFolders();
    // Both folders are tried in the order of the setting, even when the first is refused; the
    // calls from the table come after the two adds.
    std::vector<std::string> theCalls = {"AddSharedFolder(" + theA.string() + ")", "AddSharedFolder(" + theB.string() + ")"};
    theCalls.insert(theCalls.end(), c.mCalls.begin(), c.mCalls.end());
    EXPECT_EQ(theCalls, theDB->mCalls) << c.mName;
    // A separate configuration object reads the file again, so this checks what the next start
    // will find and not what the running plug-in remembers.
    std::string theLeft = TamarelConfig(mEnvironment).GetDefaultFolders().str();
    for (const auto& r : {std::make_pair(std::string("{a}"), theA.string()), std::make_pair(std::string("{b}"), theB.string())})
      for (size_t i = theLeft.find(r.second); i != std::string::npos; i = theLeft.find(r.second))
        theLeft.replace(i, r.second.size(), r.first);
    EXPECT_EQ(c.mLeft, theLeft) << c.mName;
    // The plug-in and its configuration are dropped before the next case rewrites the ini file
    // they were built from.
    mPlugin.reset();
  }
}

// Bracketed well-known folders through the XDG user directories, then the default folders of the
// configuration added (for real) once.
TEST_F(DispatchTest, DefaultFoldersAreResolvedAndConsumedOnce) {
  // A made-up home directory, so the results do not depend on the folders of whoever runs the
  // test.
  const fs::path theHome = mDir / "home";
  fs::create_directories(theHome / ".config");
  fs::create_directories(theHome / "Tunes");
  fs::create_directories(theHome / "Videos");
  // Music is mapped to Tunes, Pictures to a Photos folder that is not created, and Videos is left
  // out. That gives one case each for a mapped folder, a missing one and the fallback.
  std::ofstream(theHome / ".config" / "user-dirs.dirs")
      << "# written by the test\nXDG_MUSIC_DIR=\"$HOME/Tunes\"\nXDG_PICTURES_DIR=\"$HOME/Photos\"\n";
  const char* theSavedHome = getenv("HOME");
  // Copied, because the pointer from getenv may become invalid when the environment is changed
  // below.
  const std::string theOldHome = theSavedHome != nullptr ? theSavedHome : "";
  const char* theSavedConfig = getenv("XDG_CONFIG_HOME");
  const std::string theOldConfig = theSavedConfig != nullptr ? theSavedConfig : "";
  yrEnvironment_Set("HOME", theHome.c_str());
  // With this unset, the XDG rules look in $HOME/.config, which is where the file above was
  // written.
  yrEnvironment_Unset("XDG_CONFIG_HOME");

  const std::string theTunes = (theHome / "Tunes").string();
  const std::string theVideos = (theHome / "Videos").string();
  // A name needs both brackets and an existing folder; otherwise the result is empty. "<music>"
  // shows that letter case does not matter. An absolute path in brackets is accepted too and loses
  // its trailing slash.
  struct Case {
    std::string mText;
    std::string mPath;
  } const kCases[] = {
      {"<Music>", theTunes},  {"<MyMusic>", theTunes},  {"<music>", theTunes},
      {"<Videos>", theVideos},                 // no XDG entry: the default under the home directory
      {"<Pictures>", ""},                      // its folder does not exist
      {"<Nothing>", ""},     {"Music", ""},      {"<>", ""},       {"<Music", ""},
      {"<" + theVideos + "/>", theVideos},     {"<" + (theHome / "none").string() + ">", ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.mPath, std::string(yrPath_RealPath(c.mText.c_str()).c_str())) << c.mText;

  // Names stand without brackets here, with stray blanks and an empty entry between two commas.
  // Pictures has no folder and Nothing is no known name, so only two folders can be added.
  WriteIni("[Tamarel]\nDefaultFolders= Music ,Pictures,, Nothing ,Videos\n");
  // One configuration serves both the real database and the plug-in, which takes it over below.
  TamarelConfig* theConfig = new TamarelConfig(mEnvironment);
  TamarelDataBaseCalls* theDB = TamarelDataBaseCalls_New(theConfig, nullptr, nullptr, false);
  // The database is opened by the test, as SetDataBaseCallsForTest stands in for the set-up that
  // would otherwise come before Execute.
  ASSERT_TRUE(theDB->Open());
  mPlugin = std::make_unique<CDSBP_Tamarel>(nullptr, nullptr, mEnvironment, "tmr");
  mPlugin->SetDataBaseCallsForTest(theDB, theConfig);
  // Adding the default folders is part of Execute; the test has not called AddDefaultFolders
  // itself yet.
  mPlugin->Execute();
  // The database lists each folder with a closing slash and a bar, in the order of the setting.
  EXPECT_EQ(theTunes + "/|" + theVideos + "/|", std::string(theDB->GetSharedFolders(false).c_str()));
  // Pictures and Nothing are gone as well: a name that gives no folder is not kept for the next
  // start, unlike a folder whose add failed.
  EXPECT_EQ("", std::string(TamarelConfig(mEnvironment).GetDefaultFolders().c_str()));
  // Consumed: a second pass adds nothing, even after the folders were removed.
  theDB->RemoveSharedFolder((theTunes + "/").c_str());
  // If the setting were still there, this would bring back the music folder that was just removed.
  mPlugin->AddDefaultFolders();
  EXPECT_EQ(theVideos + "/|", std::string(theDB->GetSharedFolders(false).c_str()));

  yrEnvironment_Set("HOME", theOldHome.c_str());
  // The variable was unset above, so it needs restoring only if it had a value.
  if (!theOldConfig.empty()) yrEnvironment_Set("XDG_CONFIG_HOME", theOldConfig.c_str());
}

}  // namespace
