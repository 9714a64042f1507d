// Data providers: each serves the web-server paths that resource providers attach to it under its
// transfer-agent ID ("dp/http/file", "dp/http/redirect"). CDSDP holds what every provider shares (the
// request's method, play speed, time seek, local-file ask and the PIN lock of URIs); CDSDPManager owns
// the providers in the order they were added and starts and stops them with the server.
//
// Request paths reach the providers WITHOUT their leading "/" ("tmr/I/AM2/5.mp3?lock=..."); the lock
// digest is taken over "/" + that path as it came (still escaped) + the PIN.
#pragma once

#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "CDSPluginRecords.h"
#include "ContentDirectoryParts.h"
#include "yrCString.h"

class ContentDirectoryServer;
class yrURI;
struct packetheader;

// Request method codes of GetRequestMethod.
enum { kCDSDP_Method_Unknown = 0, kCDSDP_Method_GET = 1, kCDSDP_Method_HEAD = 2, kCDSDP_Method_POST = 3 };

class CDSDP : public DMSDataProvider {
public:
  CDSDP(ContentDirectoryServer* aCDS, yrPropertyList* anEnvironmentInfo, const char* anID);
  ~CDSDP() override = default;
  CDSDP(const CDSDP&) = delete;
  CDSDP& operator=(const CDSDP&) = delete;

  virtual yrCString GetID() const { return mID; }
  bool Register(CDSResourceProviderHandler aProvider, const char* anID) override = 0;
  uint16_t GetPortNumber() override = 0;
  virtual yrCString GetTransferScheme() const { return yrCString(); }
  virtual uint32_t GetNumTransfers() { return 0; }
  // No transfer list is kept: the count is 0 and no list is made.
  virtual void* GetTransferList(uint32_t aStartIndex, uint32_t aRequestedCount, uint32_t* aNumReturned);
  virtual void DestroyTransferList(void*) {}
  virtual bool IsURIUnlocked(const yrURI& anURI) const;
  virtual bool IsRequestingLocalFile(CDSRPRequestInfo* aRequest, const yrURI& anURI, const packetheader* aHeader) const;
  virtual int GetRequestMethod(const packetheader* aHeader) const;
  virtual int Setup() { return 0; }
  virtual void Execute() {}
  virtual void Terminate() {}

  // The URI's path as it came (escaped), without query and fragment.
  static yrCString GetUnescapedURIWithoutQueryAndFragment(const yrURI& anURI);
  // 1.0 without a "PlaySpeed.dlna.org" field; 0 when the first such field is not "speed=<number>".
  static float GetPlaySpeed(const packetheader* aHeader);
  static bool HasTimeSeek(const packetheader* aHeader);

protected:
  ContentDirectoryServer* mCDS;
  yrPropertyList* mEnvironmentInfo;
  yrCString mID;
};

class CDSDPManager : public DMSDataProviderManager {
public:
  CDSDPManager(ContentDirectoryServer* aCDS, yrPropertyList* anEnvironmentInfo);
  ~CDSDPManager() override;
  CDSDPManager(const CDSDPManager&) = delete;
  CDSDPManager& operator=(const CDSDPManager&) = delete;

  // Takes the provider.
  void Add(CDSDP* aProvider);
  CDSDP* Get(const char* anID) override;
  void InstallDefaults() override;
  void Start() override;
  void Stop() override;
  size_t GetCount() const { return mDPList.size(); }

private:
  ContentDirectoryServer* mCDS;
  yrPropertyList* mEnvironmentInfo;
  std::vector<std::unique_ptr<CDSDP>> mDPList;
};

// Adds the file provider "dp/http/file", then the redirect provider "dp/http/redirect", to the server's
// provider manager.
void CDSDPManager_Default_Install(ContentDirectoryServer* aCDS, yrPropertyList* anEnvironmentInfo);

// Small URI helpers of the providers.
namespace CDSDPURI {
// The decoded value of a query key; false when the key is absent. Keys compare exactly.
bool GetQueryValue(const yrURI& anURI, const char* aKey, yrCString& aValue);
// Percent-decoding ("+" stays); malformed escapes are kept as they are.
yrCString Unescape(const char* aText);
// Percent-encoding of everything but unreserved characters and "/".
yrCString Escape(const char* aText);
// Percent-encoding of a whole URI: only the bytes that may not stand in one (blanks, quotes, controls,
// non-ASCII...); its delimiters and its escapes stay, so that it still names the same resource.
yrCString EscapeURI(const char* aURI);
// Escape handed out in pieces to anAppend(const char*, size_t): each run of characters kept as they are
// in one piece, each other byte as "%XX". afWholeURI: as EscapeURI.
template <class Append>
void EscapeInto(const char* aText, Append&& anAppend, bool afWholeURI = false) {
  static const char kHex[] = "0123456789ABCDEF";
  if (aText == nullptr) return;
  const char* theRun = aText;
  for (const char* p = aText;; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/')
      continue;
    if (afWholeURI && c != '\0' && strchr(":?#[]@!$&'()*+,;=%", c) != nullptr) continue;
    if (p != theRun) anAppend(theRun, static_cast<size_t>(p - theRun));
    if (c == '\0') return;
    const char theEscape[3] = {'%', kHex[c >> 4], kHex[c & 15]};
    anAppend(theEscape, sizeof(theEscape));
    theRun = p + 1;
  }
}
// "a", "-a", "a/b", "a.b" (decimal) into a float; false on anything else or a zero denominator.
bool ParseFraction(const char* aText, float* aValue);
}  // namespace CDSDPURI
