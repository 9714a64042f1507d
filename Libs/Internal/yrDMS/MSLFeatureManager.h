// The registry behind the UPnP AV feature list (GetFeatureList), with the EPG containers on which
// free-form queries are allowed. Plug-ins register at install; the UPnP stack thread reads.
//
// Features and EPG object IDs keep the order in which they were first registered (a replaced feature
// keeps its place, a repeated EPG object ID takes the new level). One lock guards both tables.
#pragma once

#include <mutex>
#include <vector>

#include "ContentDirectoryParts.h"

class MSLFeature : public yrCString {
public:
  MSLFeature(const char* aName, unsigned aVersionNumber, const char* aFeatureInfo)
      : yrCString(aName), mVersionNumber(aVersionNumber), mFeatureInfo(aFeatureInfo) {}
  unsigned mVersionNumber;
  yrCString mFeatureInfo;  // an XML fragment, the content of its "Feature" element
};

class MSLFeatureManager : public DMSFeatureManager {
public:
  explicit MSLFeatureManager(ContentDirectoryServer* aCDS);

  // Refused (logged) unless the name is non-empty, the version non-zero and the info well-formed XML
  // content. An equal or higher version already there stays; a lower one is replaced.
  void AddFeature(const char* aName, unsigned aVersion, const char* anInfo) override;
  void AddEPGObjectID(const char* anObjectID, const char* anFFQLevel) override;
  bool IsEPGFFQObjectID(const char* anObjectID) override;
  // "EPG" and "FFQ" are there exactly when EPG object IDs are, unless registered as features.
  bool HasFeature(const char* aName, unsigned aMinimumVersion) override;
  yrCString GetFeatureListAsXML() override;
  std::unique_ptr<yrXMLDocument> GetXMLForFeatureList(const char* aName) override;

private:
  struct EPGObject {
    yrCString mObjectID;
    yrCString mFFQLevel;
  };

  [[maybe_unused]] ContentDirectoryServer* mCDS;
  std::mutex mLock;
  std::vector<MSLFeature> mFeatureHashTable;
  std::vector<EPGObject> mEPGFFQHashTable;
};
